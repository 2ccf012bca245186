/*
 * Checks how `OriginPolicy` decides whether a web origin may use the agent, using a sites file in
 * a temporary directory and a prompt that holds its questions until a test answers them. Origins
 * given to the policy at construction, and origins already allowed or blocked in the file, are
 * decided at once. Any other origin goes to the prompt: concurrent requests for the same origin
 * share one question, and an answer given with the remember flag is saved to the sites file.
 * `RefusingSitePrompt` blocks without storing anything.
 */
#include "agent/origin_policy.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/held_site_prompt.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::agent {
namespace {

using HeldPrompt = tamsel::test::HeldSitePrompt;

class OriginPolicyTest : public ::testing::Test {
 protected:
  /// The verdict of one decision, when it came.
  std::shared_ptr<std::optional<bool>> decide(const std::string& origin) {
    auto verdict = std::make_shared<std::optional<bool>>();
    policy_->decide(origin, [verdict](bool allowed) { *verdict = allowed; });
    return verdict;
  }

  tamsel::test::TempDir dir_;
  std::shared_ptr<SitesFile> sites_ =
      std::make_shared<SitesFile>((dir_.path() / "sites.json").string());
  std::shared_ptr<HeldPrompt> prompt_ = std::make_shared<HeldPrompt>();
  std::shared_ptr<OriginPolicy> policy_ =
      std::make_shared<OriginPolicy>(sites_, std::set<std::string>{"https://run.example"}, prompt_);
};

TEST_F(OriginPolicyTest, ListedOriginsAreDecidedWithoutAsking) {
  ASSERT_TRUE(sites_->setDecision("https://allowed.example", SiteDecision::Allow));
  ASSERT_TRUE(sites_->setDecision("https://blocked.example", SiteDecision::Block));
  EXPECT_EQ(*decide("https://run.example"), true);
  EXPECT_EQ(*decide("https://allowed.example"), true);
  EXPECT_EQ(*decide("https://blocked.example"), false);
  EXPECT_TRUE(prompt_->asked().empty());
}

// Eight threads request the same origin at once, yet only one question for it may reach the
// prompt.
TEST_F(OriginPolicyTest, AsksOncePerOriginWhileOthersWait) {
  std::vector<std::shared_ptr<std::optional<bool>>> shop;
  std::vector<std::thread> threads;
  std::mutex mutex;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto verdict = decide("https://shop.example");
      const std::lock_guard lock(mutex);
      shop.push_back(verdict);
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // A different origin gets its own question while the first is still open.
  const auto other = decide("https://other.example");
  EXPECT_EQ(prompt_->asked(),
            (std::vector<std::string>{"https://shop.example", "https://other.example"}));
  for (const auto& verdict : shop) {
    EXPECT_FALSE(verdict->has_value());
  }

  // The third argument is the remember flag: with true, the answer is written to the sites file
  // and releases all eight waiters.
  prompt_->answer("https://shop.example", SiteDecision::Allow, true);
  for (const auto& verdict : shop) {
    EXPECT_EQ(*verdict, true);
  }
  // Answering one origin must not settle a pending question about another.
  EXPECT_FALSE(other->has_value());
  EXPECT_EQ(sites_->decisionFor("https://shop.example"), SiteDecision::Allow);
  // Remembered: the next request is not asked about.
  EXPECT_EQ(*decide("https://shop.example"), true);

  // Blocked without remembering: this request is refused, but nothing is stored.
  prompt_->answer("https://other.example", SiteDecision::Block, false);
  EXPECT_EQ(*other, false);
  EXPECT_EQ(sites_->decisionFor("https://other.example"), std::nullopt);
  // Not remembered: asked again next time.
  const auto again = decide("https://other.example");
  // The unremembered origin is asked about a third time, which shows only remembered answers skip
  // the prompt.
  EXPECT_EQ(prompt_->asked().size(), 3u);
  prompt_->answer("https://other.example", SiteDecision::Block, true);
  EXPECT_EQ(*again, false);
  EXPECT_EQ(sites_->decisionFor("https://other.example"), SiteDecision::Block);
}

// The refusing prompt answers synchronously, so the verdict is set before `decide` returns.
TEST(RefusingSitePromptTest, BlocksWithoutRemembering) {
  tamsel::test::TempDir dir;
  auto sites = std::make_shared<SitesFile>((dir.path() / "sites.json").string());
  auto policy = std::make_shared<OriginPolicy>(sites, std::set<std::string>(),
                                               std::make_shared<RefusingSitePrompt>());
  std::optional<bool> verdict;
  policy->decide("https://shop.example", [&](bool allowed) { verdict = allowed; });
  EXPECT_EQ(verdict, false);
  EXPECT_TRUE(sites->list().empty());
}

}  // namespace
}  // namespace tamsel::agent
