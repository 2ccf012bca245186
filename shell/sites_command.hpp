#pragma once

#include <string>

namespace tamsel::shell {

/// Runs "tamsel sites ACTION [ORIGIN]" on the sites file: "list" prints one "DECISION ORIGIN"
/// line per remembered site; "allow", "block" and "forget" change the file. Returns the exit
/// status (non-zero, with the reason on standard error, when the file cannot be changed).
int runSitesCommand(const std::string& action, const std::string& origin);

}  // namespace tamsel::shell
