#pragma once

#include <string_view>

#include "platform/file_descriptor.hpp"

namespace tamsel::platform {

/// Opens `relative` (names separated by "/", a leading "/" ignored; empty names the directory
/// itself) beneath the open directory `directory` with the open(2) `flags`, so that no step of
/// the way leaves the directory: ".." is refused, and so is a symbolic link anywhere on the way,
/// the last name included. Even while another process swaps a directory for a symbolic link, what
/// is opened was reached inside the tree. Uses openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) and,
/// on a kernel without it, openBeneathByWalk. Not open (errno set) on failure; ELOOP or EXDEV for
/// a link or an escape.
FileDescriptor openBeneath(int directory, std::string_view relative, int flags);

/// The same, one name at a time with openat(O_NOFOLLOW), for kernels older than openat2.
FileDescriptor openBeneathByWalk(int directory, std::string_view relative, int flags);

}  // namespace tamsel::platform
