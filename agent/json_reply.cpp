/*
 * Wraps every structured command's outcome in one JSON object, with Code the string "0" or "1" and
 * the data moved in unchanged.
 */
#include "agent/json_reply.hpp"

#include "http/responses/data_response.hpp"

namespace tamsel::agent {

std::shared_ptr<http::Response> jsonReply(bool success, const std::string& message,
                                          nlohmann::json data) {
  return http::DataResponse::responseWithJSONObject(
      nlohmann::json{{"Code", success ? "0" : "1"}, {"Msg", message}, {"Data", std::move(data)}});
}

}  // namespace tamsel::agent
