// Prints the unigram log10 probability that libime's language model gives each
// word read from standard input, one "word<TAB>score" line per word; the score
// field is empty for a word the model does not know. Built and run by the data
// pipeline only.
#include <libime/core/languagemodel.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: libime_unigrams MODEL.lm < words > scores\n";
    return 2;
  }
  try {
    libime::LanguageModel model(argv[1]);
    std::string word;
    char buffer[64];
    while (std::getline(std::cin, word)) {
      const libime::WordIndex index = model.index(word);
      std::cout << word << '\t';
      if (!model.isUnknown(index, word)) {
        // Nine significant digits give the float back exactly.
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(model.singleWordScore(word)));
        std::cout << buffer;
      }
      std::cout << '\n';
    }
  } catch (const std::exception& error) {
    std::cerr << "libime_unigrams: " << error.what() << '\n';
    return 1;
  }
  return std::cout.good() ? 0 : 1;
}
