// The convenience GET handlers of Server: static data, one file, and a directory tree.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/responses/data_response.hpp"
#include "http/responses/file_response.hpp"
#include "http/server/directory_listing.hpp"
#include "http/server/server.hpp"

namespace tamsel::http {
namespace {

std::string joinPath(const std::string& directory, std::string_view name) {
  if (name.empty()) {
    return directory;
  }
  return directory.ends_with('/') ? directory + std::string(name)
                                  : directory + "/" + std::string(name);
}

std::optional<std::string> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return std::nullopt;
  }
  return std::string(resolved);
}

/// The path under `directory` that the request path's remainder names, or nullopt when the
/// remainder could leave the tree: a "." or ".." segment (the request path is already
/// percent-decoded, so escaped dots count too), a NUL byte, or a location that resolves
/// outside the directory through a symbolic link on the way.
std::optional<std::string> servedPath(const std::string& directory, std::string_view remainder) {
  if (remainder.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  for (std::string_view rest = remainder; !rest.empty();) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") {
      return std::nullopt;
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  while (remainder.starts_with('/')) {
    remainder.remove_prefix(1);
  }
  std::string path = joinPath(directory, remainder);
  const auto root = realPath(directory);
  const auto resolved = realPath(path);
  if (!root || !resolved) {
    return std::nullopt;
  }
  const bool inside =
      *resolved == *root || resolved->starts_with(root->ends_with('/') ? *root : *root + "/");
  if (!inside) {
    return std::nullopt;
  }
  return path;
}

std::shared_ptr<FileResponse> fileResponse(const std::string& path, const Request& request,
                                           bool isAttachment, bool allowRangeRequests) {
  if (!allowRangeRequests) {
    return FileResponse::responseWithFile(path, isAttachment);
  }
  auto response = FileResponse::responseWithFile(path, request.byteRange(), isAttachment);
  if (response) {
    response->setValueForAdditionalHeader("bytes", "Accept-Ranges");
  }
  return response;
}

}  // namespace

void Server::addGETHandlerForPathStaticData(const std::string& path, Bytes data,
                                            std::string contentType, std::uint64_t cacheAge) {
  addHandlerForMethod("GET", path, requestClass<Request>(),
                      [data = std::move(data), contentType = std::move(contentType),
                       cacheAge](std::shared_ptr<Request>) -> std::shared_ptr<Response> {
                        auto response = DataResponse::responseWithData(data, contentType);
                        response->setCacheControlMaxAge(cacheAge);
                        return response;
                      });
}

void Server::addGETHandlerForPathFilePath(const std::string& path, std::string filePath,
                                          bool isAttachment, std::uint64_t cacheAge,
                                          bool allowRangeRequests) {
  addHandlerForMethod("GET", path, requestClass<Request>(),
                      [filePath = std::move(filePath), isAttachment, cacheAge, allowRangeRequests](
                          std::shared_ptr<Request> request) -> std::shared_ptr<Response> {
                        auto response =
                            fileResponse(filePath, *request, isAttachment, allowRangeRequests);
                        if (response) {
                          response->setCacheControlMaxAge(cacheAge);
                        }
                        return response;
                      });
}

void Server::addGETHandlerForBasePath(const std::string& basePath, std::string directoryPath,
                                      std::optional<std::string> indexFilename,
                                      std::uint64_t cacheAge, bool allowRangeRequests) {
  if (!basePath.starts_with('/') || !basePath.ends_with('/')) {
    return;
  }
  auto match = [basePath](const std::string& method, const Url& url, const HeaderMap& headers,
                          const std::string& path,
                          const QueryMap& query) -> std::shared_ptr<Request> {
    if (method != "GET" || !path.starts_with(basePath)) {
      return nullptr;
    }
    return requestClass<Request>()(method, url, headers, path, query);
  };
  auto process = [basePathLength = basePath.size(), directoryPath = std::move(directoryPath),
                  indexFilename = std::move(indexFilename), cacheAge, allowRangeRequests](
                     std::shared_ptr<Request> request) -> std::shared_ptr<Response> {
    const auto notFound = [] { return Response::responseWithStatusCode(404); };
    const auto itemPath =
        servedPath(directoryPath, std::string_view(request->path()).substr(basePathLength));
    struct stat info {};
    if (!itemPath || ::lstat(itemPath->c_str(), &info) != 0) {
      return notFound();
    }
    std::shared_ptr<Response> response;
    if (S_ISDIR(info.st_mode)) {
      if (indexFilename) {
        const std::string indexPath = joinPath(*itemPath, *indexFilename);
        struct stat indexInfo {};
        if (::lstat(indexPath.c_str(), &indexInfo) == 0 && S_ISREG(indexInfo.st_mode)) {
          return FileResponse::responseWithFile(indexPath);  // served without a cache age
        }
      }
      response = responseWithContentsOfDirectory(*itemPath);
    } else if (S_ISREG(info.st_mode)) {
      response = fileResponse(*itemPath, *request, false, allowRangeRequests);
    }
    if (!response) {
      return notFound();  // another type, or a range that selects no byte
    }
    response->setCacheControlMaxAge(cacheAge);
    return response;
  };
  addHandlerWithMatchBlock(std::move(match), std::move(process));
}

}  // namespace tamsel::http
