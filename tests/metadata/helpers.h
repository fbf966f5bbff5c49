#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/io_tool.h"
#include "metadata/metadata_value.h"
#include "metadata/source/memory_source.h"
#include "support/files.h"
#include "support/process.h"
#include "support/trailer.h"

namespace support {

inline void PrintTo(const TrailerRecord& record, std::ostream* out) {
  *out << "{type " << int{record.type} << ", format " << int{record.format} << ", "
       << record.payload.size() << " bytes \"" << record.payload.substr(0, 16) << "\"}";
}

}  // namespace support

namespace extra_info {

// A file in memory that watches how it is used and can run out of space.
class TestSource : public MemorySource {
 public:
  static constexpr int kDiskFull = 28;
  static constexpr int kFlushFailed = 5;

  explicit TestSource(const std::string& bytes)
      : MemorySource(bytes.data(), static_cast<int>(bytes.size())), flushed_size_(Size()) {}

  int Read(void* dst, int len, int64_t pos) override {
    bytes_read += len;
    return MemorySource::Read(dst, len, pos);
  }

  // Like a file, stores as much as fits before it fails.
  int Write(const void* src, int len, int64_t pos) override {
    if (pos < 0) pos = Size();
    lowest_change = std::min(lowest_change, pos);
    unordered_change |= unflushed_growth_ && pos < flushed_size_;
    (pos + len > flushed_size_ ? unflushed_growth_ : unflushed_) = true;
    const int fitting =
        static_cast<int>(std::max<int64_t>(0, std::min({int64_t{len}, capacity - pos, room})));
    if (fitting == 0 && len > 0) return kDiskFull;
    if (const int error = MemorySource::Write(src, fitting, pos)) return error;
    room -= fitting;
    return fitting == len ? 0 : kDiskFull;
  }

  int Truncate(int64_t size) override {
    lowest_change = std::min(lowest_change, size);
    unordered_change |= (unflushed_ || unflushed_growth_) && size < flushed_size_;
    flushed_size_ = std::min(flushed_size_, size);
    return MemorySource::Truncate(size);
  }

  int Flush() override {
    if (++flushes == failing_flush) return kFlushFailed;
    flushed_size_ = Size();
    unflushed_ = unflushed_growth_ = false;
    return 0;
  }

  int64_t Size() {
    int64_t size = 0;
    GetSize(&size);
    return size;
  }

  std::string Content() {
    std::string bytes(Size(), '\0');
    MemorySource::Read(bytes.data(), static_cast<int>(bytes.size()), 0);
    return bytes;
  }

  // The largest size, as on a disk where a cut frees room.
  int64_t capacity = std::numeric_limits<int64_t>::max();
  // The bytes that writes may still take, as on a copy-on-write disk: an overwrite takes new room
  // too, and a cut frees none.
  int64_t room = std::numeric_limits<int64_t>::max();
  int64_t lowest_change = std::numeric_limits<int64_t>::max();
  int64_t bytes_read = 0;
  // Whether bytes that were flushed were overwritten while bytes written behind them were not, or
  // cut while any write was not, so that the storage could take the first and lose the second.
  // Overwrites between two flushes may land in any order.
  bool unordered_change = false;
  int flushes = 0;
  // The count of the flush that fails; 0 for none.
  int failing_flush = 0;

 private:
  int64_t flushed_size_ = 0;
  // Writes since the last flush inside the flushed bytes, and behind them.
  bool unflushed_ = false;
  bool unflushed_growth_ = false;
};

// Every listed record but indexes, in list order.
inline std::vector<support::TrailerRecord> ListedRecords(IOTool& tool) {
  std::vector<support::TrailerRecord> records;
  for (const FrameInfo& frame : tool.GetFrameInfoList()) {
    if (frame.type == FrameTypeIndex) continue;
    std::string payload(frame.size, '\0');
    EXPECT_EQ(tool.ReadFrame(frame, payload.data(), frame.size, 0), 0) << frame;
    records.push_back({frame.type, frame.format, payload});
  }
  return records;
}

// Keeps the states of a file and checks them all at the end with the Python reader of trailers,
// which shares nothing with either the product or the reader in C++.
class PythonWitness {
 public:
  // The trailer of `content` is to hold `expected`, in any order and besides type-0 records, behind
  // the first `media_size` bytes, which `content` begins with.
  void Keep(const std::string& content, size_t media_size,
            const std::vector<support::TrailerRecord>& expected, const std::string& label) {
    const std::string path = dir_ / std::to_string(kept_.size());
    support::WriteFile(path, content);
    kept_.push_back({path, label, content.size(), media_size, expected});
  }

  void Check() const {
    std::vector<std::string> argv = {support::kPython, "-B", TRAILER_READER};
    for (const File& file : kept_) argv.push_back(file.path);
    std::istringstream lines(support::CommandOutput(argv));
    for (const File& file : kept_) {
      SCOPED_TRACE(file.label);
      std::string start;
      size_t size = 0, count = 0;
      ASSERT_TRUE(lines >> start);
      ASSERT_NE(start, "none");
      ASSERT_TRUE(lines >> size >> count);
      EXPECT_GE(std::stoull(start), file.media_size);
      EXPECT_EQ(std::stoull(start) + size, file.size);
      std::vector<support::TrailerRecord> records(count);
      for (support::TrailerRecord& record : records) {
        int type = 0, format = 0;
        std::string hex;
        ASSERT_TRUE(lines >> type >> format >> hex);
        record = {static_cast<uint8_t>(type), static_cast<uint8_t>(format), FromHex(hex)};
      }
      std::erase_if(records, [](const auto& record) { return record.type == FrameTypeIndex; });
      EXPECT_THAT(records, testing::UnorderedElementsAreArray(file.expected));
    }
  }

 private:
  struct File {
    std::string path;
    std::string label;
    size_t size;
    size_t media_size;
    std::vector<support::TrailerRecord> expected;
  };

  static std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  }

  support::TempDir dir_;
  std::vector<File> kept_;
};

// The numbers in their in-memory form, back to back.
template <typename... Numbers>
std::string Pack(Numbers... numbers) {
  return (std::string(reinterpret_cast<const char*>(&numbers), sizeof(numbers)) + ...);
}

// Metadata in a form that failure messages can show.
using PlainMap = std::map<std::string, std::string>;

inline PlainMap Plain(const MetadataMap& values) {
  PlainMap plain;
  for (const auto& [key, value] : values) plain[key] = value.GetString();
  return plain;
}

inline MetadataMap Values(const PlainMap& plain) {
  MetadataMap values;
  for (const auto& [key, bytes] : plain) values[key] = MetadataValue(bytes);
  return values;
}

// Every proper prefix of `bytes`, and `bytes` with each single bit flipped.
inline std::vector<std::string> Damaged(const std::string& bytes) {
  std::vector<std::string> variants;
  for (size_t i = 0; i < bytes.size(); ++i) {
    variants.push_back(bytes.substr(0, i));
    for (int bit = 0; bit < 8; ++bit)
      variants.emplace_back(bytes)[i] ^= static_cast<char>(1 << bit);
  }
  return variants;
}

}  // namespace extra_info
