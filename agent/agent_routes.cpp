#include "agent/agent_routes.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "agent/client_script.hpp"
#include "agent/command_dispatcher.hpp"
#include "agent/command_request.hpp"
#include "http/requests/request.hpp"
#include "http/responses/data_response.hpp"
#include "http/support/ascii.hpp"
#include "platform/charset.hpp"
#include "platform/log.hpp"
#include "platform/resources.hpp"

namespace tamsel::agent {
namespace {

constexpr const char* kFixedTestPage =
    "<html><body><p>Test Tamsel. Pagina di prova: index.html</p></body></html>";

/// The test page resource as UTF-8 text; nullopt when it is missing, unreadable or not
/// UTF-8.
std::optional<std::string> readTestPage() {
  const std::optional<std::string> bytes = platform::readResource("index", "html");
  return bytes ? platform::Charset::utf8().decode(*bytes) : std::nullopt;
}

/// `page` is the test page as read when the routes were registered.
std::shared_ptr<http::Response> testPage(const http::Request& request,
                                         const std::optional<std::string>& page) {
  const std::string path = http::toLowerAscii(request.path());
  if (path == "/index.html" || path == "/") {
    // No page when the resource could not be read: the server answers 500.
    return http::DataResponse::responseWithHTML(page);
  }
  return http::DataResponse::responseWithHTML(std::string(kFixedTestPage));
}

/// Tells a page whether the agent runs, and which version it is.
std::shared_ptr<http::Response> statusProbe(const http::Request& request) {
  const auto command = request.query().find("command");
  nlohmann::json reply;
  if (command != request.query().end() && command->second == "ServerStatus") {
    reply = {{"Code", "0"},
             {"Msg", ""},
             {"Data", {{"Status", "running"}, {"Version", platform::bundleVersion()}}}};
  } else {
    reply = {{"Code", "1"}, {"Msg", "Comando non supportato"}, {"Data", ""}};
  }
  return http::DataResponse::responseWithJSONObject(reply);
}

/// A route that answers at once, in the shape the gate wraps.
http::AsyncProcessBlock answeringAtOnce(http::ProcessBlock process) {
  return [process = std::move(process)](std::shared_ptr<http::Request> request,
                                        http::CompletionBlock completion) {
    completion(process(std::move(request)));
  };
}

}  // namespace

void registerAgentRoutes(http::Server& server, std::shared_ptr<CommandOperations> operations,
                         std::shared_ptr<platform::BlockingPool> blockingPool,
                         const AccessGate& gate) {
  // The page is an installed resource: read once per server rather than once per request.
  server.addDefaultHandlerForMethodAsyncProcessBlock(
      "GET", http::requestClass<http::Request>(),
      gate.guard(answeringAtOnce([page = readTestPage()](std::shared_ptr<http::Request> request) {
        return testPage(*request, page);
      })));
  server.addHandlerForMethodAsyncProcessBlock(
      "GET", kAgentPath, http::requestClass<http::Request>(),
      gate.guard(answeringAtOnce(
          [](std::shared_ptr<http::Request> request) { return statusProbe(*request); })));
  server.addHandlerForMethodAsyncProcessBlock("GET", kClientScriptPath,
                                              http::requestClass<http::Request>(),
                                              gate.guard(answeringAtOnce(clientScriptRoute())));
  auto dispatcher =
      std::make_shared<const CommandDispatcher>(std::move(operations), std::move(blockingPool));
  server.addHandlerForMethodAsyncProcessBlock(
      "POST", kAgentPath, commandRequestClass(),
      gate.guard([dispatcher = std::move(dispatcher)](std::shared_ptr<http::Request> request,
                                                      http::CompletionBlock completion) {
        // The fields keep their request, and so any uploaded document, for as long as the
        // command runs.
        dispatcher->handle(std::make_shared<const CommandFields>(std::move(request)),
                           std::move(completion));
      }));
  gate.install(server, kAgentPath);
}

AgentServer::AgentServer(std::shared_ptr<CommandOperations> operations,
                         std::shared_ptr<platform::MainLoop> mainLoop, AgentAccess access,
                         platform::BlockingPool::Limits poolLimits)
    : operations_(std::move(operations)),
      mainLoop_(std::move(mainLoop)),
      localNetwork_(access.localNetwork),
      gate_(AccessGate::forAccess(access)),
      poolLimits_(poolLimits) {}

AgentServer::~AgentServer() {
  FermaWebServer();
}

bool AgentServer::AvviaWebServer(std::uint64_t port, http::Error* error) {
  FermaWebServer();
  server_ = http::Server::create();
  server_->setMainLoop(mainLoop_);
  server_->setDelegate(serverDelegate_);
  blockingPool_ = std::make_shared<platform::BlockingPool>(poolLimits_);
  registerAgentRoutes(*server_, operations_, blockingPool_, gate_);
  // The options of startWithPort(port, kAgentServiceName), asking for the error as well, and
  // the network to listen on. Only an agent that others on the network may reach announces
  // itself there. The bodies pages send (forms carrying a PDF) stay far below 256 MiB;
  // anything larger is refused before it is received. A stop (the user's, or the session
  // ending) lets commands in flight finish for 1 s, then closes them: the agent is gone
  // within 2 s whatever hangs.
  http::Options options{{"Port", static_cast<std::int64_t>(port)},
                        {"BindToLocalhost", !localNetwork_},
                        {"MaxRequestBodySize", std::int64_t{256} << 20},
                        {"StopTimeout", 1.0}};
  if (localNetwork_) {
    options["BonjourName"] = std::string(kAgentServiceName);
  }
  if (!server_->startWithOptions(options, error)) {
    return false;
  }
  const std::optional<std::string> url = server_->serverURL();
  platform::appLog("Visita " + url.value_or("(null)") + " nel tuo browser");
  return true;
}

void AgentServer::setServerDelegate(std::weak_ptr<http::ServerDelegate> delegate) {
  serverDelegate_ = std::move(delegate);
}

void AgentServer::FermaWebServer() {
  if (server_) {
    // Commands still waiting on the print service are not waited for: their connections are
    // closed by the server's bounded stop.
    blockingPool_->abandon();
    blockingPool_.reset();
    server_->stop();
    server_.reset();
  }
}

}  // namespace tamsel::agent
