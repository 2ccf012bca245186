#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/site_prompt.hpp"
#include "agent/sites_file.hpp"

namespace tamsel::agent {

/// The one place that decides whether a web origin may use the agent: origins allowed for this
/// run (the command line's), then the user's remembered decisions, then the user, asked through
/// the site prompt. While the prompt is out for an origin, further requests from it wait for
/// the same answer rather than asking again. Safe from any thread; always held by a
/// std::shared_ptr (an unanswered question keeps it alive).
class OriginPolicy : public std::enable_shared_from_this<OriginPolicy> {
 public:
  /// Receives the verdict, exactly once, on the caller's thread when it is known at once, else
  /// on the thread the prompt answers on.
  using Verdict = std::function<void(bool allowed)>;

  /// `allowedForRun` holds canonical origins (see canonicalOrigin).
  OriginPolicy(std::shared_ptr<SitesFile> sites, std::set<std::string> allowedForRun,
               std::shared_ptr<SitePrompt> prompt);
  OriginPolicy(const OriginPolicy&) = delete;
  OriginPolicy& operator=(const OriginPolicy&) = delete;

  /// Decides about a canonical origin. An answer the user asked to remember is written to the
  /// sites file before the verdict is given.
  void decide(const std::string& origin, Verdict verdict);

 private:
  void answer(const std::string& origin, SiteDecision decision, bool remember);

  std::shared_ptr<SitesFile> sites_;
  std::set<std::string> allowedForRun_;
  std::shared_ptr<SitePrompt> prompt_;
  std::mutex mutex_;
  /// The verdicts waiting for the prompt, by origin; an origin is here while it is asked about.
  std::map<std::string, std::vector<Verdict>> waiting_;
};

/// The prompt of a build without a window: it cannot ask anyone, so every origin that is
/// neither allowed nor blocked is refused, and nothing is remembered.
class RefusingSitePrompt : public SitePrompt {
 public:
  void ask(const std::string& origin, Answer answer) override;
};

}  // namespace tamsel::agent
