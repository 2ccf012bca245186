/*
 * Settles each origin from the run's allowed set, then the sites file, then the prompt, trying
 * each only when the earlier one gave no answer. Verdicts waiting on the prompt are grouped by
 * origin in a map guarded by the mutex, so one answer releases every request made meanwhile.
 */
#include "agent/origin_policy.hpp"

#include "platform/log.hpp"

namespace tamsel::agent {

OriginPolicy::OriginPolicy(std::shared_ptr<SitesFile> sites, std::set<std::string> allowedForRun,
                           std::shared_ptr<SitePrompt> prompt)
    : sites_(std::move(sites)),
      allowedForRun_(std::move(allowedForRun)),
      prompt_(std::move(prompt)) {}

void OriginPolicy::decide(const std::string& origin, Verdict verdict) {
  if (allowedForRun_.contains(origin)) {
    verdict(true);
    return;
  }
  if (const std::optional<SiteDecision> decision = sites_->decisionFor(origin)) {
    verdict(*decision == SiteDecision::Allow);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    // try_emplace reports first only for the request that created the entry, so only that request
    // asks.
    auto [waiting, first] = waiting_.try_emplace(origin);
    waiting->second.push_back(std::move(verdict));
    if (!first) {
      return;  // the question is already out
    }
  }
  // Asked outside the lock: a prompt may answer before ask() returns.
  prompt_->ask(origin, [self = shared_from_this(), origin](SiteDecision decision, bool remember) {
    self->answer(origin, decision, remember);
  });
}

void OriginPolicy::answer(const std::string& origin, SiteDecision decision, bool remember) {
  if (remember) {
    std::string error;
    if (!sites_->setDecision(origin, decision, &error)) {
      platform::appLog("Cannot remember the decision for " + origin + ": " + error);
    }
  }
  std::vector<Verdict> verdicts;
  {
    const std::lock_guard lock(mutex_);
    const auto waiting = waiting_.find(origin);
    if (waiting != waiting_.end()) {
      // Verdicts are moved out under the lock but called after it, so a verdict may call decide
      // again; a second answer for the same origin finds no entry.
      verdicts = std::move(waiting->second);
      waiting_.erase(waiting);
    }
  }
  for (const Verdict& verdict : verdicts) {
    verdict(decision == SiteDecision::Allow);
  }
}

void RefusingSitePrompt::ask(const std::string&, Answer answer) {
  answer(SiteDecision::Block, false);
}

}  // namespace tamsel::agent
