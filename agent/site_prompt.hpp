#pragma once

#include <functional>
#include <string>

namespace tamsel::agent {

/// What the user decided about a site (a web origin such as "https://shop.example").
enum class SiteDecision { Allow, Block };

/// Asks the user whether a web page's origin may use the agent. The origin policy asks only
/// about origins that are neither allowed nor blocked, and at most once per origin at a time:
/// requests from that origin that arrive meanwhile wait for the same answer.
class SitePrompt {
 public:
  /// The user's answer, and whether it should be remembered in the sites file.
  using Answer = std::function<void(SiteDecision decision, bool remember)>;

  virtual ~SitePrompt() = default;
  /// Asks about `origin`; `answer` is called exactly once, from any thread. An implementation
  /// that shows a dialog gives up after its own bound (answering Block, not remembered).
  virtual void ask(const std::string& origin, Answer answer) = 0;
};

}  // namespace tamsel::agent
