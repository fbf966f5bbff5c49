#pragma once

#include <cstdint>
#include <vector>

#include "metadata/source/io_source.h"

namespace extra_info {

// A private copy of some bytes, always below 2 GiB. Every failure is -1.
class MemorySource : public IOSource {
 public:
  MemorySource(const char* data, int len);

  int GetSize(int64_t* size) override;
  int Read(void* dst, int len, int64_t pos) override;
  // Writing beyond the end fills the gap with zeros.
  int Write(const void* src, int len, int64_t pos) override;
  // Refuses to grow the content.
  int Truncate(int64_t size) override;

  // Hands out a copy of the content, which the caller releases with delete[]. Without content,
  // `*len` is 0 and `*data` is left alone.
  void GetData(uint8_t** data, int* len) const;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace extra_info
