// What the tests of the input sources share.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/directory.h"
#include "media/ffmpeg/av.h"
#include "media/ffmpeg/network_options.h"
#include "media/iosource/format_cache/format_memcache.h"
#include "media/iosource/io_source_factory.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/log_capture.h"

namespace tvq {

inline uint8_t* Writable(std::string& text) { return reinterpret_cast<uint8_t*>(text.data()); }

inline std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The result of one read.
inline int ReadOnce(IOSource& source, int size = 100) {
  std::string buffer(size, '\0');
  return source.Read(Writable(buffer), size);
}

struct ReadOutcome {
  std::string bytes;
  int error = 0;  // What cut the reading short; `AVERROR_EOF` for either form of the end.
};

// Reads until `count` bytes have come or the source stops.
inline ReadOutcome ReadUpTo(IOSource& source, size_t count = std::string::npos) {
  ReadOutcome outcome;
  std::string piece(std::min<size_t>(count, 50'000), '\0');
  while (outcome.bytes.size() < count && outcome.error == 0) {
    const size_t wanted = std::min(piece.size(), count - outcome.bytes.size());
    const int result = source.Read(Writable(piece), static_cast<int>(wanted));
    if (result > 0) outcome.bytes.append(piece, 0, result);
    if (result <= 0) outcome.error = result < 0 ? result : AVERROR_EOF;
  }
  return outcome;
}

// Whether the next `count` bytes are those at `offset` of `file`. Prints none of them.
inline testing::AssertionResult Delivers(IOSource& source, const std::string& file, size_t offset,
                                         size_t count = std::string::npos) {
  const ReadOutcome outcome = ReadUpTo(source, count);
  const bool stopped_well = outcome.error == 0 || outcome.error == AVERROR_EOF;
  if (stopped_well && outcome.bytes == file.substr(offset, count)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "not the bytes at " << offset << ": got "
                                     << outcome.bytes.size() << ", then " << outcome.error;
}

inline testing::AssertionResult DeliversAt(IOSource& source, const std::string& file,
                                           int64_t offset, size_t count = std::string::npos) {
  const int64_t reached = source.Seek(offset, SEEK_SET);
  if (reached == offset) return Delivers(source, file, offset, count);
  return testing::AssertionFailure() << "the seek to " << offset << " gave " << reached;
}

// The Range header of each request so far.
inline std::vector<std::string> RequestedRanges(const support::HttpServer& server) {
  std::vector<std::string> ranges;
  for (const auto& request : server.requests()) ranges.push_back(request.Header("range"));
  return ranges;
}

// A format cache as the demuxer's switch presents it while it probes.
class ProbingCache final : public AbstractSourceCache {
 public:
  explicit ProbingCache(std::shared_ptr<FormatMemcache> cache) : cache_(std::move(cache)) {}

  int ReadData(int64_t offset, chisel::ByteView destination, size_t* count) override {
    return cache_->ReadData(offset, destination, count);
  }
  int WriteData(int64_t offset, std::span<const uint8_t> data) override {
    return cache_->WriteData(offset, data);
  }
  void SetSourceInfo(SourceCacheInfo info) override { cache_->SetSourceInfo(info); }
  void GetSourceInfo(SourceCacheInfo* info) override { cache_->GetSourceInfo(info); }
  bool IsAvailable() override { return true; }
  void SetSourceError(int code) override { cache_->SetSourceError(code); }

 private:
  const std::shared_ptr<FormatMemcache> cache_;
};

inline std::vector<std::string> SortedFileNames(const std::string& folder) {
  std::vector<std::string> names = chisel::ListFileNames(folder);
  std::ranges::sort(names);
  return names;
}

// A certificate that the sources accept while it lives.
struct TrustedCertificate : support::Certificate {
  TrustedCertificate() { SetTrustedCertificateFile(path()); }
  ~TrustedCertificate() { SetTrustedCertificateFile(""); }
};

}  // namespace tvq
