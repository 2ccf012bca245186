/*
 * Applies one "sites" action to the sites file at its default path. "list" prints one line per
 * remembered site, decision name first. "forget" removes the origin, "allow" sets Allow, and any
 * other action sets Block. A failed change prints its reason on standard error and exits with 1.
 */
#include "shell/sites_command.hpp"

#include <cstdio>

#include "agent/sites_file.hpp"

namespace tamsel::shell {

int runSitesCommand(const std::string& action, const std::string& origin) {
  agent::SitesFile sites(agent::SitesFile::defaultPath());
  if (action == "list") {
    // Each line reads as the decision's name, a space, then the origin.
    for (const auto& [site, decision] : sites.list()) {
      std::printf("%s %s\n", agent::siteDecisionName(decision), site.c_str());
    }
    return 0;
  }
  std::string error;
  const bool done =
      action == "forget"
          ? sites.forget(origin, &error)
          : sites.setDecision(
                origin, action == "allow" ? agent::SiteDecision::Allow : agent::SiteDecision::Block,
                &error);
  if (!done) {
    std::fprintf(stderr, "tamsel: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace tamsel::shell
