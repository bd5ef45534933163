#pragma once

// What the host gives each typing session: the engine, the model
// coordinators, the switches and the host objects. Built once by the
// composition root and copied into every session. Every field can be
// replaced after construction; the function fields are main-thread
// functions. The coordinators are optional (null means absent); the commit
// observer is held weakly and never kept alive by a session.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/english/CasingFormatter.h"
#include "core/overlay/UserBoostOverlay.h"
#include "core/engine/CandidateEngine.h"
#include "core/wire/CandidateRendering.h"
#include "core/wire/CommitObserver.h"
#include "core/wire/ContextReading.h"

namespace brevanto {

// Declared with the model coordination (core/llm), which builds on these
// contracts.
class CorrectionCoordinator;
class PolishCoordinator;
class CompletionCoordinator;

struct SessionDependencies {
  using Switch = std::function<bool()>;
  using OverlayProvider = std::function<UserBoostOverlay()>;

  // A switch that is always off.
  static Switch off() {
    return [] { return false; };
  }

  std::shared_ptr<CandidateEngine> engine;
  // When absent, no correction requests are made.
  std::shared_ptr<CorrectionCoordinator> coordinator;
  // Whether the coordinators have a model back-end to ask, read at every
  // conversion: with none, nothing is requested and no row shows as pending.
  Switch modelInUse = [] { return true; };
  // When absent, the polish row is never engaged.
  std::shared_ptr<PolishCoordinator> polishCoordinator;
  // Asked each time the session decides whether to request a polish.
  Switch polishEnabled = off();
  // When absent, the completion row is never engaged.
  std::shared_ptr<CompletionCoordinator> completionCoordinator;
  // Asked each time the session decides whether to request a completion.
  Switch completionEnabled = off();
  std::shared_ptr<ContextReading> context;
  std::shared_ptr<CandidateRendering> renderer;
  std::weak_ptr<CommitObserver> commitObserver;
  // The current user-boost overlay, asked at every conversion.
  OverlayProvider overlayProvider = [] { return UserBoostOverlay::empty(); };
  // Fewest Hanzi of a composition before a correction request is made.
  std::int64_t minCharsForLLM = 1;
  // Fewest Hanzi before the polish row is engaged and a polish requested.
  std::int64_t minHanziForPolish = 6;
  CasingFormatter englishFormatter = CasingFormatter::inert();
  // Whether the bracket keys page the candidate list.
  Switch bracketPagingEnabled = off();

  // Everything absent or off: for tests that fill in what they need.
  SessionDependencies() = default;

  SessionDependencies(std::shared_ptr<CandidateEngine> engine_,
                      std::shared_ptr<CorrectionCoordinator> coordinator_,
                      std::shared_ptr<ContextReading> context_,
                      std::shared_ptr<CandidateRendering> renderer_,
                      std::weak_ptr<CommitObserver> commitObserver_,
                      OverlayProvider overlayProvider_, std::int64_t minCharsForLLM_,
                      CasingFormatter englishFormatter_,
                      std::shared_ptr<PolishCoordinator> polishCoordinator_ = nullptr,
                      Switch polishEnabled_ = off(),
                      std::shared_ptr<CompletionCoordinator> completionCoordinator_ = nullptr,
                      Switch completionEnabled_ = off(), std::int64_t minHanziForPolish_ = 6,
                      Switch bracketPagingEnabled_ = off())
      : engine(std::move(engine_)),
        coordinator(std::move(coordinator_)),
        polishCoordinator(std::move(polishCoordinator_)),
        polishEnabled(std::move(polishEnabled_)),
        completionCoordinator(std::move(completionCoordinator_)),
        completionEnabled(std::move(completionEnabled_)),
        context(std::move(context_)),
        renderer(std::move(renderer_)),
        commitObserver(std::move(commitObserver_)),
        overlayProvider(std::move(overlayProvider_)),
        minCharsForLLM(minCharsForLLM_),
        minHanziForPolish(minHanziForPolish_),
        englishFormatter(std::move(englishFormatter_)),
        bracketPagingEnabled(std::move(bracketPagingEnabled_)) {}
};

}  // namespace brevanto
