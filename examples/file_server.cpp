// tamsel-fileserver: serves a directory tree over HTTP with the Tamsel engine, and optionally
// stores multipart uploads into it. A small, complete example of a program built on the engine:
//
//   tamsel-fileserver --root DIR [--port N] [--lan] [--upload]
//                     [--auth basic|digest --user NAME:PASSWORD]
//                     [--bonjour NAME] [--nat [--nat-lifetime SECONDS]]
//
// It listens on the loopback addresses only, or with --lan on every interface, and prints
// "Serving DIR at URL" once it is up. With --bonjour it announces itself by DNS service discovery
// (on the loopback interface only without --lan) and prints "Published as NAME at URL" once its
// record resolves; with --nat it asks the gateway for a port mapping and prints "Public URL: URL",
// or "No public URL" when the gateway refused or there is none, after each answer. SIGINT or
// SIGTERM stops it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/requests/multipart_form_request.hpp"
#include "http/requests/temporary_file.hpp"
#include "http/responses/data_response.hpp"
#include "http/responses/error_response.hpp"
#include "http/server/server.hpp"
#include "http/support/html_escape.hpp"
#include "platform/temporary_directory.hpp"

namespace {

using namespace tamsel;

/// Prints where the server can be reached as soon as each of its URLs is known.
class Announcer : public http::ServerDelegate {
 public:
  explicit Announcer(std::string root) : root_(std::move(root)) {}
  void webServerDidStart(http::Server& server) override {
    std::printf("Serving %s at %s\n", root_.c_str(), server.serverURL().value_or("?").c_str());
    std::fflush(stdout);
  }
  void webServerDidCompleteBonjourRegistration(http::Server& server) override {
    std::printf("Published as %s at %s\n", server.bonjourName().value_or("?").c_str(),
                server.bonjourServerURL().value_or("?").c_str());
    std::fflush(stdout);
  }
  void webServerDidUpdateNATPortMapping(http::Server& server) override {
    if (const std::optional<std::string> url = server.publicServerURL()) {
      std::printf("Public URL: %s\n", url->c_str());
    } else {
      std::printf("No public URL\n");
    }
    std::fflush(stdout);
  }

 private:
  std::string root_;
};

/// The client's file name reduced to its last path component; empty when nothing usable is
/// left (empty, "." or ".."), so an upload can never leave the served directory.
std::string storedName(const std::string& clientName) {
  const auto separator = clientName.find_last_of("/\\");
  std::string name = separator == std::string::npos ? clientName : clientName.substr(separator + 1);
  return name == "." || name == ".." ? std::string() : name;
}

std::shared_ptr<http::Response> acceptUpload(const std::string& root,
                                             const http::MultiPartFormRequest& request) {
  std::vector<std::string> names;
  for (const auto& file : request.files()) {
    names.push_back(storedName(file->fileName()));
    if (names.back().empty()) {
      return http::ErrorResponse::responseWithClientError(400, "Refused file name \"%s\"",
                                                          file->fileName().c_str());
    }
  }
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n"
      "<p>Stored:</p>\n<ul>\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Stored whole or not at all: a failure never damages a file already there.
    if (!http::storeTemporaryFile(request.files()[i]->temporaryPath(), root + "/" + names[i],
                                  nullptr)) {
      return http::ErrorResponse::responseWithServerError(500, "Failed storing \"%s\"",
                                                          names[i].c_str());
    }
    page += "<li>" + http::escapeHTML(names[i]) + "</li>\n";
  }
  page += "</ul>\n</body></html>\n";
  return http::DataResponse::responseWithHTML(page);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Serves a directory over HTTP on the loopback addresses"};
  bool lan = false;
  std::string root;
  std::int64_t port = 8080;
  bool upload = false;
  std::string authentication;
  std::string account;
  app.add_option("--root", root, "Directory to serve")->required()->check(CLI::ExistingDirectory);
  app.add_option("--port", port, "TCP port (0 lets the system choose)")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--lan", lan, "Listen on every network interface, not only on loopback");
  app.add_flag("--upload", upload, "Accept multipart uploads on POST /upload into the root");
  app.add_option("--auth", authentication, "Require authentication")
      ->check(CLI::IsMember({"basic", "digest"}));
  app.add_option("--user", account, "The account, as NAME:PASSWORD")->needs("--auth");
  std::optional<std::string> bonjourName;
  bool nat = false;
  std::int64_t natLifetime = 7200;
  app.add_option("--bonjour", bonjourName, "Announce the server by DNS service discovery as NAME");
  app.add_flag("--nat", nat, "Ask the gateway to map the port (NAT-PMP)")->needs("--lan");
  app.add_option("--nat-lifetime", natLifetime, "Lifetime asked for the mapping, in seconds")
      ->check(CLI::Range(1, 0x7FFFFFFF))
      ->needs("--nat");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help ends with 0; any mistake in the command line with 2.
    return app.exit(error) == 0 ? 0 : 2;
  }

  http::Options options{
      {"Port", port}, {"BindToLocalhost", !lan}, {"ServerName", std::string("tamsel-fileserver")}};
  if (bonjourName) {
    options["BonjourName"] = *bonjourName;
  }
  if (nat) {
    options["RequestNATPortMapping"] = true;
    options["NATPortMappingLifetime"] = natLifetime;
  }
  if (!authentication.empty()) {
    const auto colon = account.find(':');
    if (colon == std::string::npos || colon == 0) {
      std::fprintf(stderr, "--auth needs --user NAME:PASSWORD\n");
      return 2;
    }
    options["AuthenticationMethod"] =
        std::string(authentication == "basic" ? "Basic" : "DigestAccess");
    options["AuthenticationAccounts"] =
        std::map<std::string, std::string>{{account.substr(0, colon), account.substr(colon + 1)}};
  }

  // Files a killed run left behind go now: its uploads' bodies in the temporary directory and
  // any copy it was giving its final name in the root.
  static_cast<void>(platform::temporaryDirectory());
  platform::removeFilesOfEndedProcesses(root, http::kPassingUploadPrefix);

  auto server = http::Server::create();
  server->addGETHandlerForBasePath("/", root, "index.html", 0, true);
  if (upload) {
    server->addHandlerForMethod(
        "POST", "/upload", http::requestClass<http::MultiPartFormRequest>(),
        [root](std::shared_ptr<http::Request> request) {
          return acceptUpload(root, static_cast<const http::MultiPartFormRequest&>(*request));
        });
  }
  const auto announcer = std::make_shared<Announcer>(root);
  server->setDelegate(announcer);

  http::Error error;
  if (!server->runWithOptions(options, &error)) {
    std::fprintf(stderr, "tamsel-fileserver: %s\n", error.description.c_str());
    return 1;
  }
  return 0;
}
