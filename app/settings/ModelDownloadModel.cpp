/*
 * Turns the state of the local model into a row of text, icon and one action, and turns a press of
 * that action into calls on the link. States arrive from the link's observer or from a press, and
 * both pass through setState, which drops repeats and tells the listener. Whether a local copy
 * exists is looked up separately and decides between loading and downloading.
 */
#include "app/settings/ModelDownloadModel.h"

#include <cmath>

#include "llm/models/ModelCatalog.h"
#include "platform/LinuxWording.h"

namespace brevanto::settings {

// Cuts off instead of rounding, so 0.996 gives 99 and 100 appears only at a full fraction. NaN and
// infinities give 0, which also keeps the cast defined.
int ModelDownloadModel::percent(double fraction) {
  if (!std::isfinite(fraction) || fraction <= 0.0) return 0;
  if (fraction >= 1.0) return 100;
  return static_cast<int>(fraction * 100.0);
}

ModelDownloadModel::Row ModelDownloadModel::row(const llm::MLXModelState& state, std::optional<bool> localCacheHit,
                                                bool developerMode) {
  using Kind = llm::MLXModelState::Kind;
  // A lookup without an answer yet counts as not found, so the row offers a download until then.
  const bool found = localCacheHit.value_or(false);
  switch (state.kind) {
    case Kind::downloading:
      return {Icon::downloading, "正在下载模型 " + std::to_string(percent(state.fraction)) + "%。", Action::cancel,
              false, true, state.fraction};
    case Kind::failed:
      return {Icon::failed,
              developerMode ? "模型下载失败。（" + state.reason + "）" : std::string("模型下载失败，检查一下网络再试。"),
              found ? Action::load : Action::download, true, false, 0.0};
    case Kind::unloaded:
      if (found) return {Icon::absent, std::string(wording::localModelOnDiskNotLoaded.onLinux), Action::load, true, false, 0.0};
      return {Icon::absent, "模型还没下载。", Action::download, true, false, 0.0};
    case Kind::loading: return {Icon::busy, "正在载入模型…", Action::cancel, false, false, 0.0};
    case Kind::ready: return {Icon::ready, "模型已经可以用了。", Action::unload, false, false, 0.0};
    case Kind::unloading: return {Icon::busy, "正在从内存卸载…", Action::none, false, false, 0.0};
  }
  return {};
}

std::string ModelDownloadModel::sourceLine(std::optional<bool> localCacheHit, bool developerMode) {
  // Unlike row(), this tells an unanswered lookup apart from a missing copy.
  if (!localCacheHit) return std::string(wording::checkingLocalCopy.onLinux);
  if (*localCacheHit) {
    return std::string(developerMode ? wording::localCopyFoundProbeOrder.onLinux : wording::localCopyFound.onLinux);
  }
  std::string line = "模型从 Brevanto 自己的服务器下载";
  if (developerMode) line += "（" + std::string(llm::ModelCatalog::baseURL) + "）";
  return line + "，下载之后离线也能用。";
}

std::string_view ModelDownloadModel::actionLabel(Action action) {
  switch (action) {
    case Action::download: return "下载";
    case Action::load: return "载入";
    case Action::cancel: return "取消";
    case Action::unload: return "从内存卸载";
    case Action::none: return "";
  }
  return "";
}

ModelDownloadModel::ModelDownloadModel(ModelLink& link, DeveloperMode& developerMode, std::function<void()> changed)
    : link_(link), developerMode_(developerMode), changed_(std::move(changed)) {
  // The initialisers have run by now, so a state reported from here on finds changed_ in place. It
  // is called without a check and must not be empty.
  link_.observeDownload([this](const llm::MLXModelState& state) { setState(state); });
}

void ModelDownloadModel::setState(const llm::MLXModelState& state) {
  if (state_ == state) return;
  using Kind = llm::MLXModelState::Kind;
  // Read before state_ is overwritten, as the test below needs the old state.
  const bool wasBusy = state_.kind == Kind::downloading || state_.kind == Kind::loading;
  state_ = state;
  changed_();
  // A download or load that ended, however: look for the copy again.
  if (wasBusy && (state.kind == Kind::ready || state.kind == Kind::failed)) refreshLocalCacheHit();
}

void ModelDownloadModel::refreshLocalCacheHit() {
  link_.localCacheHit([this](bool hit) {
    localCacheHit_ = hit;
    changed_();
  });
}

void ModelDownloadModel::press() {
  switch (row().action) {
    case Action::download:
    case Action::load:
      // Shown before the link is called, so the row offers cancel at once; an equal state reported
      // afterwards is ignored by setState.
      setState(llm::MLXModelState::downloading(0.0));
      link_.downloadModel();
      break;
    case Action::cancel:
    case Action::unload:
      link_.stopModel();
      setState(llm::MLXModelState::unloaded());
      break;
    case Action::none: break;
  }
}

}  // namespace brevanto::settings
