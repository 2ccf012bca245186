/*
 * Lists a directory by turning its descriptor into a directory stream and reading each entry once,
 * adding a list item for every regular file or directory that is not hidden.
 */
#include "http/server/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "http/support/escapes.hpp"
#include "http/support/html_escape.hpp"

namespace tamsel::http {

std::shared_ptr<DataResponse> responseWithContentsOfDirectory(platform::FileDescriptor open) {
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(open.get()), ::closedir);
  if (!directory) {
    return nullptr;
  }
  // Released only after fdopendir succeeds: on failure the descriptor still closes itself, and
  // afterwards closedir closes it, so keeping both owners would close it twice.
  open.release();  // the stream owns it now
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<ul>\n";
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string name = entry->d_name;
    // This skips ".", ".." and every other name beginning with a dot.
    if (name.starts_with('.')) {
      continue;
    }
    // The entry's own type, without following a symbolic link.
    struct stat info {};
    if (::fstatat(::dirfd(directory.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    // Symbolic links, devices and any other kind get nullptr and are left out, like entries whose
    // status cannot be read.
    const char* suffix = S_ISDIR(info.st_mode) ? "/" : S_ISREG(info.st_mode) ? "" : nullptr;
    if (suffix == nullptr) {
      continue;
    }
    html += "<li><a href=\"" + percentEscape(name) + suffix + "\">" + escapeHTML(name) + suffix +
            "</a></li>\n";
  }
  html += "</ul>\n</body></html>\n";
  return DataResponse::responseWithHTML(html);
}

}  // namespace tamsel::http
