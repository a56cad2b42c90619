// A scratch directory for tests that run the real binary or real files, removed
// with its contents at the end. Test support only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ios>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zantrix::testing {

// A fresh directory under the system's temporary directory, removed with its
// contents at the end.
class TempDir {
 public:
  // The directory's name begins with prefix; path() is empty when none could be made.
  explicit TempDir(std::string_view prefix = "zantrix-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The full name of a file in the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, std::string_view data) const {
    std::ofstream(path_ + "/" + name, std::ios::binary).write(data.data(),
                                                              static_cast<std::streamsize>(data.size()));
  }
  // The contents of a file; nullopt when there is none.
  std::optional<std::string> Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    std::string data(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
  }

 private:
  std::string path_;
};

}  // namespace zantrix::testing
