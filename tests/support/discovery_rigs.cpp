/*
 * Test helpers for the private avahi and NAT-PMP rigs. Each rig is found through an environment
 * variable naming its directory, and is judged present when the files it leaves there exist. The
 * avahi side runs avahi-browse and parses its parsable output into Record values, and starts or
 * stops the daemon through the rig script. The NAT-PMP side builds nsenter commands from the
 * namespace pid files and reads the gateway's lease file.
 */
#include "tests/support/discovery_rigs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tamsel::test {
namespace {

std::string environment(const char* name) {
  // An unset variable reads as an empty string, so callers test empty() rather than null.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream stream(text);
  while (std::getline(stream, field, separator)) {
    fields.push_back(field);
  }
  return fields;
}

/// avahi-browse -p writes a name's dots, semicolons, backslashes and non-ASCII bytes as
/// "\DDD" (decimal) and other punctuation as "\C".
std::string unescape(const std::string& text) {
  // Three digits after a backslash are read as a decimal byte, so "My\032Printer" becomes "My
  // Printer". Any other escaped character is kept without its backslash, so "\." gives ".". A lone
  // backslash at the very end is kept as it is.
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      plain += text[i];
    } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      // stoi reads exactly the three characters after the backslash, and the loop then skips past
      // them.
      plain += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
      i += 3;
    } else {
      plain += text[++i];
    }
  }
  return plain;
}

bool rigScript(const std::string& script, const std::string& command, const std::string& dir) {
  // Runs the script from the source tree through bash with the command and rig directory as
  // arguments. It succeeds only on exit code 0 within 60 seconds.
  return runCommand({"bash", std::string(TAMSEL_SOURCE_DIR) + "/scripts/" + script, command, dir},
                    std::chrono::seconds(60))
             .exitCode == 0;
}

}  // namespace

bool runningInCI() {
  // Only the exact value "true" counts; "1" or "TRUE" do not.
  return environment("CI") == "true";
}

// The lock file lives in the rig directory, so every test process sharing that rig contends for
// the same lock.
AvahiRig::Lock::Lock() : FileLock(environment("TAMSEL_AVAHI_RIG") + "/tests.lock") {}

std::optional<std::string> AvahiRig::unavailableReason() {
  const std::string rig = environment("TAMSEL_AVAHI_RIG");
  // Both variables are needed: the rig directory for the files and the bus address for
  // avahi-browse to reach the private daemon.
  if (rig.empty() || environment("DBUS_SYSTEM_BUS_ADDRESS").empty()) {
    return "no private avahi-daemon: TAMSEL_AVAHI_RIG and DBUS_SYSTEM_BUS_ADDRESS are not set "
           "(scripts/test.sh starts it with scripts/avahi-rig.sh)";
  }
  if (!exists(rig + "/bus")) {
    return "the private avahi-daemon's bus " + rig + "/bus is gone";
  }
  return std::nullopt;
}

std::vector<AvahiRig::Record> AvahiRig::browse(const std::string& type) {
  // --terminate makes avahi-browse exit after dumping what it knows, and --resolve adds the "="
  // lines that carry address and port.
  const CommandResult result =
      runCommand({"avahi-browse", "--resolve", "--parsable", "--terminate", "--no-db-lookup", type},
                 std::chrono::seconds(30));
  std::vector<Record> records;
  for (const std::string& line : split(result.standardOutput, '\n')) {
    const std::vector<std::string> fields = split(line, ';');
    // A record without TXT ends with an empty field, which the split leaves out.
    if (fields.size() < 9 || fields[0] != "=") {
      continue;
    }
    records.push_back({fields[1], fields[2], unescape(fields[3]), fields[4], fields[5], fields[6],
                       fields[7], std::stoi(fields[8]), fields.size() > 9 ? fields[9] : ""});
  }
  return records;
}

bool AvahiRig::stopDaemon() {
  return rigScript("avahi-rig.sh", "stop-daemon", environment("TAMSEL_AVAHI_RIG"));
}

bool AvahiRig::startDaemon() {
  return rigScript("avahi-rig.sh", "start-daemon", environment("TAMSEL_AVAHI_RIG"));
}

std::optional<std::string> NatPmpRig::unavailableReason() {
  const std::string rig = environment("TAMSEL_NATPMP_RIG");
  if (rig.empty()) {
    return "no NAT-PMP gateway: TAMSEL_NATPMP_RIG is not set (scripts/test.sh starts it with "
           "scripts/natpmp-rig.sh)";
  }
  // Both namespaces' pid files must be present; either one missing means the rig was torn down.
  if (!exists(rig + "/gateway.pid") || !exists(rig + "/lan.pid")) {
    return "the NAT-PMP gateway's namespaces in " + rig + " are gone";
  }
  return std::nullopt;
}

std::vector<std::string> NatPmpRig::inNamespace(const std::string& name,
                                                std::vector<std::string> argv) {
  // The pid is the first whitespace-separated token of "<rig>/<name>.pid".
  std::ifstream pidFile(environment("TAMSEL_NATPMP_RIG") + "/" + name + ".pid");
  std::string pid;
  pidFile >> pid;
  // --net enters only the target process's network namespace, so argv keeps the test's own
  // filesystem and user.
  std::vector<std::string> command{"/usr/bin/nsenter", "--target", pid, "--net", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::vector<std::string> NatPmpRig::leases() {
  std::ifstream file(environment("TAMSEL_NATPMP_RIG") + "/leases");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    // Blank lines, such as a trailing newline, are skipped so each entry is one lease.
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace tamsel::test
