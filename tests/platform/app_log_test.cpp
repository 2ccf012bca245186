#include "platform/app_log.hpp"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

// The child process's standard error is what the death test compares.
TEST(AppLogDeathTest, WritesEachMessageAsOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        appLog("Avvio server");
        appLog("two\nlines\r\nhere");
        appLog("100% %s %n");
        appLog("");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^Avvio server\ntwo lines  here\n100% %s %n\n\n$");
}

}  // namespace
}  // namespace tamsel::platform
