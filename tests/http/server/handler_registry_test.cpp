/*
 * Checks the order in which the server's handler list is searched and how handlers match requests,
 * without any connection. offer walks the list from the front, as a connection does, and stops at
 * the first handler whose match block returns a request. Newer handlers sit in front. Path
 * handlers ignore letter case, methods compare exactly, and regex handlers store every match's
 * captures as a request attribute. The last test adds and clears handlers while another thread
 * reads the list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/requests/request.hpp"
#include "http/server/server.hpp"

namespace tamsel::http {
namespace {

using ::testing::ElementsAreArray;

/// Offers a request head to the handlers in list order, as a connection does; returns the
/// index of the handler that took it (0 = newest) and its request.
struct Match {
  std::optional<std::size_t> index;
  std::shared_ptr<Request> request;
};

Match offer(const Server& server, const std::string& method, const std::string& path) {
  const Url url = *Url::parse(path);
  const auto handlers = server.handlers();
  for (std::size_t i = 0; i < handlers->size(); ++i) {
    // The headers and the query are empty; the path string is passed both as a parsed Url and as
    // raw text.
    if (auto request = (*handlers)[i]->matchBlock()(method, url, HeaderMap(), path, QueryMap())) {
      return {i, request};
    }
  }
  return {};
}

ProcessBlock answerNothing() {
  // Returns no response: only matching is under test.
  return [](std::shared_ptr<Request>) { return std::shared_ptr<Response>(); };
}

TEST(HandlerRegistry, NewestHandlerIsAskedFirst) {
  auto server = Server::create();
  server->addHandlerForMethod("GET", "/same", requestClass<Request>(), answerNothing());
  server->addHandlerForMethod("GET", "/same", requestClass<Request>(), answerNothing());
  // Both registrations are identical, so the newer one, at index 0, is asked first.
  EXPECT_EQ(offer(*server, "GET", "/same").index, 0U);
}

TEST(HandlerRegistry, PathHandlerBeforeEarlierDefaultHandlerInAnyLetterCase) {
  auto server = Server::create();
  server->addDefaultHandlerForMethod("POST", requestClass<Request>(), answerNothing());
  server->addHandlerForMethod("POST", "/QVTPrinterServer", requestClass<Request>(),
                              answerNothing());
  // The path handler is newer, so it sits at index 0 and wins in any letter case; other paths fall
  // through to the default handler at 1; another method matches nothing.
  EXPECT_EQ(offer(*server, "POST", "/QVTPrinterServer").index, 0U);
  EXPECT_EQ(offer(*server, "POST", "/qvtprinterserver").index, 0U);
  EXPECT_EQ(offer(*server, "POST", "/other").index, 1U);
  EXPECT_EQ(offer(*server, "GET", "/QVTPrinterServer").index, std::nullopt);
}

TEST(HandlerRegistry, MethodsCompareExactly) {
  auto server = Server::create();
  server->addHandlerForMethod("get", "/", requestClass<Request>(), answerNothing());
  server->addDefaultHandlerForMethod("post", requestClass<Request>(), answerNothing());
  EXPECT_EQ(offer(*server, "GET", "/").index, std::nullopt);
  EXPECT_EQ(offer(*server, "POST", "/").index, std::nullopt);
  // The default "post" handler is newer, at index 0, so the "get" path handler is found at 1.
  EXPECT_EQ(offer(*server, "get", "/").index, 1U);
}

TEST(HandlerRegistry, RefusedRegistrationsLeaveTheListUnchanged) {
  auto server = Server::create();
  // A relative path, an empty path, a null request class and a regex that does not compile are
  // each refused.
  server->addHandlerForMethod("GET", "relative", requestClass<Request>(), answerNothing());
  server->addHandlerForMethod("GET", "", requestClass<Request>(), answerNothing());
  server->addHandlerForMethod("GET", "/x", nullptr, answerNothing());
  server->addHandlerForMethodPathRegex("GET", "(unclosed", requestClass<Request>(),
                                       answerNothing());
  server->addHandlerForMethodPathRegex("GET", "/x", nullptr, answerNothing());
  EXPECT_TRUE(server->handlers()->empty());
}

TEST(HandlerRegistry, RemoveAllHandlers) {
  auto server = Server::create();
  server->addDefaultHandlerForMethod("GET", requestClass<Request>(), answerNothing());
  server->removeAllHandlers();
  EXPECT_TRUE(server->handlers()->empty());
}

struct PatternCase {
  const char* pattern;
  const char* path;
  std::optional<std::vector<std::string>> captures;  // nullopt: no match
};

class PathPatternHandler : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PathPatternHandler, CollectsCapturesOfEveryMatchSkippingUnsetGroups) {
  const PatternCase& c = GetParam();
  auto server = Server::create();
  server->addHandlerForMethodPathRegex("GET", c.pattern, requestClass<Request>(), answerNothing());
  ASSERT_EQ(server->handlers()->size(), 1U);
  const Match match = offer(*server, "GET", c.path);
  if (!c.captures) {
    EXPECT_EQ(match.request, nullptr);
    return;
  }
  ASSERT_NE(match.request, nullptr);
  // Captures are kept on the request as a std::vector<std::string>; the type is checked before the
  // any_cast so a mismatch fails cleanly instead of throwing.
  const std::any captures = match.request->attributeForKey(kRequestAttributeRegexCaptures);
  ASSERT_EQ(captures.type(), typeid(std::vector<std::string>));
  EXPECT_THAT(std::any_cast<std::vector<std::string>>(captures), ElementsAreArray(*c.captures));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathPatternHandler,
    ::testing::Values(
        // The second group takes no part: one entry, not an empty string for it.
        PatternCase{"^/(\\w+)(?:/(\\d+))?$", "/items", std::vector<std::string>{"items"}},
        PatternCase{"^/(\\w+)(?:/(\\d+))?$", "/items/42", std::vector<std::string>{"items", "42"}},
        PatternCase{"^/files/", "/files/a.txt", std::vector<std::string>{}},
        // Every match, in order of position; the pattern is not anchored by itself.
        PatternCase{"(\\d+)", "/a1/b22/c333", std::vector<std::string>{"1", "22", "333"}},
        PatternCase{"^/API/(v\\d)", "/api/V2/x", std::vector<std::string>{"V2"}},
        PatternCase{"/(é+)", "/ÉÉ", std::vector<std::string>{"ÉÉ"}},
        // Empty matches advance instead of looping forever.
        PatternCase{"(x*)", "/ab", std::vector<std::string>{"", "", "", ""}},
        PatternCase{"^/nope", "/yes", std::nullopt}));

// A second thread reads the list over and over while this one adds handlers and clears them on
// every hundredth pass, starting at the first. Every handler it sees must have a match block.
TEST(HandlerRegistry, MatchingWhileRegisteringSeesWholeLists) {
  auto server = Server::create();
  std::atomic<bool> done{false};
  std::thread matcher([&] {
    while (!done) {
      // Each pass works on the list as one call returned it, while the other thread keeps adding
      // and clearing.
      const auto handlers = server->handlers();
      for (const auto& handler : *handlers) {
        ASSERT_TRUE(handler->matchBlock());
      }
    }
  });
  for (int i = 0; i < 2000; ++i) {
    server->addDefaultHandlerForMethod("GET", requestClass<Request>(), answerNothing());
    if (i % 100 == 0) {
      server->removeAllHandlers();
    }
  }
  done = true;
  matcher.join();
}

}  // namespace
}  // namespace tamsel::http
