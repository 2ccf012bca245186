#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "http/responses/response.hpp"

namespace tamsel::agent {

/// The JSON reply of the agent's structured commands: {"Code": "0" on success or "1", "Msg":
/// "" or what went wrong, "Data": the command's data}; "Code" is a one-character string.
std::shared_ptr<http::Response> jsonReply(bool success, const std::string& message,
                                          nlohmann::json data);

}  // namespace tamsel::agent
