/*
 * Composes the name and version line once at construction and turns taps on it into a passing
 * hint. A tap goes to DeveloperMode with the loop's current time, and the answer sets or clears
 * the hint. When the answer says the mode was switched, the engine is told. The hide timer is then
 * restarted or cancelled, and the observer is called last, so it sees the finished state.
 */
#include "app/settings/VersionStampModel.h"

#include "app/settings/DeveloperLink.h"

#ifndef BREVANTO_VERSION
#define BREVANTO_VERSION ""
#endif
#ifndef BREVANTO_BUILD_NUMBER
#define BREVANTO_BUILD_NUMBER ""
#endif

namespace brevanto::settings {

BuildInfo BuildInfo::current() { return {"Brevanto", BREVANTO_VERSION, BREVANTO_BUILD_NUMBER}; }

std::string VersionStampModel::stamp(const BuildInfo& info) {
  const std::string name = info.name.empty() ? std::string("Brevanto") : info.name;
  if (info.version.empty()) return name;
  if (info.build.empty()) return name + " " + info.version;
  return name + " " + info.version + "（" + info.build + "）";
}

VersionStampModel::VersionStampModel(SettingsContext& context, BuildInfo info)
    : context_(context), stamp_(stamp(info)), hideTimer_(context.loop) {}

void VersionStampModel::tap() {
  const DeveloperMode::Tap answer = context_.developerMode.registerTap(context_.loop.clock().now());
  using Kind = DeveloperMode::Tap::Kind;
  switch (answer.kind) {
    case Kind::quiet:
      hint_.reset();
      break;
    case Kind::countdown:
      hint_ = "再点 " + std::to_string(answer.remaining) + " 次" +
              (context_.developerMode.isOn() ? "关闭" : "开启") + "开发者工具";
      break;
    case Kind::turnedOn:
      hint_ = "开发者工具已开启";
      break;
    case Kind::turnedOff:
      hint_ = "开发者工具已关闭";
      break;
  }
  if (answer.kind == Kind::turnedOn || answer.kind == Kind::turnedOff) {
    // isOn() is read after registerTap(), so this sends the state the tap led to.
    DeveloperLink(context_).tellEngine(context_.developerMode.isOn());
  }
  if (hint_) {
    hideTimer_.start(hintDuration, [this] {
      hint_.reset();
      changed();
    });
  } else {
    // A quiet answer leaves no hint to hide.
    hideTimer_.cancel();
  }
  changed();
}

void VersionStampModel::changed() const {
  if (onChange) onChange();
}

}  // namespace brevanto::settings
