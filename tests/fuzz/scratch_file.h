// A file of the fuzzer's current input, for the readers that take a path. One per target, in the
// temporary folder, removed at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Replaces the file's content; false when it cannot be written.
  bool Write(const uint8_t* data, size_t size) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace fuzz
