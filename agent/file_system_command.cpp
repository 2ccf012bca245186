#include "agent/file_system_command.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "agent/web_origin.hpp"
#include "http/responses/data_response.hpp"
#include "http/responses/file_response.hpp"
#include "http/support/escapes.hpp"
#include "platform/charset.hpp"
#include "platform/log.hpp"
#include "platform/open_beneath.hpp"

namespace tamsel::agent {
namespace {

using nlohmann::json;

json reply(json entries, const std::string& message, const char* code) {
  return json{{"Data", json{{"FS", std::move(entries)}}}, {"Msg", message}, {"Code", code}};
}

std::shared_ptr<http::Response> notFound() {
  platform::appLog(kPathNotFoundMessage);
  return http::DataResponse::responseWithJSONObject(reply("", kPathNotFoundMessage, "1"));
}

std::shared_ptr<http::Response> notAllowed(const std::string& path) {
  platform::appLog(std::string(kPathNotAllowedMessage) + ": " + printableExcerpt(path));
  const nlohmann::ordered_json refusal{
      {"Code", "1"}, {"Msg", kPathNotAllowedMessage}, {"Data", {{"FS", ""}}}};
  return http::DataResponse::responseWithData(refusal.dump(), http::DataResponse::kJSONContentType);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

/// The text as JSON and UTF-8 headers can carry it: file names on Linux are any bytes, and a
/// name that is not UTF-8 would otherwise make the whole listing unanswerable; such bytes
/// show as "?".
std::string jsonSafe(const std::string& text) {
  return platform::Charset::utf8().encode(text, '?').value_or(std::string());
}

json entry(const std::string& name, const std::string& path, bool isDirectory) {
  return {{"Name", jsonSafe(name)}, {"Path", jsonSafe(path)}, {"Type", isDirectory ? "D" : "F"}};
}

/// The entries of the open directory that are neither hidden nor symbolic links, in the order
/// the file system gives them, with paths below `path`; "" when there are none or the
/// directory cannot be read.
json listing(platform::FileDescriptor open, const std::string& path) {
  json entries = json::array();
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(open.get()), ::closedir);
  if (stream) {
    open.release();  // the stream owns it now
    while (const dirent* item = ::readdir(stream.get())) {
      const std::string name = item->d_name;
      struct stat info {};
      if (name.starts_with('.') ||
          ::fstatat(::dirfd(stream.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          S_ISLNK(info.st_mode)) {
        continue;
      }
      entries.push_back(entry(name, joinPath(path, name), S_ISDIR(info.st_mode)));
    }
  }
  return entries.empty() ? json("") : entries;
}

std::shared_ptr<http::Response> listRoots(const std::vector<std::string>& roots) {
  json entries = json::array();
  for (const std::string& root : roots) {
    const std::string name = root == "/" ? root : std::filesystem::path(root).filename().string();
    entries.push_back(entry(name, root, true));
  }
  return http::DataResponse::responseWithJSONObject(
      reply(entries.empty() ? json("") : entries, "", "0"));
}

/// The part of the absolute `path` below `root` ("" for the root itself), or nullopt when the
/// path does not lie within it.
std::optional<std::string> below(const std::string& root, const std::string& path) {
  if (root == "/") {
    return path.substr(1);
  }
  if (path == root) {
    return std::string();
  }
  if (path.starts_with(root) && path[root.size()] == '/') {
    return path.substr(root.size() + 1);
  }
  return std::nullopt;
}

/// The path with repeated and trailing "/" removed; nullopt when it is not absolute or holds
/// a "." or ".." name.
std::optional<std::string> normalizedPath(const std::string& path) {
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::string result;
  for (std::size_t start = 1; start <= path.size();) {
    const auto slash = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) {
      continue;
    }
    if (name == "." || name == "..") {
      return std::nullopt;
    }
    result += "/" + name;
  }
  return result.empty() ? std::string("/") : result;
}

bool hasHiddenName(const std::string& relative) {
  return relative.starts_with('.') || relative.find("/.") != std::string::npos;
}

std::string lastPathComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The file's name for the header line, with control characters replaced so that no name can
/// end the header early.
std::string headerSafe(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '?';
    }
  }
  return text;
}

}  // namespace

std::vector<std::string> defaultFileSystemRoots() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* account = ::getpwuid(::getuid());
    home = account != nullptr ? account->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') {
    return {};
  }
  return {fileSystemRoot(home)};
}

std::string fileSystemRoot(const std::string& directory) {
  std::string root = std::filesystem::absolute(directory).lexically_normal().string();
  while (root.size() > 1 && root.ends_with('/')) {
    root.pop_back();
  }
  return root;
}

std::shared_ptr<http::Response> fileSystemQuery(const std::optional<std::string>& requested,
                                                const std::vector<std::string>& roots) {
  if (!requested) {
    return notFound();
  }
  const bool onlyTheTop = roots.size() == 1 && roots.front() == "/";
  if (*requested == "..." && !onlyTheTop) {
    return listRoots(roots);
  }
  const std::optional<std::string> path =
      *requested == "..." ? std::string("/") : normalizedPath(*requested);
  if (!path) {
    return notAllowed(*requested);
  }
  const std::string* root = nullptr;
  std::optional<std::string> relative;
  for (const std::string& candidate : roots) {
    if ((relative = below(candidate, *path))) {
      root = &candidate;
      break;
    }
  }
  if (root == nullptr || hasHiddenName(*relative)) {
    return notAllowed(*requested);
  }
  const platform::FileDescriptor rootDirectory(
      ::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  platform::FileDescriptor item =
      platform::openBeneath(rootDirectory.get(), *relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  struct stat info {};
  if (!item.isOpen() || ::fstat(item.get(), &info) != 0) {
    // ELOOP: a symbolic link on the way; EXDEV: a way out of the root.
    return errno == ELOOP || errno == EXDEV ? notAllowed(*requested) : notFound();
  }
  if (S_ISDIR(info.st_mode)) {
    return http::DataResponse::responseWithJSONObject(
        reply(listing(std::move(item), *path), "", "0"));
  }
  auto response =
      http::FileResponse::responseWithOpenFile(std::move(item), *path, http::ByteRange{}, true);
  if (!response) {
    return nullptr;
  }
  // Browsers read header bytes as Latin-1, so the name as it is comes out garbled when it is
  // not ASCII; the UTF-8 form after it (as in Content-Disposition) reads back exactly.
  const std::string name = lastPathComponent(*path);
  response->setValueForAdditionalHeader("filename=" + headerSafe(name) + "; filename*=" +
                                            http::extendedParameterValue(jsonSafe(name)),
                                        "QVTHeader");
  return response;
}

}  // namespace tamsel::agent
