#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/desktop/app_delegate.hpp"
#include "tests/support/raw_client.hpp"

namespace tamsel::test {

/// The widget test classes of this program, by name; each registers itself with
/// TAMSEL_DESKTOP_TEST and runs under QTest when main is given its name (all when none).
std::map<std::string, std::function<QObject*()>>& desktopTests();

struct DesktopTestRegistration {
  DesktopTestRegistration(const char* name, std::function<QObject*()> make) {
    desktopTests().emplace(name, std::move(make));
  }
};

#define TAMSEL_DESKTOP_TEST(Class) \
  static const ::tamsel::test::DesktopTestRegistration registration##Class(#Class, [] { \
    return static_cast<QObject*>(new Class); \
  })

/// The desktop agent launched as at login, on `port`, with its configuration under
/// `configHome`, on a desktop with a tray unless told otherwise.
std::unique_ptr<shell::AppDelegate> launchDesktop(
    std::uint16_t port, const std::filesystem::path& configHome,
    std::chrono::milliseconds hideDelay = std::chrono::seconds(2), bool trayAvailable = true);

/// The reply to "command=ECHO" posted to 127.0.0.1:port, from a page of `origin` when one is
/// given: the body for a 200, else the status line; empty when nothing answered.
std::string echo(std::uint16_t port, const std::string& origin = {});

}  // namespace tamsel::test
