#pragma once

#include "http/server/server.hpp"

namespace tamsel::http {

/// The factory of the engine's own Connection: what a server uses when the "ConnectionClass"
/// option names none. Kept apart from connection.hpp, so that the server can name it without
/// knowing the connection's class.
ConnectionFactory defaultConnectionFactory();

}  // namespace tamsel::http
