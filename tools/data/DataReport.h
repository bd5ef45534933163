#pragma once

#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

namespace brevanto::tools {

// `brevanto-data status`: one line per data file (source, size, load time)
// on stdout, failures on stderr, then a few lookups. 0 when all four load.
int runStatus(std::ostream& out, std::ostream& err);

// `brevanto-data inspect FILE`: header, counts and the load time of each form.
int runInspect(const std::filesystem::path& file, std::ostream& out, std::ostream& err);

// `brevanto-data lookup key KEYS | readings CHAR | transition A B | english WORD`,
// over the files the status resolves.
int runLookup(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace brevanto::tools
