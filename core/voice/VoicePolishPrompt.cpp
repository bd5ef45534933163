/*
 * Assembles the system text of a polish request from constants and the caller's words, and
 * supplies the example pairs and the reply budget. system() joins its sections in a fixed order:
 * instruction, lexicon, context. The lexicon heading is written even when no word follows it,
 * while the context heading appears only with text under it.
 */
#include "core/voice/VoicePolishPrompt.h"

#include <cmath>

#include "platform/Text.h"

namespace brevanto::VoicePolishPrompt {
namespace {

// The text speaks of the lexicon as the one below (下面词表), so the lexicon has to come after it. It
// ends without a newline; system() adds one.
constexpr std::string_view kInstruction =
    "你把语音识别的结果整理成可以直接发出去的书面中文。用户说完话就要用，所以你只输出整理好的正文。\n"
    "\n"
    "怎么整理：\n"
    "- 说话人当场改口的，只留最后那个说法，「不对」「啊」「我是说」这些连同被改掉的内容一起去掉。\n"
    "- 同一句重说了几遍，合成一遍，留说得最完整的那版。\n"
    "- 改口时被推翻的那半句要一起删掉，不能和改正后的说法并排留着——「发一下，啊不对先别发」整理成「先别发」，不是「发一下，先别发」。\n"
    "- 「嗯」「那个」「就是」「然后」「我想说的是」「我的意思是」这类口头禅和开场白去掉；句子断开，标点补齐。\n"
    "- 啰嗦的绕回去的表达收紧成一句话，但不要换掉说话人的用词。\n"
    "- 说话人在列条目（第一点、第二点…）时：先补一句总述，再用 1. 2. 3. 分行列。条目之外的话另起一段，不要编进条目里。\n"
    "\n"
    "不能做的：\n"
    "- 不要解释、不要加引号、不要写「以下是整理后的内容」这类话。\n"
    "- 信息一条都不能少，也不要添说话人没说的内容。总述句只能概括他说过的。\n"
    "- 尤其别把动作丢掉：说了「开个会」「发一版」「改一下」，整理完也要还在。\n"
    "- 不要替换说法。只有识别错的字才改，说法对的词原样留着。\n"
    "- 词表里的词，只要识别结果里有个词跟它读音对得上，就按词表的写法改回来——包括把英文按中文读出来的情况（「叉扣」「XQ」都是 Xcode）。\n"
    "- 词表以外拿不准的地方原样保留。宁可留一个看不懂的词，也不要猜一个通顺的词填进去。\n"
    "- 英文按下面词表里的写法；词表里没有的英文保持识别结果里的大小写，不要改成首字母大写。\n"
    "- 不要翻译：中文就是中文，英文词就留英文。";

constexpr std::string_view kLexiconHeading = "这个用户常用的词。识别结果里读音对得上但写错的，按这些改回来：\n";
constexpr std::string_view kContextHeading = "光标前已有的文字（只用来判断上下文和用词，不要重复它）：\n";
constexpr std::string_view kLexiconSeparator = "、";

}  // namespace

std::string_view instruction() { return kInstruction; }

std::string system(const std::vector<std::string>& lexicon, std::string_view precedingContext) {
  std::string out(kInstruction);
  out += '\n';
  out += kLexiconHeading;
  bool first = true;
  for (const std::string& word : lexicon) {
    // first changes only when a word is written, so skipped words leave no stray separator: "",
    // Xcode, "", MLX gives Xcode、MLX.
    if (word.empty()) continue;
    if (!first) out += kLexiconSeparator;
    out += word;
    first = false;
  }
  const std::string_view context = platform::trimWhitespace(precedingContext);
  if (!context.empty()) {
    out += '\n';
    out += kContextHeading;
    out += context;
  }
  return out;
}

const std::vector<VoicePolishShot>& shots() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The phrase 你到时候 in the first pair is also a literal in the validator's cleanSpeech(),
  // which reorders it to match the answer.
  static const std::vector<VoicePolishShot> examples = {
      {"我们这个接口啊今天下午三点上线呃不对是五点上线你到时候盯一下", "这个接口今天下午五点上线，到时候你盯一下。"},
      {"那个我看了一下这个问题吧就是出在缓存上面缓存没清所以拿到的是旧的数据",
       "这个问题出在缓存上：缓存没清，所以拿到的是旧数据。"},
      {"下周要做的事情有第一个是把测试补上第二个是改一下文档第三个是发版本另外周三还要跟他们开个会",
       "下周要做三件事：\n\n1. 把测试补上\n2. 改一下文档\n3. 发版本\n\n另外周三还要跟他们开个会。"},
      {"这个 building 上没绑对所以点了没反应", "这个 building 上没绑对，所以点了没反应。"},
      {"XQ每次都要加skip package plugin validation不然MLX那个插件过不了",
       "Xcode 每次都要加 skip package plugin validation，不然 MLX 那个插件过不了。"},
      {"这个功能是阿杰上周加的他管它叫快闪模式我也不知道具体怎么拼",
       "这个功能是阿杰上周加的，他管它叫快闪模式，我也不知道具体怎么拼。"},
  };
  return examples;
}

std::int64_t maxTokens(std::int64_t transcriptLength) {
  // A length of 30 gives 60 + 64 = 124; an empty transcript still gets 64.
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(transcriptLength) * 2.0)) + maxTokensHeadroom;
}

}  // namespace brevanto::VoicePolishPrompt
