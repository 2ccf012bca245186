// The convenience GET handlers of Server: static data, one file, and a directory tree.
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/responses/data_response.hpp"
#include "http/responses/file_response.hpp"
#include "http/server/directory_listing.hpp"
#include "http/server/server.hpp"
#include "platform/open_beneath.hpp"

namespace tamsel::http {
namespace {

/// True when the request path's remainder may name something inside the tree: no "." or ".."
/// segment (the request path is already percent-decoded, so escaped dots count too) and no NUL
/// byte.
bool isInsideTree(std::string_view remainder) {
  if (remainder.find('\0') != std::string_view::npos) {
    return false;
  }
  for (std::string_view rest = remainder; !rest.empty();) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") {
      return false;
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return true;
}

std::string lastName(std::string_view path) {
  while (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

/// The answer to a range that selects no byte of a file of `fileSize` bytes.
std::shared_ptr<Response> rangeNotSatisfiable(std::uint64_t fileSize) {
  auto response = Response::responseWithStatusCode(416);
  response->setValueForAdditionalHeader("bytes */" + std::to_string(fileSize), "Content-Range");
  return response;
}

/// The file at `path`, or the open `file` (named by `path`) when one is given; 416 for a
/// range outside a regular file; null when there is no regular file to serve.
std::shared_ptr<Response> fileResponse(const std::string& path, const Request& request,
                                       bool isAttachment, bool allowRangeRequests,
                                       platform::FileDescriptor file = {}) {
  const ByteRange range = allowRangeRequests ? request.byteRange() : ByteRange{};
  struct stat info {};
  const bool regular = (file.isOpen() ? ::fstat(file.get(), &info) : ::lstat(path.c_str(), &info)) ==
                           0 &&
                       S_ISREG(info.st_mode);
  if (!regular) {
    return nullptr;
  }
  std::shared_ptr<Response> response =
      file.isOpen() ? FileResponse::responseWithOpenFile(std::move(file), path, range, isAttachment)
                    : FileResponse::responseWithFile(path, range, isAttachment);
  if (!response && range.isSet()) {
    response = rangeNotSatisfiable(static_cast<std::uint64_t>(info.st_size));
  }
  if (response && allowRangeRequests) {
    response->setValueForAdditionalHeader("bytes", "Accept-Ranges");
  }
  return response;
}

/// The request's own URL with "/" after its path, so that a directory's relative links
/// resolve inside it.
Url withTrailingSlash(const Url& url) {
  std::string text;
  if (!url.scheme().empty()) {
    text.append(url.scheme()).append("://").append(url.authority());
  }
  text.append(url.path()).append("/");
  if (url.query()) {
    text.append("?").append(*url.query());
  }
  return Url::parse(text).value_or(url);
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
    const std::string_view remainder = std::string_view(request->path()).substr(basePathLength);
    if (!isInsideTree(remainder)) {
      return notFound();
    }
    // Everything is opened beneath the tree's descriptor with no symbolic link on the way, and
    // what is sent is read from the descriptors opened here: swapping a directory for a link
    // while the request runs cannot reach outside the tree.
    const platform::FileDescriptor root(
        ::open(directoryPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    platform::FileDescriptor item =
        platform::openBeneath(root.get(), remainder, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (!item.isOpen() || ::fstat(item.get(), &info) != 0) {
      return notFound();
    }
    std::shared_ptr<Response> response;
    if (S_ISDIR(info.st_mode)) {
      if (!remainder.empty() && !remainder.ends_with('/')) {
        return Response::responseWithRedirect(withTrailingSlash(request->url()), true);
      }
      if (indexFilename) {
        platform::FileDescriptor index =
            platform::openBeneath(item.get(), *indexFilename, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        struct stat indexInfo {};
        if (index.isOpen() && ::fstat(index.get(), &indexInfo) == 0 && S_ISREG(indexInfo.st_mode)) {
          // Served without a cache age.
          return FileResponse::responseWithOpenFile(std::move(index), *indexFilename, ByteRange{});
        }
      }
      response = responseWithContentsOfDirectory(std::move(item));
    } else if (S_ISREG(info.st_mode)) {
      response =
          fileResponse(lastName(remainder), *request, false, allowRangeRequests, std::move(item));
    }
    if (!response) {
      return notFound();  // neither a directory nor a regular file
    }
    response->setCacheControlMaxAge(cacheAge);
    return response;
  };
  addHandlerWithMatchBlock(std::move(match), std::move(process));
}

}  // namespace tamsel::http
