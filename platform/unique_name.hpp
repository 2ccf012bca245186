#pragma once

#include <string>

namespace tamsel::platform {

/// A new random name in the form of a version-4 UUID ("1B4E28BA-2FA1-41D2-883F-0016D3CCA427"),
/// from the kernel's random source; names that must not collide (temporary files, the Digest
/// nonce) all come from here. Aborts when the system has no randomness to give.
std::string uniqueName();

}  // namespace tamsel::platform
