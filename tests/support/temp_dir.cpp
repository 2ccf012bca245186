/*
 * Makes private scratch directories for tests and reads back what is written there. TempDir
 * creates its directory once, in the constructor, and deletes the whole tree in the destructor;
 * writeFile, fileContents and filesBelow work on paths inside it.
 */
#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tamsel::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tamsel-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps remove_all from throwing inside a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::writeFile(const std::filesystem::path& relative,
                                         const std::string& contents) const {
  const std::filesystem::path full = path_ / relative;
  // With no parent in relative, parent_path is path_ itself, which already exists.
  std::filesystem::create_directories(full.parent_path());
  std::ofstream stream(full, std::ios::binary | std::ios::trunc);
  stream << contents;
  return full;
}

std::string fileContents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::set<std::string> filesBelow(const std::filesystem::path& directory) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (!entry.is_directory()) {
      // For example, directory/a/b.txt is stored as "a/b.txt".
      files.insert(std::filesystem::relative(entry.path(), directory).string());
    }
  }
  return files;
}

}  // namespace tamsel::test
