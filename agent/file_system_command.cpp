#include "agent/file_system_command.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "http/responses/data_response.hpp"
#include "http/responses/file_response.hpp"
#include "platform/app_log.hpp"
#include "platform/charset.hpp"

namespace tamsel::agent {
namespace {

using nlohmann::json;

json reply(json entries, const std::string& message, const char* code) {
  return json{{"Data", json{{"FS", std::move(entries)}}}, {"Msg", message}, {"Code", code}};
}

std::string joinPath(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// The text as JSON can carry it: file names on Linux are any bytes, and a name that is not
/// UTF-8 would otherwise make the whole listing unanswerable; such bytes show as "?".
std::string jsonSafe(const std::string& text) {
  return platform::Charset::utf8().encode(text, '?').value_or(std::string());
}

/// The entries that are not hidden, in the order the file system gives them; "" when there
/// are none or the directory cannot be read.
json listing(const std::string& directory) {
  json entries = json::array();
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
  if (stream) {
    while (const dirent* entry = ::readdir(stream.get())) {
      const std::string name = entry->d_name;
      if (name.starts_with('.')) {
        continue;
      }
      const std::string path = joinPath(directory, name);
      // Symbolic links are followed: a link to a directory is a directory here.
      entries.push_back({{"Name", jsonSafe(name)},
                         {"Path", jsonSafe(path)},
                         {"Type", isDirectory(path) ? "D" : "F"}});
    }
  }
  return entries.empty() ? json("") : entries;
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

std::shared_ptr<http::Response> fileSystemQuery(const std::optional<std::string>& requested) {
  const std::string path = requested == "..." ? std::string("/") : requested.value_or("");
  struct stat info {};
  if (!requested || ::stat(path.c_str(), &info) != 0) {
    platform::appLog(kPathNotFoundMessage);
    return http::DataResponse::responseWithJSONObject(reply("", kPathNotFoundMessage, "1"));
  }
  if (S_ISDIR(info.st_mode)) {
    return http::DataResponse::responseWithJSONObject(reply(listing(path), "", "0"));
  }
  auto response = http::FileResponse::responseWithFile(path, true);
  if (!response) {
    return nullptr;
  }
  response->setValueForAdditionalHeader("filename=" + headerSafe(lastPathComponent(path)),
                                        "QVTHeader");
  return response;
}

}  // namespace tamsel::agent
