// The one translation unit that compiles Asio (the build defines ASIO_SEPARATE_COMPILATION, so
// every other file includes only the Asio headers and links against the code compiled here).
#include <asio/impl/src.hpp>
