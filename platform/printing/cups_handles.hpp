#pragma once

#include <cups/cups.h>

#include <memory>

namespace tamsel::platform {

struct CupsHttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
/// A connection to a CUPS scheduler, closed when it goes out of scope.
using CupsConnection = std::unique_ptr<http_t, CupsHttpCloser>;

struct IppDeleter {
  void operator()(ipp_t* message) const { ippDelete(message); }
};
/// An IPP request or response, deleted when it goes out of scope.
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;

}  // namespace tamsel::platform
