/*
 * Tests how the default-route interface is chosen from text in the /proc/net/route column layout,
 * and that primaryInterface names an interface this machine really has.
 */
#include "platform/network_interfaces.hpp"

#include <gtest/gtest.h>
#include <net/if.h>

#include <sstream>

namespace tamsel::platform {
namespace {

// Header line that the parser must skip; each case's rows are appended after it.
constexpr const char* kTitles =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultRouteInterface, PicksTheUpDefaultRouteWithTheLowestMetric) {
  struct Case {
    const char* what;
    std::string rows;
    std::optional<std::string> expected;
  };
  // A default route here has destination and mask both 00000000. Among up routes the lowest Metric
  // wins, and the first listed wins a tie. Flags 0002 lacks the up bit that 0003 has, and a
  // nonzero mask disqualifies the route. Rows with too few fields or non-hex flags are skipped
  // without stopping the scan, so eth2 is still found.
  const Case cases[] = {
      {"one default route",
       "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      {"lowest metric wins",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth1"},
      {"first of equal metrics",
       "a0\t00000000\t01000000\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "b0\t00000000\t01000000\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
       "a0"},
      {"route that is down", "eth0\t00000000\t0100A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       std::nullopt},
      {"no default route", "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       std::nullopt},
      {"default destination with a narrower mask",
       "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n", std::nullopt},
      {"malformed rows",
       "garbage\n\neth9\t00000000\n"
       "eth0\t00000000\t0100A8C0\tzz\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth2\t00000000\t0100A8C0\t0003\t0\t0\t5\t00000000\t0\t0\t0\n",
       "eth2"},
      {"empty table", "", std::nullopt},
  };
  for (const Case& c : cases) {
    std::istringstream table(kTitles + c.rows);
    EXPECT_EQ(defaultRouteInterface(table), c.expected) << c.what;
  }
  // Input without even a header line also yields nullopt.
  std::istringstream nothing("");
  EXPECT_EQ(defaultRouteInterface(nothing), std::nullopt);
}

TEST(PrimaryInterface, NamesAnInterfaceOfThisMachine) {
  const std::string name = primaryInterface();
  // if_nametoindex returns 0 for an unknown name, so a nonzero index proves the name exists.
  EXPECT_NE(if_nametoindex(name.c_str()), 0u) << name;
}

}  // namespace
}  // namespace tamsel::platform
