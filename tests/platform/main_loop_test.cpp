/*
 * Checks MainLoop's ordering: posted tasks run in posting order, a timer runs once it is due, a
 * cancelled timer never runs, and stop ends run while leaving the loop usable. runUntil drives the
 * loop in 10 ms slices.
 */
#include "platform/main_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

/// Runs the loop's ready tasks, and waits for timers, until `done` or the deadline.
template <class Predicate>
void runUntil(MainLoop& loop, Predicate done, std::chrono::milliseconds deadline = 5s) {
  // The deadline bounds a condition that never comes true to 5 s instead of hanging the test.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done() && std::chrono::steady_clock::now() < end) {
    loop.runOneFor(10ms);
  }
}

TEST(MainLoop, RunsTasksInTheOrderPostedAndTimersWhenDue) {
  auto loop = MainLoop::create();
  std::vector<std::string> ran;
  // Posted first but expected last, because it waits 20 ms while the plain posts are ready at
  // once.
  loop->postAfter(20ms, [&] { ran.push_back("timer"); });
  loop->post([&] { ran.push_back("first"); });
  loop->post([&] { ran.push_back("second"); });
  runUntil(*loop, [&] { return ran.size() == 3; });
  EXPECT_THAT(ran, ElementsAre("first", "second", "timer"));
  // With every task run, a zero wait finds nothing to do and reports false.
  EXPECT_FALSE(loop->runOneFor(0ms));
}

TEST(MainLoop, CancelledTimerNeverRunsEvenWhenAlreadyDue) {
  auto loop = MainLoop::create();
  bool timerRan = false;
  bool later = false;
  // Due at once, but cancelled before the loop gets to it.
  loop->postAfter(0ms, [&] { timerRan = true; })->cancel();
  // The later timer gives runUntil something to wait for, so the cancelled timer had its chance to
  // run.
  loop->postAfter(30ms, [&] { later = true; });
  runUntil(*loop, [&] { return later; });
  EXPECT_TRUE(later);
  EXPECT_FALSE(timerRan);
}

TEST(MainLoop, StopEndsRunAndTheLoopCanRunAgain) {
  auto loop = MainLoop::create();
  int runs = 0;
  // Calling stop from inside a task ends run once that task returns.
  loop->post([&] {
    ++runs;
    loop->stop();
  });
  loop->run();
  loop->post([&] {
    ++runs;
    loop->stop();
  });
  loop->run();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace tamsel::platform
