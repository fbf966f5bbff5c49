#pragma once

#include <cstdint>

namespace hqc::internal {

// The inner loop of RemapBilinearParallel. It borrows the source, and may be shared by threads.
class BilinearSampler {
 public:
  BilinearSampler(const uint8_t* pixels, int width, int height, int channels, bool normalized);

  // Writes `count` pixels for as many map entries.
  void SampleRow(const float* entries, int count, uint8_t* out) const;

 private:
  void SampleWithAvx2(const float* entries, int count, uint8_t* out) const;
  void SampleByChannels(const float* entries, int count, uint8_t* out) const;
  void SampleEach(const float* entries, int count, uint8_t* out) const;

  template <int Channels>
  void SampleInBlocks(const float* entries, int count, uint8_t* out) const;
  template <int Channels>
  bool SampleInteriorBlock(const float* entries, uint8_t* out) const;

  const uint8_t* pixels_;
  int width_;
  int height_;
  int channels_;
  float scale_x_;
  float scale_y_;
};

}  // namespace hqc::internal
