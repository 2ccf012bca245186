#pragma once

#include "http/server/handler.hpp"

namespace tamsel::agent {

/// Where the agent serves its page-side client, tamsel.js.
inline constexpr const char* kClientScriptPath = "/tamsel.js";

/// The route of kClientScriptPath: the client as a JavaScript module, so that pages can import
/// it from the agent. The script is read from the resources now; without it the route yields
/// no response (answered 500).
http::ProcessBlock clientScriptRoute();

}  // namespace tamsel::agent
