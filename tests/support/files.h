// Files for tests. Like everything in tests/support, these throw when they cannot do their job,
// which fails the test at hand.
#pragma once

#include <string>
#include <string_view>

namespace support {

// A new, empty folder that is removed with all it holds.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// Both return `path`.
std::string WriteFile(const std::string& path, std::string_view bytes);
std::string AppendFile(const std::string& path, std::string_view bytes);

// The same bytes for the same seed.
std::string RandomBytes(size_t count, unsigned seed = 1);

}  // namespace support
