#pragma once

// Every user-facing text whose first wording was written for the Mac, next
// to the wording this Linux build shows. One rule throughout:
//   - keys as they are on Linux: Ctrl+Alt+I, Ctrl+Shift+Space, Ctrl+V;
//   - the machine is "这台电脑" (or "电脑");
//   - Linux has no model built into the operating system, so the system
//     model's rows and its rate-limit switch say so;
//   - settings paths and other applications' shortcuts as they are on
//     Linux desktops and Linux browsers.
// A text not listed here is the same on both. The pages, the engine and the
// tools read `onLinux` from this table only, so it is the one list of what
// changed; `macWording` stays beside it for the reader and the tests.

#include <array>
#include <string_view>

namespace brevanto::wording {

struct Reworded {
  std::string_view macWording;
  std::string_view onLinux;
};

// Keys.
inline constexpr Reworded retryHintTail{"。这段话留着：⌃⇧Space 重试，Esc 放弃",
                                        "。这段话留着：Ctrl+Shift+Space 重试，Esc 放弃"};
inline constexpr Reworded rescueOnClipboard{"这段话没能插入，已经放到剪贴板，按 ⌘V 贴出来",
                                            "这段话没能插入，已经放到剪贴板，按 Ctrl+V 贴出来"};
inline constexpr Reworded voiceSwitchTitle{"按 ⌃⇧Space 说话", "按 Ctrl+Shift+Space 说话"};
inline constexpr Reworded selectionHotKeySwitch{"⌘⌥I 润色选中的文字", "Ctrl+Alt+I 润色选中的文字"};
inline constexpr Reworded selectionHotKeyNote{
    "在任何 app 里选中一段文字按 ⌘⌥I，Brevanto 会用当前的润色风格改写它再替换回去，需要辅助功能权限。"
    "这个组合键在 Safari、Chrome、VS Code 里是「检查元素」，关掉上面的开关，这些 app 就能拿回它。",
    "在任何 app 里选中一段文字按 Ctrl+Alt+I，Brevanto 会用当前的润色风格改写它再替换回去，需要辅助功能权限。"
    "浏览器的「检查元素」在 Linux 上是 Ctrl+Shift+I，不受影响；有的 app 自己也用 Ctrl+Alt+I（比如 JetBrains 的 IDE "
    "里是「自动缩进」），关掉上面的开关，这些 app 就能拿回它。"};
inline constexpr Reworded polishStyleCaption{
    "选中的风格就是「润色」候选和 ⌘⌥I 用的那个，自动润色关着也照样是它。润色是「改写」不是「纠错」：它会改用词和语气，"
    "上屏的润色句不会进个人词库。",
    "选中的风格就是「润色」候选和 Ctrl+Alt+I 用的那个，自动润色关着也照样是它。润色是「改写」不是「纠错」：它会改用词和语气，"
    "上屏的润色句不会进个人词库。"};

// The machine.
inline constexpr Reworded signInExpired{"这台 Mac 的登录失效了，去「设置 › 账号」重新登录",
                                        "这台电脑的登录失效了，去「设置 › 账号」重新登录"};
inline constexpr Reworded modelUnusableHere{"这台 Mac 上用不了这个模型。", "这台电脑上用不了这个模型。"};
inline constexpr Reworded modelNotDownloadedHere{"还没把模型下载到这台 Mac 上。", "还没把模型下载到这台电脑上。"};
inline constexpr Reworded voiceRecordingCaption{
    "只有在你按下快捷键之后才录音，再按一下立刻关掉麦克风。录音只在识别失败时暂存在这台 Mac 上等你重试，"
    "识别成功或你放弃后立即删除；不写进日志。",
    "只有在你按下快捷键之后才录音，再按一下立刻关掉麦克风。录音只在识别失败时暂存在这台电脑上等你重试，"
    "识别成功或你放弃后立即删除；不写进日志。"};
inline constexpr Reworded voicePrivacyCaption{
    "登录之后，录音、你词库里最多 50 个词和光标前的文字会经 Brevanto 云端服务交给阿里云百炼识别；"
    "云端服务既不保留录音，也不保留识别出的文字。用这台 Mac 上的模型识别时，全程在本机完成，什么也不发出去。",
    "登录之后，录音、你词库里最多 50 个词和光标前的文字会经 Brevanto 云端服务交给阿里云百炼识别；"
    "云端服务既不保留录音，也不保留识别出的文字。用这台电脑上的模型识别时，全程在本机完成，什么也不发出去。"};
inline constexpr Reworded microphoneRestricted{"这台 Mac 不允许使用麦克风", "这台电脑不允许使用麦克风"};
inline constexpr Reworded speechModelPresent{"模型已经在这台 Mac 上", "模型已经在这台电脑上"};
inline constexpr Reworded noRecordingDevice{"这台 Mac 上现在找不到能录音的设备。", "这台电脑上现在找不到能录音的设备。"};
inline constexpr Reworded onDeviceRecognitionRow{
    "没有账号时，或者云端识别失败的那一段，在这台 Mac 上识别，识别出的原文直接上屏，不做整理",
    "没有账号时，或者云端识别失败的那一段，在这台电脑上识别，识别出的原文直接上屏，不做整理"};
inline constexpr Reworded localModelOnDiskNotLoaded{"模型已经在这台 Mac 上，还没载入内存。",
                                                    "模型已经在这台电脑上，还没载入内存。"};
inline constexpr Reworded checkingLocalCopy{"正在检查这台 Mac 上有没有。", "正在检查这台电脑上有没有。"};
inline constexpr Reworded localCopyFoundProbeOrder{
    "这台 Mac 上已经有这个模型（探测顺序：应用缓存 → ~/.cache/huggingface/hub → ~/Documents/huggingface）。",
    "这台电脑上已经有这个模型（探测顺序：应用缓存 → ~/.cache/huggingface/hub → ~/Documents/huggingface）。"};
inline constexpr Reworded localCopyFound{"这台 Mac 上已经有这个模型，不用再下载。", "这台电脑上已经有这个模型，不用再下载。"};
inline constexpr Reworded localModelMemoryHead{"模型跑在你自己的 Mac 上，第一次用之前要先下载一次。用的时候占内存",
                                               "模型跑在你自己的电脑上，第一次用之前要先下载一次。用的时候占内存"};
inline constexpr Reworded hostedRowDetail{"不用自己准备模型，也不占你 Mac 的内存。", "不用自己准备模型，也不占你电脑的内存。"};
inline constexpr Reworded testServerNoticeHead{"这台 Mac 连的是测试服务器 ", "这台电脑连的是测试服务器 "};
inline constexpr Reworded signedInDevicesHeader{"已登录的 Mac", "已登录的电脑"};
inline constexpr Reworded deviceNameFallback{"Mac", "Linux 电脑"};
inline constexpr Reworded ruvoNote{
    "只换「选哪个候选」这一步的上游：开着走中转的 /rank，由 Quenmark 的 Ruvo 回答，它不写字，只从候选里挑一个并给出每个候选的概率。"
    "改写、⌘⌥I 润色、续写照旧走 DeepSeek。密钥在服务器上，这台 Mac 上没有；服务器没配密钥就照旧走原来那条路。"
    "改完要切一次后端或重启输入法才生效。",
    "只换「选哪个候选」这一步的上游：开着走中转的 /rank，由 Quenmark 的 Ruvo 回答，它不写字，只从候选里挑一个并给出每个候选的概率。"
    "改写、Ctrl+Alt+I 润色、续写照旧走 DeepSeek。密钥在服务器上，这台电脑上没有；服务器没配密钥就照旧走原来那条路。"
    "改完要切一次后端或重启输入法才生效。"};

// The system model, which Linux does not have.
inline constexpr Reworded systemModelName{"Apple Intelligence", "系统模型"};
inline constexpr Reworded systemModelOnlyOption{"仅 Apple Intelligence", "仅系统模型（Linux 上没有）"};
inline constexpr Reworded systemModelMissing{"系统里还没打开 Apple Intelligence。", "Linux 上没有系统自带的模型。"};
inline constexpr Reworded systemModelMissingPhrase{"系统未开启", "Linux 上没有"};
inline constexpr Reworded systemModelRowDetail{"macOS 自带的模型，不用另外下载。", "Linux 上没有系统自带的模型。"};
inline constexpr Reworded rateLimitHeader{"Apple Intelligence 被限流时", "系统模型被限流时"};
inline constexpr Reworded automaticExplanation{
    "自动：优先系统 Apple Intelligence，不可用时退到你 Mac 上的本地模型，都不可用时只用本机词库。"
    "自动永远不会选用会联网的模型——把文字发出本机必须是你自己的选择。",
    "自动：优先系统自带的模型（Linux 上没有，这一步跳过），不可用时退到你电脑上的本地模型，都不可用时只用本机词库。"
    "自动永远不会选用会联网的模型——把文字发出本机必须是你自己的选择。"};
inline constexpr Reworded rateLimitExplanation{
    "默认关闭：Apple Intelligence 被系统限流时，接下来这段时间安静地退回本机词库的候选，不来打扰你。"
    "开启后会自动改用你 Mac 上的本地模型，让智能修正继续可用（会占用本地内存和算力）。",
    "Linux 上没有系统自带的模型，所以这个开关在这台电脑上不起作用。"
    "有系统模型的系统上：默认关闭时，系统模型被限流的这段时间安静地退回本机词库的候选，不来打扰你；"
    "开启后会自动改用本地模型，让智能修正继续可用（会占用本地内存和算力）。"};

// Settings and stores as they are on a Linux desktop. Linux asks for no
// accessibility or microphone permission: the rows say what was checked.
inline constexpr Reworded accessibilityTrusted{"辅助功能权限已授权", "辅助功能总线（AT-SPI）有应答"};
inline constexpr Reworded accessibilityUntrusted{"还没有授权辅助功能权限", "辅助功能总线（AT-SPI）没有应答"};
inline constexpr Reworded microphoneAuthorized{"麦克风已授权", "麦克风不用授权（Linux 不按应用授权）"};
inline constexpr Reworded microphoneNoPermission{
    "Brevanto 没有麦克风权限，去「系统设置 › 隐私与安全性 › 麦克风」打开",
    "Brevanto 打不开麦克风：声音服务拒绝了录音，去系统的声音设置里检查输入设备"};
inline constexpr Reworded secretsSeeding{"正在读系统钥匙串里存着的 API 密钥，读完上面几个框才能改。可能要等一会儿。",
                                         "正在读本机密钥存储里存着的 API 密钥，读完上面几个框才能改。可能要等一会儿。"};
inline constexpr Reworded secretSaveFailed{"没能保存：系统钥匙串拒绝存这套配置的 API 密钥，原来那套没有变。",
                                           "没能保存：本机密钥存储没能存下这套配置的 API 密钥，原来那套没有变。"};
inline constexpr Reworded secretDeleteFailed{"没能删除：系统钥匙串拒绝删掉这套配置的 API 密钥，配置还在。",
                                             "没能删除：本机密钥存储没能删掉这套配置的 API 密钥，配置还在。"};
inline constexpr Reworded glassActiveNote{
    "苹果的玻璃在窗口失去焦点时会变磨砂，而候选面板永远不可能有焦点——输入法一抢焦点打字就断了。"
    "这个开关让它谎报有焦点，系统设置里的「清透」才真的清透；关掉就退回磨砂。改完要重新打一次字才看得到。",
    "在 Linux 上候选由桌面的输入法面板来画，没有玻璃效果：这个开关只存下你的选择，在这台电脑上看不出变化。"};
inline constexpr Reworded glassPiecesNote{
    "开着：每一行各有一个胶囊。关掉（默认）：整个面板一整块玻璃。玻璃块越大，系统越可能把它画成磨砂，"
    "而这个阈值各版本 macOS 不一样，所以留了开关。",
    "开着：每一行各有一个胶囊。关掉（默认）：整个面板一整块玻璃。在 Linux 上候选由桌面的输入法面板来画，"
    "这个开关只存下你的选择，在这台电脑上看不出变化。"};

inline constexpr std::array all{
    retryHintTail,          rescueOnClipboard,       voiceSwitchTitle,          selectionHotKeySwitch,
    selectionHotKeyNote,    polishStyleCaption,  signInExpired,             modelUnusableHere,
    modelNotDownloadedHere, voiceRecordingCaption,   voicePrivacyCaption,       microphoneRestricted,
    speechModelPresent,     noRecordingDevice,       onDeviceRecognitionRow,    localModelOnDiskNotLoaded,
    checkingLocalCopy,      localCopyFoundProbeOrder, localCopyFound,           localModelMemoryHead,
    hostedRowDetail,        testServerNoticeHead,    signedInDevicesHeader,     deviceNameFallback,
    ruvoNote,               systemModelName,         systemModelOnlyOption,     systemModelMissing,
    systemModelMissingPhrase, systemModelRowDetail,  rateLimitHeader,           automaticExplanation,
    rateLimitExplanation,   microphoneNoPermission,  secretsSeeding,            secretSaveFailed,
    secretDeleteFailed,     glassActiveNote,         glassPiecesNote,           accessibilityTrusted,
    accessibilityUntrusted, microphoneAuthorized,
};

}  // namespace brevanto::wording
