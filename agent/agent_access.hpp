#pragma once

#include <memory>
#include <set>
#include <string>

#include "agent/site_prompt.hpp"
#include "agent/sites_file.hpp"

namespace tamsel::agent {

/// Who may reach the agent: the network it listens on, and where the origin rules come from.
struct AgentAccess {
  /// Listen on every interface and accept this computer's network names as Host; otherwise
  /// listen on the loopback addresses only.
  bool localNetwork = false;
  /// Canonical origins allowed for this run, beside those the sites file allows.
  std::set<std::string> allowedOrigins;
  /// The remembered decisions; null means the file at SitesFile::defaultPath().
  std::shared_ptr<SitesFile> sites;
  /// Asks the user about an origin that is neither allowed nor blocked; null means
  /// RefusingSitePrompt.
  std::shared_ptr<SitePrompt> prompt;
};

}  // namespace tamsel::agent
