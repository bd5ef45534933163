#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/LinuxWording.h"

namespace brevanto {
namespace {

// What a Linux user must not read: Mac keys, the Mac, macOS features.
bool namesTheMac(std::string_view text) {
  static const std::regex mac(
      "⌘|⌥|⌃|⇧|(^|[^A-Za-z])Mac([^A-Za-z]|$)|macOS|Safari|Apple|苹果|钥匙串|隐私与安全性|访达|Finder|程序坞");
  return std::regex_search(std::string(text), mac);
}

TEST(LinuxWording, EveryEntryIsAChangeAndSaysNoMacWord) {
  std::set<std::string_view> seen;
  for (const wording::Reworded& entry : wording::all) {
    EXPECT_NE(entry.macWording, entry.onLinux) << "nothing changed";
    EXPECT_FALSE(namesTheMac(entry.onLinux)) << entry.onLinux;
    EXPECT_FALSE(entry.onLinux.empty()) << entry.macWording;
    EXPECT_TRUE(seen.insert(entry.macWording).second) << "listed twice: " << entry.macWording;
  }
}

TEST(LinuxWording, KeysAndTheMachineAreSaidTheLinuxWay) {
  EXPECT_EQ(wording::retryHintTail.onLinux, "。这段话留着：Ctrl+Shift+Space 重试，Esc 放弃");
  EXPECT_EQ(wording::selectionHotKeySwitch.onLinux, "Ctrl+Alt+I 润色选中的文字");
  EXPECT_EQ(wording::noRecordingDevice.onLinux, "这台电脑上现在找不到能录音的设备。");
  // The browsers' inspector on Linux is Ctrl+Shift+I, which the hot key leaves alone.
  EXPECT_NE(wording::selectionHotKeyNote.onLinux.find("Ctrl+Shift+I"), std::string_view::npos);
  // The rate-limit switch says it has nothing to act on here.
  EXPECT_TRUE(wording::rateLimitExplanation.onLinux.starts_with("Linux 上没有系统自带的模型"));
}

}  // namespace
}  // namespace brevanto
