/*
 * Gives each test a directory of its own on disk, filled through Write and inspected through Names
 * and ReadFile, that lasts as long as its TestDir object.
 */
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <iterator>
#include <system_error>
#include <vector>

namespace structpf_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
class TestDir {
 public:
  TestDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "structpf-test-XXXXXX").string();
    // mkdtemp replaces the X's in this buffer, so afterwards pattern holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
  }
  ~TestDir() {
    // The error_code overload reports a failed removal here instead of throwing from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  // An empty name gives the directory with a trailing separator, usable as a prefix.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

  std::string Write(const std::string& name, const std::string& content) const {
    // The unnamed stream closes at the semicolon, so the content is flushed before the path is
    // returned.
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  }

  // The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace structpf_test
