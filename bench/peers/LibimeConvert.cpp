// brevanto-libime-convert: fcitx5's pinyin engine (libime) converting Xiaohe
// double-pinyin keys, behind the same interface as brevanto-convert so that
// tools/accuracy measures both engines alike.
//
// One key string per stdin line, one flushed line out: the sentence libime
// would commit for it from a fresh context (its top candidate for the whole
// string). libime's built-in Xiaohe profile, system dictionary and language
// model, default settings, no user history and no learning.
//
// --timing appends "\tclause_us=F" (typing the whole line into a fresh context
// and reading the sentence) and "\tkeys_us=F,F,..." (one figure per key when
// the keys are typed one at a time into a fresh context, each followed by
// reading the top candidate).
#include <libime/core/languagemodel.h>
#include <libime/core/userlanguagemodel.h>
#include <libime/pinyin/pinyincontext.h>
#include <libime/pinyin/pinyindictionary.h>
#include <libime/pinyin/pinyinime.h>
#include <libime/pinyin/shuangpinprofile.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void appendMicroseconds(std::string& out, double us) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", us);
  out += buffer;
}

std::unique_ptr<libime::PinyinIME> makeIme() {
  auto& resolver = libime::DefaultLanguageModelResolver::instance();
  auto model = std::make_unique<libime::UserLanguageModel>(
      resolver.languageModelFileForLanguage("zh_CN"));
  auto ime = std::make_unique<libime::PinyinIME>(std::make_unique<libime::PinyinDictionary>(),
                                                 std::move(model));
  ime->dict()->load(libime::PinyinDictionary::SystemDict, BREVANTO_LIBIME_DICT,
                    libime::PinyinDictFormat::Binary);
  ime->setShuangpinProfile(
      std::make_shared<libime::ShuangpinProfile>(libime::ShuangpinBuiltinProfile::Xiaohe));
  return ime;
}

// Keys libime does not accept are dropped by its input buffer, as fcitx5
// would never pass them on; the line still gets its one answer.
std::string convertLine(libime::PinyinIME& ime, std::string_view keys, bool timing) {
  std::string out;
  {
    libime::PinyinContext context(&ime);
    context.setUseShuangpin(true);
    const auto start = Clock::now();
    context.type(keys);
    out = context.sentence();
    const double clauseUs = microsecondsSince(start);
    if (!timing) return out;
    out += "\tclause_us=";
    appendMicroseconds(out, clauseUs);
  }
  out += "\tkeys_us=";
  libime::PinyinContext context(&ime);
  context.setUseShuangpin(true);
  std::size_t topBytes = 0;  // keeps each read of the top candidate observable
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto start = Clock::now();
    context.type(keys.substr(i, 1));
    topBytes += context.sentence().size();
    const double keyUs = microsecondsSince(start);
    if (i > 0) out += ',';
    appendMicroseconds(out, keyUs);
  }
  if (topBytes == static_cast<std::size_t>(-1)) out += '?';
  return out;
}

int usage() {
  std::cerr << "usage: brevanto-libime-convert [--timing] < keys > sentences\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool timing = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--timing") {
      timing = true;
    } else {
      return usage();
    }
  }
  try {
    const auto ime = makeIme();
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::cout << convertLine(*ime, line, timing) << '\n' << std::flush;
    }
  } catch (const std::exception& error) {
    std::cerr << "brevanto-libime-convert: " << error.what() << '\n';
    return 1;
  }
  return std::cout.good() ? 0 : 1;
}
