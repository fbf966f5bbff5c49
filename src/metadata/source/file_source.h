#pragma once

#include <string>

#include "metadata/source/io_source.h"

namespace extra_info {

// A local file, opened anew by every operation. Truncate fails with -1, the others with 1.
class FileSource : public IOSource {
 public:
  // `path` is UTF-8.
  explicit FileSource(std::string path);

  int GetSize(int64_t* size) override;
  int Read(void* dst, int len, int64_t pos) override;
  // Appending creates a missing file; writing at a position does not.
  int Write(const void* src, int len, int64_t pos) override;
  int Truncate(int64_t size) override;
  // Where the file system takes no reservation, kCannotReserve.
  int Reserve(int64_t pos, int64_t len) override;
  int Flush() override;

 private:
  std::string path_;
};

}  // namespace extra_info
