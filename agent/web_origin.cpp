#include "agent/web_origin.hpp"

#include <charconv>

#include "http/support/ascii.hpp"

namespace tamsel::agent {
namespace {

// The first character must be a letter; later ones may also be digits, '+', '-' or '.'.
bool isSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const bool digit = c >= '0' && c <= '9';
  return letter || (!first && (digit || c == '+' || c == '-' || c == '.'));
}

/// A registered name or an IPv4 address: letters, digits, '-', '.', '_' and '~'.
bool isNameHost(std::string_view host) {
  if (host.empty()) {
    return false;
  }
  for (const char c : host) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '.' && c != '_' && c != '~') {
      return false;
    }
  }
  return true;
}

/// "[...]" holding hexadecimal digits, ':' and '.' only.
bool isBracketedAddress(std::string_view host) {
  // The size check rejects "[]" with nothing inside.
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') {
    return false;
  }
  for (const char c : host.substr(1, host.size() - 2)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> canonicalOrigin(std::string_view text) {
  if (text.ends_with('/')) {
    text.remove_suffix(1);
  }
  const auto separator = text.find("://");
  // A separator at position zero means an empty scheme, as in "://host".
  if (separator == std::string_view::npos || separator == 0) {
    return std::nullopt;
  }
  const std::string scheme = http::toLowerAscii(std::string(text.substr(0, separator)));
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (!isSchemeCharacter(scheme[i], i == 0)) {
      return std::nullopt;
    }
  }
  const std::string_view authority = text.substr(separator + 3);
  // The port follows the last ':' that is not inside an IPv6 address's brackets.
  const auto closing = authority.rfind(']');
  // Example: in "[::1]:8080" the last ':' comes after ']', so "8080" is the port; in "[::1]" it
  // lies inside the brackets, so there is none.
  const auto colon = authority.rfind(':');
  const bool hasPort =
      colon != std::string_view::npos && (closing == std::string_view::npos || colon > closing);
  const std::string host =
      http::toLowerAscii(std::string(authority.substr(0, hasPort ? colon : authority.size())));
  // Anything with '@', '/', '?' or '#' fails both checks, which rejects user information, paths
  // and queries.
  if (!isNameHost(host) && !isBracketedAddress(host)) {
    return std::nullopt;
  }
  std::string result = scheme + "://" + host;
  if (hasPort) {
    const std::string_view digits = authority.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || digits.size() > 5 || error != std::errc() ||
        end != digits.data() + digits.size() || port > 65535) {
      return std::nullopt;
    }
    const bool defaultPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    if (!defaultPort) {
      result += ":" + std::to_string(port);
    }
  }
  return result;
}

std::string printableExcerpt(std::string_view text, std::size_t limit) {
  // The cut is judged on the original length: 250 bytes give 200 bytes plus "...", 203 in all.
  const bool cut = text.size() > limit;
  std::string result(text.substr(0, limit));
  for (char& c : result) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
      c = '?';
    }
  }
  return cut ? result + "..." : result;
}

}  // namespace tamsel::agent
