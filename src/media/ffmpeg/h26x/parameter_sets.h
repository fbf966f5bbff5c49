// The parameter sets that an H.264 or HEVC stream has declared. Results are FFmpeg codes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "media/ffmpeg/h26x/sps.h"

namespace tvq {

template <typename Sps>
class ParameterSets {
 public:
  // Takes in every unit of an Annex B byte stream. `AVERROR_INVALIDDATA` when it holds no unit,
  // or a malformed one.
  [[nodiscard]] int ReadAnnexB(std::span<const uint8_t> data);

  // The same for extradata, which may also be an MP4 configuration record.
  [[nodiscard]] int ReadExtradata(std::span<const uint8_t> data);

  // The SPS that the last slice or buffering period referred to, if it has a VUI; else the one
  // with the lowest id that has. Null when none has.
  const Sps* FindSpsWithVui() const;

  // The SPS that the PPS with the lowest id names, or null.
  const Sps* FindSpsOfFirstPps() const;

 private:
  int ReadUnits(std::span<const NalUnit> units);
  bool ReadUnit(NalUnit unit);
  const Sps* FindSps(int id) const;

  std::map<int, Sps> sps_by_id_;
  std::map<int, int> sps_id_by_pps_id_;
  std::optional<int> active_sps_id_;
};

using H264ParameterSets = ParameterSets<H264RawSPS>;
using HevcParameterSets = ParameterSets<H265RawSPS>;

// These two ask the SPS of the first PPS in the extradata. They fail, with the output at 0, with
// `AVERROR_INVALIDDATA` for malformed extradata and `AVERROR(EINVAL)` without such an SPS.
// `log_context` is not used, here or below.
int h264_extradata_needs_multiple_refs(const void* log_context, const uint8_t* data, int size,
                                       int* needs_multiple_refs);
int hevc_extradata_reorder_depth(const void* log_context, const uint8_t* data, int size,
                                 int* depth);

// 1 when the Annex B bytes hold an SPS and a PPS, and for HEVC a VPS, in any order; else 0.
int h264_packet_has_parameter_sets(const void* log_context, const uint8_t* data, int size);
int hevc_packet_has_parameter_sets(const void* log_context, const uint8_t* data, int size);

}  // namespace tvq
