/*
 * Serves the page-side client script from the resources, read once when the route is built and
 * kept in its closure.
 */
#include "agent/client_script.hpp"

#include <optional>
#include <string>

#include "http/responses/data_response.hpp"
#include "platform/resources.hpp"

namespace tamsel::agent {

http::ProcessBlock clientScriptRoute() {
  return [script = platform::readResource("tamsel", "js")](
             std::shared_ptr<http::Request>) -> std::shared_ptr<http::Response> {
    if (!script) {
      return nullptr;
    }
    return http::DataResponse::responseWithData(*script, "text/javascript; charset=utf-8");
  };
}

}  // namespace tamsel::agent
