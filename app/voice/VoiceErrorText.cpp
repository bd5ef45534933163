/*
 * Picks the words shown to the user for a voice error and for the recording device. message goes
 * by the error's kind and hands backend failures to backendText, which goes by their reason
 * string. An empty result means there is nothing to show.
 */
#include "app/voice/VoiceErrorText.h"

#include "core/llm/CharacterText.h"
#include "core/voice/HostedVoiceRefusals.h"
#include "platform/Text.h"
#include "platform/LinuxWording.h"

namespace brevanto::VoiceErrorText {
namespace {

// Codes are compared exactly, case included. An unlisted one such as "http500" gets the general
// text, with the code added in developer mode.
std::string backendText(const std::string& code, bool developerMode) {
  namespace refusals = HostedVoiceRefusals;
  if (code == refusals::missingCredential) return "还没登录，去「设置 › 账号」登录一下";
  if (code == refusals::unknownCredential || code == refusals::deviceRevoked) {
    return std::string(wording::signInExpired.onLinux);
  }
  if (code == refusals::accountBlocked) return "这个账号已停用，联系我们";
  if (code == "noLocalWeights") return "还没有本地语音模型，去「设置 › 语音」下载一个";
  if (code == "noInputDevice") return "没找到可用的麦克风";
  if (code == "engineStart" || code == "noConverter") return "打不开麦克风，检查一下输入设备";
  if (code == "loadFailed") return "本地语音模型读不了，去「设置 › 语音」重新下载";
  if (code == "decodeFailed") return "本地识别没跑通，再说一遍试试";
  if (code == "emptyRecognitionChunk") return "部分语音未识别";
  if (developerMode) return "识别失败，稍后再试（" + code + "）";
  return "识别失败，稍后再试";
}

}  // namespace

std::string message(const std::optional<VoiceError>& error, bool developerMode) {
  if (!error) return {};
  switch (error->kind()) {
    case VoiceError::Kind::noPermission:
      return std::string(wording::microphoneNoPermission.onLinux);
    case VoiceError::Kind::tooShort:
    case VoiceError::Kind::cancelled:
      return {};
    case VoiceError::Kind::tooLong:
      return "说得太长了，一次最多 5 分钟";
    case VoiceError::Kind::offline:
      return "现在连不上网络，云端识别暂时用不了";
    case VoiceError::Kind::quotaExhausted:
      return "这个月的语音额度用完了";
    case VoiceError::Kind::backendFailed:
      return backendText(error->reason(), developerMode);
  }
  return {};
}

std::string suffix(const std::optional<VoiceInputDevice>& device) {
  if (!device || device->isSystemDefault) return {};
  std::string name(platform::trimWhitespace(device->name));
  // Counting characters keeps a Chinese name from being cut inside a UTF-8 sequence. A name of 24
  // stays whole, because 23 and the ellipsis would be just as long.
  if (chartext::count(name) >= 25) name = std::string(chartext::prefix(name, 23)) + "…";
  return "（" + name + "）";
}

}  // namespace brevanto::VoiceErrorText
