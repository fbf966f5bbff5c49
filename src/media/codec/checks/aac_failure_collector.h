// The moments when a system AAC codec failed and FFmpeg's own AAC codec took its place.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tvq::codecutils {

struct SystemAACodecFailureInfo {
  bool is_encoder = false;
  bool at_open = false;  // False when a decoder fell back to software after it had opened.
  int32_t channels = 0;
  int32_t sample_rate = 0;
  int64_t bit_rate = 0;               // Encoders only.
  int32_t bits_per_coded_sample = 0;  // Decoders only.
  uint64_t channel_layout = 0;        // A mask of `AV_CH_*` bits.
};

// Process-wide and thread-safe. The callback runs on the reporting thread, outside the lock, so
// it may use the collector itself; two reports on two threads may run it at the same time.
class SystemAACodecStatisticsCollector {
 public:
  using FailureCallback = std::function<void(const SystemAACodecFailureInfo&)>;

  static SystemAACodecStatisticsCollector& Shared();

  // Replaces the callback set before.
  void SetSystemAACodecFailureCallback(FailureCallback callback);
  void AddDecoderFailure(const SystemAACodecFailureInfo& info);
  void AddEncoderFailure(const SystemAACodecFailureInfo& info);

  std::vector<SystemAACodecFailureInfo> GetDecoderFailures() const;
  std::vector<SystemAACodecFailureInfo> GetEncoderFailures() const;

 private:
  void Add(std::vector<SystemAACodecFailureInfo>& list, const SystemAACodecFailureInfo& info);

  mutable std::mutex mutex_;
  std::vector<SystemAACodecFailureInfo> decoderFailures_;
  std::vector<SystemAACodecFailureInfo> encoderFailures_;
  FailureCallback callback_;
};

}  // namespace tvq::codecutils
