// Narrow questions about the parameter sets in H.264 and HEVC extradata and packets. All input is
// read as Annex B; any other codec gives false without a log line.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "media/ffmpeg/h26x/parameter_sets.h"
#include "media/ffmpeg/handles.h"

namespace tvq::codecutils {

// Finds the SPS that describes a stream. Not thread-safe.
class SpsPpsProbe {
 public:
  // Copies the bytes.
  SpsPpsProbe(const uint8_t* data, int size, int codec_id);

  [[nodiscard]] bool Init();

  // As `ParameterSets::FindSpsWithVui`; null before `Init` and for the other codec. The pointer is
  // valid until the next `Init`.
  const H264RawSPS* GetH264Sps() const;
  const H265RawSPS* GetHevcSps() const;

 private:
  std::vector<uint8_t> data_;
  int codec_id_;
  std::variant<std::monostate, H264ParameterSets, HevcParameterSets> sets_;
};

// As `ParameterSets::FindSpsWithVui`; null for null `sets`.
const H264RawSPS* FindH264Sps(const H264ParameterSets* sets);

// Whether the bytes hold every kind of parameter set that a decoder needs.
bool HasSpsPps(const uint8_t* data, int size, int codec_id);

// Replaces `*extradata` with the parameter sets of an H.264 key frame.
bool ExtractH264ExtraData(const PacketPtr& packet, std::vector<uint8_t>* extradata);

struct ColorInfo {
  AVColorRange color_range = AVCOL_RANGE_UNSPECIFIED;
  AVColorSpace color_space = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries color_primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic color_trc = AVCOL_TRC_UNSPECIFIED;
};

// Fills `*info` from the VUI. False, with `*info` untouched, when no SPS has one.
bool RetriveColorInfoFromExtraData2(const char* data, int size, int codec_id, ColorInfo* info);
// Another name for the same.
bool RetriveColorInfoFromExtraData(const char* data, int size, int codec_id, ColorInfo* info);

}  // namespace tvq::codecutils
