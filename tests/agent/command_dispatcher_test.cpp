#include "agent/command_dispatcher.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "http/responses/data_response.hpp"
#include "platform/resources.hpp"

namespace tamsel::agent {
namespace {

std::string show(const std::optional<std::string>& value) {
  return value.value_or("(none)");
}

/// Records the operations called and answers each with a text naming the call, or with no
/// response when told to.
class FakeOperations : public CommandOperations {
 public:
  std::shared_ptr<http::Response> printerList() override { return answer("printerList"); }
  std::shared_ptr<http::Response> print(const std::optional<std::string>& printParam,
                                        const std::optional<std::string>& printFile) override {
    return answer("print " + show(printParam) + " " + show(printFile));
  }
  std::shared_ptr<http::Response> getFS(const std::optional<std::string>& path) override {
    return answer("getFS " + show(path));
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool answersNothing = false;

 private:
  std::shared_ptr<http::Response> answer(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return answersNothing ? nullptr : http::DataResponse::responseWithText(call);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

std::string bodyOf(const std::shared_ptr<http::Response>& response) {
  return std::static_pointer_cast<http::DataResponse>(response)->data();
}

struct DispatchCase {
  http::QueryMap fields;
  std::string body;
  std::vector<std::string> calls;
};

TEST(CommandDispatcherTest, AnswersEachCommandWithText) {
  const std::string version = "VERSION:" + platform::bundleVersion();
  const DispatchCase cases[] = {
      {{{"command", "ECHO"}}, "ECHO:OK", {}},
      {{{"command", "echo"}}, "ECHO:OK", {}},
      {{{"command", "Version"}}, version, {}},
      {{{"command", "printers"}}, "printerList", {"printerList"}},
      {{{"command", "PRINT"}, {"PrintParam", "p"}, {"PrintFile", "JVBER"}},
       "print p JVBER",
       {"print p JVBER"}},
      {{{"command", "print"}}, "print (none) (none)", {"print (none) (none)"}},
      {{{"command", "GetFS"}, {"Path", "/tmp/a b"}}, "getFS /tmp/a b", {"getFS /tmp/a b"}},
      {{{"command", "GETFS"}, {"path", "/tmp"}}, "getFS (none)", {"getFS (none)"}},
      {{}, "Comando non supportato", {}},
      {{{"command", ""}}, "Comando non supportato", {}},
      {{{"command", "DELETE"}}, "Comando non supportato", {}},
      {{{"command", " ECHO"}}, "Comando non supportato", {}},
      {{{"Command", "ECHO"}}, "Comando non supportato", {}},  // the field name is exact
      // Only ASCII letters fold: a dotless i does not turn into "I".
      {{{"command", "pr\xc4\xb1nt"}}, "Comando non supportato", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeOperations operations;
    const CommandDispatcher dispatcher(operations);
    const auto response = dispatcher.handle(c.fields);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->statusCode(), 200);
    EXPECT_EQ(response->contentType(), "text/plain; charset=utf-8");
    EXPECT_EQ(bodyOf(response), c.body);
    EXPECT_TRUE(response->additionalHeaders().empty());
    EXPECT_EQ(operations.calls(), c.calls);
  }
}

TEST(CommandDispatcherTest, VersionNamesTheBuildsVersion) {
  FakeOperations operations;
  EXPECT_EQ(bodyOf(CommandDispatcher(operations).handle({{"command", "VERSION"}})),
            "VERSION:" TAMSEL_VERSION);
}

TEST(CommandDispatcherTest, CloseAndMissingRepliesGiveNoResponse) {
  FakeOperations operations;
  const CommandDispatcher dispatcher(operations);
  EXPECT_EQ(dispatcher.handle({{"command", "close"}}), nullptr);
  EXPECT_EQ(dispatcher.handle({{"command", "CLOSE"}}), nullptr);
  EXPECT_TRUE(operations.calls().empty());

  operations.answersNothing = true;
  EXPECT_EQ(dispatcher.handle({{"command", "GETFS"}, {"Path", "/unreadable"}}), nullptr);
  EXPECT_EQ(dispatcher.handle({{"command", "PRINTERS"}}), nullptr);
}

}  // namespace
}  // namespace tamsel::agent
