/*
 * Gives servers the engine's own Connection as their default connection factory.
 */
#include "http/connection/default_connection_factory.hpp"

#include "http/connection/connection.hpp"

namespace tamsel::http {

ConnectionFactory defaultConnectionFactory() {
  return connectionClass<Connection>();
}

}  // namespace tamsel::http
