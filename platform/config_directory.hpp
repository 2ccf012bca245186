#pragma once

#include <string>

namespace tamsel::platform {

/// The user's configuration directory: $XDG_CONFIG_HOME when it is an absolute path, else
/// ~/.config ($HOME, or the password database when HOME is unset). Nothing is created.
std::string configHome();

}  // namespace tamsel::platform
