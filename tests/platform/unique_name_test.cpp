/*
 * Tests that uniqueName gives upper-case version-4 UUID text, with version digit 4 and variant
 * digit 8, 9, A or B, and that 1000 calls give no repeat.
 */
#include "platform/unique_name.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace tamsel::platform {
namespace {

TEST(UniqueName, LooksLikeARandomUuidAndDoesNotRepeat) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = uniqueName();
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
}

}  // namespace
}  // namespace tamsel::platform
