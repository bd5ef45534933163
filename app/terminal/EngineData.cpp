/*
 * Loads the engine's data in two stages that fail differently: trouble with the lexicon,
 * association or readings ends the load with LoadFailure, while an English list that fails is
 * replaced by an empty one and loading goes on.
 */
#include "app/terminal/EngineData.h"

#include <exception>
#include <memory>
#include <utility>

#include "core/diagnostics/BrevantoLog.h"
#include "core/scheme/FlypyScheme.h"

namespace brevanto::terminal {

EngineData EngineData::load(const EngineLoader& loader) {
  const SchemeDefinition& scheme = FlypyScheme::flypy();
  std::shared_ptr<const LexiconStore> lexicon;
  WordAssociationModel association = WordAssociationModel::empty();
  PinyinReadingIndex readings;
  try {
    lexicon = loader.lexicon(scheme);
    association = loader.association();
    readings = loader.readings();
  } catch (const std::exception& error) {
    throw LoadFailure(error.what());
  }

  EnglishLexicon english = EnglishLexicon::empty();
  try {
    english = loader.english();
    BrevantoLog::model().notice("english lexicon loaded entries=%ld",
                                static_cast<long>(english.count()));
  } catch (const std::exception&) {
    english = EnglishLexicon::empty();
    BrevantoLog::model().error(
        "english lexicon missing — tokens will commit as typed, no English edges");
  }
  // The formatter has to be built while english still holds its entries, because the engine's
  // arguments below move it away.
  CasingFormatter formatter(english);
  return EngineData{ConversionEngine(std::move(lexicon), scheme, std::move(association),
                                     LatticeConfig(), std::move(english)),
                    std::move(formatter), std::move(readings)};
}

}  // namespace brevanto::terminal
