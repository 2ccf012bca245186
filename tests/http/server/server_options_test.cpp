/*
 * Checks what a start derives from its options: the server name, the authentication realm and the
 * Basic and Digest account tables, with each parametrized case pairing its options with the four
 * expected getter values and naming its test instance. One further test passes integers where
 * floats are usual and floats where integers are usual, and expects them read as numbers and
 * booleans.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "http/server/server.hpp"

namespace tamsel::http {
namespace {

using Accounts = std::map<std::string, std::string>;

// A nullopt expectation means the getter must be empty after the start, not merely hold an empty
// value.
struct OptionsCase {
  const char* name;
  Options options;
  std::optional<std::string> serverName;
  std::optional<std::string> realm;
  std::optional<Accounts> basic;
  std::optional<Accounts> digest;
};

class ServerOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ServerOptions, DeriveNameRealmAndCredentialsAtStart) {
  const OptionsCase& c = GetParam();
  auto server = Server::create();
  // A copy is taken because GetParam() is const and the port and loopback keys still have to be
  // added.
  Options options = c.options;
  options.emplace("Port", std::int64_t{0});
  options.emplace("BindToLocalhost", true);
  ASSERT_TRUE(server->startWithOptions(options, nullptr));
  EXPECT_EQ(server->serverName(), c.serverName);
  EXPECT_EQ(server->authenticationRealm(), c.realm);
  EXPECT_EQ(server->authenticationBasicAccounts(), c.basic);
  EXPECT_EQ(server->authenticationDigestAccounts(), c.digest);
  server->stop();
}

// No options give the name "WebServer" and no authentication. Basic without a realm takes the
// server name as realm and, with no accounts, an empty table. Basic and Digest each keep accounts
// only in their own table, stored in the encoded forms expected here. "basic" in lower case turns
// authentication off, and an integer ServerName falls back to the default name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerOptions,
    ::testing::Values(
        OptionsCase{"Defaults", {}, "WebServer", std::nullopt, std::nullopt, std::nullopt},
        OptionsCase{"BasicWithoutAccountsOrRealm",
                    {{"AuthenticationMethod", std::string("Basic")}},
                    "WebServer",
                    "WebServer",
                    Accounts{},
                    std::nullopt},
        OptionsCase{"Basic",
                    {{"ServerName", std::string("Tamsel")},
                     {"AuthenticationMethod", std::string("Basic")},
                     {"AuthenticationAccounts", Accounts{{"user", "pass"}}}},
                    "Tamsel",
                    "Tamsel",
                    Accounts{{"user", "dXNlcjpwYXNz"}},
                    std::nullopt},
        OptionsCase{"Digest",
                    {{"AuthenticationMethod", std::string("DigestAccess")},
                     {"AuthenticationRealm", std::string("testrealm@host.com")},
                     {"AuthenticationAccounts", Accounts{{"Mufasa", "Circle Of Life"}}}},
                    "WebServer",
                    "testrealm@host.com",
                    std::nullopt,
                    Accounts{{"Mufasa", "939e7578ed9e3c518a452acee763bce9"}}},
        OptionsCase{"MethodInAnotherLetterCaseLeavesAuthenticationOff",
                    {{"AuthenticationMethod", std::string("basic")},
                     {"AuthenticationAccounts", Accounts{{"user", "pass"}}}},
                    "WebServer",
                    std::nullopt,
                    std::nullopt,
                    std::nullopt},
        OptionsCase{"ValueOfTheWrongKindGivesTheDefault",
                    {{"ServerName", std::int64_t{7}}},
                    "WebServer",
                    std::nullopt,
                    std::nullopt,
                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerOptions, NumbersOfAnyKindReadAsNumericAndBooleanOptions) {
  auto server = Server::create();
  ASSERT_TRUE(server->startWithOptions({{"Port", 0.0},
                                        {"BindToLocalhost", std::int64_t{1}},
                                        {"AutomaticallyMapHEADToGET", 0.0},
                                        {"DispatchQueuePriority", 2.0},
                                        {"MaxHeaderCount", std::int64_t{10}},
                                        {"IdleTimeout", 2.5}},
                                       nullptr));
  EXPECT_EQ(server->serverURL(), "http://localhost:" + std::to_string(server->port()) + "/");
  EXPECT_FALSE(server->shouldAutomaticallyMapHEADToGET());
  EXPECT_EQ(server->dispatchQueuePriority(), 2);
  EXPECT_EQ(server->limits().maxHeaderCount, 10U);
  EXPECT_EQ(server->limits().idleTimeout, std::chrono::milliseconds(2500));
  // Limits that are not given keep the values of a default-constructed ServerLimits.
  EXPECT_EQ(server->limits().maxHeadSize, ServerLimits().maxHeadSize);
  server->stop();
}

}  // namespace
}  // namespace tamsel::http
