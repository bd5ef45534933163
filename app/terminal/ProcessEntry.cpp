/*
 * Runs what the command line asks for and yields the exit status. Help and argument errors are
 * answered directly, an interactive launch hands control to the terminal, and both script kinds go
 * through runKeys(). That function checks the script, routes the logs, loads the engine data and
 * calls runScript(), which parses again because it can also be called on its own with loaded data.
 * Outside the interactive mode, status 2 means malformed arguments or script, and 1 a keys file or
 * engine data that could not be loaded.
 */
#include "app/terminal/ProcessEntry.h"

#include <exception>
#include <optional>

#include "app/terminal/InteractiveTerminal.h"
#include "app/terminal/KeyScript.h"
#include "app/terminal/LaunchCommand.h"
#include "app/terminal/LogRouting.h"
#include "app/terminal/ScriptTranscript.h"
#include "app/terminal/TerminalHost.h"
#include "platform/SharedBytes.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto::terminal {
namespace {

// Turns a ParseError into one line on `err` and an absent result. An empty key list is still a
// present value, so callers must test the optional and not the vector's size.
std::optional<std::vector<Keystroke>> parseScript(std::string_view script, std::ostream& err) {
  try {
    return KeyScript::parse(script);
  } catch (const KeyScript::ParseError& error) {
    err << "Brevanto: " << error.what() << '\n';
    return std::nullopt;
  }
}

int runKeys(std::string_view script, std::ostream& out, std::ostream& err) {
  // The script is checked before the data is loaded, so a typo fails fast.
  if (!parseScript(script, err)) return 2;
  // Done before loading, so that anything logged while the data loads is already routed.
  keepLogsOffTheTranscript();
  try {
    return runScript(script, EngineData::load(), out, err);
  } catch (const EngineData::LoadFailure& failure) {
    err << failure.what() << '\n';
    return 1;
  }
}

}  // namespace

int runScript(std::string_view script, const EngineData& data, std::ostream& out,
              std::ostream& err) {
  const std::optional<std::vector<Keystroke>> keys = parseScript(script, err);
  if (!keys) return 2;
  // The host is given this loop, so the loop is declared first and is destroyed after it.
  runtime::MainLoop loop;
  TerminalHost host(data, loop, TerminalHost::ModelTime::scripted);
  // What the status line would say before the first key.
  if (const std::optional<std::string>& problem = host.environment().userDictionaryProblem()) {
    out << "notice: " << AppEnvironment::userDictionaryNotice << '\n';
    err << "Brevanto: the user dictionary did not open, nothing is learned — " << *problem << '\n';
  }
  ScriptTranscript::run(host, loop, *keys, out);
  out.flush();
  return 0;
}

int runProcess(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const LaunchCommand command = LaunchCommand::parse(arguments);
  switch (command.kind) {
    case LaunchCommand::Kind::help:
      out << LaunchCommand::usage() << '\n';
      return 0;
    case LaunchCommand::Kind::unknown:
      err << "Brevanto: unknown argument " << command.argument << '\n';
      return 2;
    case LaunchCommand::Kind::missingValue:
      err << "Brevanto: " << command.argument << " needs a value\n";
      return 2;
    case LaunchCommand::Kind::extraArgument:
      err << "Brevanto: unexpected argument " << command.argument
          << " (one --keys or --keys-file, as the last argument; quote keys with spaces)\n";
      return 2;
    case LaunchCommand::Kind::keys:
      return runKeys(command.argument, out, err);
    case LaunchCommand::Kind::keysFile: {
      std::string script;
      try {
        // Copied into an owning string because the SharedBytes object is a temporary that is gone
        // when this statement ends, while the script is needed below.
        script = std::string(platform::SharedBytes::readFile(command.argument).view());
      } catch (const platform::FileError& error) {
        err << "Brevanto: cannot read the keys file — " << error.what() << '\n';
        // The arguments were well formed and only the read failed, hence 1 and not 2.
        return 1;
      }
      return runKeys(script, out, err);
    }
    case LaunchCommand::Kind::launch:
      return runInteractiveTerminal(err);
  }
  // Every kind returns inside the switch, so only a value outside the enumeration gets here.
  return 0;
}

}  // namespace brevanto::terminal
