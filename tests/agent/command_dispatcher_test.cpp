/*
 * Tests CommandDispatcher, which picks an operation from the "command" field, matching its ASCII
 * letters in any case, and passes the reply to a completion callback. FakeOperations records each
 * call under a mutex and answers with the call's own name, while HeldOperations blocks each
 * operation until released so the pool can be filled on purpose. Dispatch gives each dispatcher a
 * BlockingPool of its own and turns the callback into a future, waiting at most 20 seconds for it.
 * The tests cover the command table, VERSION, the record reported for each PRINT, commands with no
 * response, busy replies from a full pool and behaviour after the pool is abandoned.
 */
#include "agent/command_dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "http/responses/data_response.hpp"
#include "platform/resources.hpp"

namespace tamsel::agent {
namespace {

// Shows an absent field as "(none)", so the recorded call tells a missing field apart from an
// empty one.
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
    // The call text holds both optional fields in order, so a case can check that PrintParam and
    // PrintFile reached print unchanged.
    return answer("print " + show(printParam) + " " + show(printFile));
  }
  std::shared_ptr<http::Response> printFile(
      const std::optional<std::string>& printParam, const std::string& path,
      const std::optional<std::string>& documentName) override {
    return answer("printFile " + show(printParam) + " " + path + " " + show(documentName));
  }
  std::shared_ptr<http::Response> getFS(const std::optional<std::string>& path) override {
    return answer("getFS " + show(path));
  }
  std::shared_ptr<http::Response> printerInfo() override { return answer("printerInfo"); }
  std::shared_ptr<http::Response> jobStatus(const std::optional<std::string>& jobId) override {
    return answer("jobStatus " + show(jobId));
  }
  std::shared_ptr<http::Response> cancelJob(const std::optional<std::string>& jobId) override {
    return answer("cancelJob " + show(jobId));
  }

  // Locked because the dispatcher may call it from a pool thread while the test reads printsEnded.
  void printEnded(const PrintJobRecord& record) override {
    std::lock_guard lock(mutex_);
    printsEnded_.push_back(record);
  }

  // Returns a copy made under the lock, so the test reads a consistent snapshot even while pool
  // threads may still append.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<PrintJobRecord> printsEnded() const {
    std::lock_guard lock(mutex_);
    return printsEnded_;
  }
  // When true, every operation still records its call but returns nullptr, modelling an operation
  // that produces no reply.
  bool answersNothing = false;

 private:
  // The call is recorded before the reply is chosen, so calls() lists an operation even when it
  // answers nothing.
  std::shared_ptr<http::Response> answer(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return answersNothing ? nullptr : http::DataResponse::responseWithText(call);
  }

  // Mutable so the const accessors can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<PrintJobRecord> printsEnded_;
};

// The replies checked here are expected to be DataResponse; static_pointer_cast does no type
// check.
std::string bodyOf(const std::shared_ptr<http::Response>& response) {
  return std::static_pointer_cast<http::DataResponse>(response)->data();
}

/// Dispatches through a pool of its own and waits (boundedly) for the one reply.
class Dispatch {
 public:
  // pool_ is declared before dispatcher_, so it is built first and the dispatcher receives an
  // already constructed pool; default Limits apply unless a test passes its own.
  explicit Dispatch(std::shared_ptr<CommandOperations> operations,
                    platform::BlockingPool::Limits limits = {})
      : pool_(std::make_shared<platform::BlockingPool>(limits)),
        dispatcher_(std::move(operations), pool_) {}

  /// Starts the command; its reply arrives in the returned future.
  std::future<std::shared_ptr<http::Response>> start(http::QueryMap fields) const {
    // The promise lives in a shared_ptr because the callback must be copyable and may run on a
    // pool thread after start returns; if the callback is destroyed without being called, the
    // promise is destroyed unset and the future reports a broken promise, which the abandon test
    // relies on.
    auto promise = std::make_shared<std::promise<std::shared_ptr<http::Response>>>();
    auto reply = promise->get_future();
    // The fields are built straight from a QueryMap, with no HTTP request behind them, which is
    // why the print record test sees an empty site.
    dispatcher_.handle(std::make_shared<const CommandFields>(std::move(fields)),
                       [promise](std::shared_ptr<http::Response> response) {
                         promise->set_value(std::move(response));
                       });
    return reply;
  }

  // Synchronous form used by most tests: a timeout fails the expectation, but get() still waits
  // for a reply that never comes.
  std::shared_ptr<http::Response> operator()(http::QueryMap fields) const {
    auto reply = start(std::move(fields));
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return reply.get();
  }

  // Lets a test abandon the pool behind the dispatcher.
  platform::BlockingPool& pool() { return *pool_; }

 private:
  std::shared_ptr<platform::BlockingPool> pool_;
  CommandDispatcher dispatcher_;
};

// One command case: the fields sent, the expected reply body, and the operation calls expected in
// order, empty when the dispatcher answers by itself.
struct DispatchCase {
  http::QueryMap fields;
  std::string body;
  std::vector<std::string> calls;
};

TEST(CommandDispatcherTest, AnswersEachCommandWithText) {
  const std::string version = "VERSION:" + platform::bundleVersion();
  // ECHO and VERSION are answered without any operation; parameter names such as "Path" and
  // "JobId" must match exactly, so lower-case spellings arrive as (none); a missing, empty,
  // unknown or space-prefixed command, or a misspelt field name, gets "Comando non supportato" as
  // a normal 200 reply.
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
      {{{"command", "PrinterInfo"}}, "printerInfo", {"printerInfo"}},
      {{{"command", "jobstatus"}, {"JobId", "12"}}, "jobStatus 12", {"jobStatus 12"}},
      {{{"command", "JOBSTATUS"}, {"jobid", "12"}}, "jobStatus (none)", {"jobStatus (none)"}},
      {{{"command", "Cancel"}, {"JobId", "7"}}, "cancelJob 7", {"cancelJob 7"}},
      {{}, "Comando non supportato", {}},
      {{{"command", ""}}, "Comando non supportato", {}},
      {{{"command", "DELETE"}}, "Comando non supportato", {}},
      {{{"command", " ECHO"}}, "Comando non supportato", {}},
      {{{"Command", "ECHO"}}, "Comando non supportato", {}},  // the field name is exact
      // Only ASCII letters fold: a dotless i does not turn into "I".
      {{{"command", "pr\xc4\xb1nt"}}, "Comando non supportato", {}},
  };
  // A fresh operations object and pool per case, so calls() holds only that case's calls.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto operations = std::make_shared<FakeOperations>();
    const Dispatch dispatch(operations);
    const auto response = dispatch(c.fields);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->statusCode(), 200);
    EXPECT_EQ(response->contentType(), "text/plain; charset=utf-8");
    EXPECT_EQ(bodyOf(response), c.body);
    // Normal replies carry no extra headers, unlike the busy replies, which add Retry-After.
    EXPECT_TRUE(response->additionalHeaders().empty());
    EXPECT_EQ(operations->calls(), c.calls);
  }
}

TEST(CommandDispatcherTest, VersionNamesTheBuildsVersion) {
  const Dispatch dispatch(std::make_shared<FakeOperations>());
  // The reply must equal "VERSION:" joined to the compile-time TAMSEL_VERSION literal, while the
  // table above compares with platform::bundleVersion().
  EXPECT_EQ(bodyOf(dispatch({{"command", "VERSION"}})), "VERSION:" TAMSEL_VERSION);
}

TEST(CommandDispatcherTest, EveryPrintIsReportedOnceItsReplyIsMade) {
  const auto operations = std::make_shared<FakeOperations>();
  const Dispatch dispatch(operations);
  // A settings line with quoted and unquoted values; the record keeps the printer name without its
  // quotes and the copy count as the number 3.
  const std::string line = "PrinterName=\"Office\" Port=USB /no_prn_dlg Copies=3 Pages=all "
                           "Collate=true Tray=-1 Duplex=1 /keep_file";
  dispatch({{"command", "PRINT"}, {"PrintParam", line}, {"PrintFile", "JVBER"}});
  // The ECHO that follows must add no record: only the PRINT is reported.
  dispatch({{"command", "ECHO"}});
  const std::vector<PrintJobRecord> ended = operations->printsEnded();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].printer, "Office");
  EXPECT_EQ(ended[0].copies, 3);
  EXPECT_EQ(ended[0].site, "");  // fields given without a request name no page
  // The fake's reply has no "PRINT:" prefix, and the outcome here is that whole reply body.
  EXPECT_EQ(ended[0].outcome, "print " + line + " JVBER");
}

TEST(PrintJobRecordTest, TellsWhatTheReplyToldThePage) {
  const auto queued = http::DataResponse::responseWithText("PRINT:OK");
  // printJobRecord takes the site, the settings line and the reply: "PRINT:OK" gives the outcome
  // "OK".
  const PrintJobRecord record = printJobRecord("https://shop.example", std::nullopt, queued.get());
  EXPECT_EQ(record.site, "https://shop.example");
  EXPECT_EQ(record.outcome, "OK");
  EXPECT_EQ(record.printer, "");  // no settings line: no printer
  // A null reply gives the outcome "no reply", whatever the settings line holds.
  EXPECT_EQ(printJobRecord("", "unreadable", nullptr).outcome, "no reply");
}

TEST(CommandDispatcherTest, CloseAndMissingRepliesGiveNoResponse) {
  const auto operations = std::make_shared<FakeOperations>();
  const Dispatch dispatch(operations);
  // CLOSE, in either case, gives no response and never reaches the operations.
  EXPECT_EQ(dispatch({{"command", "close"}}), nullptr);
  EXPECT_EQ(dispatch({{"command", "CLOSE"}}), nullptr);
  EXPECT_TRUE(operations->calls().empty());

  // Set only after the earlier dispatches have returned; from here each operation returns nullptr,
  // and the dispatcher passes that on as no response.
  operations->answersNothing = true;
  EXPECT_EQ(dispatch({{"command", "GETFS"}, {"Path", "/unreadable"}}), nullptr);
  EXPECT_EQ(dispatch({{"command", "PRINTERS"}}), nullptr);
}

/// Operations whose blocking commands wait until released, as a hung print service would.
class HeldOperations : public CommandOperations {
 public:
  std::shared_ptr<http::Response> printerList() override { return hold("PRINTERS:held"); }
  std::shared_ptr<http::Response> print(const std::optional<std::string>&,
                                        const std::optional<std::string>&) override {
    return hold("PRINT:held");
  }
  std::shared_ptr<http::Response> printFile(const std::optional<std::string>&, const std::string&,
                                            const std::optional<std::string>&) override {
    return hold("PRINT:held");
  }
  std::shared_ptr<http::Response> getFS(const std::optional<std::string>&) override {
    return hold("{}");
  }
  std::shared_ptr<http::Response> printerInfo() override { return hold("{}"); }
  std::shared_ptr<http::Response> jobStatus(const std::optional<std::string>&) override {
    return hold("{}");
  }
  std::shared_ptr<http::Response> cancelJob(const std::optional<std::string>&) override {
    return hold("{}");
  }

  /// Waits until `count` commands are held.
  bool waitUntilHolding(std::size_t count) {
    // Returns false after 20 seconds without a match; the predicate is an exact count, so passing
    // the count also gives false.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return holding_ == count; });
  }
  // Sets the flag under the lock and wakes every waiter; the flag stays set, so operations that
  // start later return at once.
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Counts itself and notifies before waiting, so waitUntilHolding sees it; the wait is bounded at
  // 20 seconds, after which it answers anyway, so a broken test cannot hang forever.
  std::shared_ptr<http::Response> hold(const std::string& reply) {
    std::unique_lock lock(mutex_);
    ++holding_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });
    return http::DataResponse::responseWithText(reply);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t holding_ = 0;
  bool released_ = false;
};

TEST(CommandDispatcherTest, AFullPoolAnswersBusyAtOnceAndQuickCommandsStillRun) {
  const auto operations = std::make_shared<HeldOperations>();
  // Two threads busy, two commands waiting: the pool is full.
  Dispatch dispatch(operations, {2, 2});
  std::vector<std::future<std::shared_ptr<http::Response>>> held;
  held.push_back(dispatch.start({{"command", "PRINTERS"}}));
  held.push_back(dispatch.start({{"command", "PRINT"}}));
  // Waits until both threads are inside operations, so the next two starts have to wait in the
  // queue and fill it.
  ASSERT_TRUE(operations->waitUntilHolding(2));
  held.push_back(dispatch.start({{"command", "GETFS"}}));
  held.push_back(dispatch.start({{"command", "PRINTERS"}}));

  struct BusyCase {
    const char* command;
    int status;
    const char* body;
  };
  // With the pool full, PRINT answers 200 with its busy text after "PRINT:" and no Retry-After,
  // while every other pool command answers 503 with Retry-After; none of them wait for a thread.
  for (const BusyCase& c : {BusyCase{"PRINT", 200, "PRINT:The agent is busy; try again"},
                            BusyCase{"printers", 503, "The agent is busy; try again"},
                            BusyCase{"GETFS", 503, "The agent is busy; try again"},
                            BusyCase{"PRINTERINFO", 503, "The agent is busy; try again"},
                            BusyCase{"JOBSTATUS", 503, "The agent is busy; try again"},
                            BusyCase{"CANCEL", 503, "The agent is busy; try again"}}) {
    SCOPED_TRACE(c.command);
    const auto response = dispatch({{"command", c.command}});
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->statusCode(), c.status);
    EXPECT_EQ(bodyOf(response), c.body);
    EXPECT_EQ(response->additionalHeaders().count("Retry-After"), c.status == 503 ? 1u : 0u);
  }
  // ECHO needs no pool thread, so it still answers while the pool is full.
  EXPECT_EQ(bodyOf(dispatch({{"command", "ECHO"}})), "ECHO:OK");

  operations->release();
  // After release, both running and both queued commands finish, each with its own operation's
  // reply; GETFS gives "{}".
  const std::vector<std::string> expected = {"PRINTERS:held", "PRINT:held", "{}", "PRINTERS:held"};
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(held[i].wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(bodyOf(held[i].get()), expected[i]);
  }
}

TEST(CommandDispatcherTest, AnAbandonedPoolDropsResultsAndRefusesNewCommands) {
  const auto operations = std::make_shared<HeldOperations>();
  // One thread and one waiting place: the PRINT occupies the thread and the PRINTERS fills the
  // queue.
  Dispatch dispatch(operations, {1, 1});
  auto running = dispatch.start({{"command", "PRINT"}});
  ASSERT_TRUE(operations->waitUntilHolding(1));
  auto queued = dispatch.start({{"command", "PRINTERS"}});
  // Abandoning while one command runs and one is queued.
  dispatch.pool().abandon();
  // The queued command is dropped with its completion: its promise is broken at once.
  ASSERT_EQ(queued.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_THROW(queued.get(), std::future_error);
  // After abandon, a new PRINT gets the busy reply at once instead of being queued.
  EXPECT_EQ(bodyOf(dispatch({{"command", "PRINT"}})), "PRINT:The agent is busy; try again");

  operations->release();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The running command finishes once released, but its result is dropped: the callback is never
  // called, so its promise breaks as well.
  EXPECT_THROW(running.get(), std::future_error);
}

}  // namespace
}  // namespace tamsel::agent
