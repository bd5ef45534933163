#pragma once

// brevanto-settings: the settings window as its own program. One window per
// session: starting it again brings the open window forward.

#include <ostream>
#include <string>
#include <vector>

namespace brevanto::settings {

// `arguments` as main() got them. Returns the exit status.
int runSettingsProgram(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace brevanto::settings
