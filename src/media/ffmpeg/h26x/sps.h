// The sequence parameter sets of H.264 (7.3.2.1.1, E.1) and HEVC (7.3.2.2, E.2), reduced to the
// fields we ask for. Fields carry the standards' names; an absent one holds its inferred value.
#pragma once

#include <cstddef>
#include <optional>

#include "media/ffmpeg/h26x/nal.h"

namespace tvq {

class BitReader;

// How both standards describe colour in the video usability information (VUI).
struct VideoSignal {
  static constexpr int kUnspecified = 2;

  bool video_full_range_flag = false;
  int colour_primaries = kUnspecified;
  int transfer_characteristics = kUnspecified;
  int matrix_coefficients = kUnspecified;
};

struct H264RawVUI : VideoSignal {
  bool bitstream_restriction_flag = false;
  int max_num_reorder_frames = 0;
  int max_dec_frame_buffering = 0;
  // Where those two stand when the flag is set, in bits of the unescaped unit with its header.
  size_t buffering_fields_begin = 0;
  size_t buffering_fields_end = 0;
};

struct H264RawSPS {
  static constexpr int kIdCount = 32;
  static constexpr int kMaxDpbFrames = 16;

  int id = 0;
  int profile_idc = 0;
  int level_idc = 0;
  int max_num_ref_frames = 0;
  bool vui_parameters_present_flag = false;
  H264RawVUI vui;
};

struct H265RawVUI : VideoSignal {
  bool bitstream_restriction_flag = false;
};

struct H265RawSPS {
  static constexpr int kIdCount = 16;

  int id = 0;
  int sps_max_num_reorder_pics = 0;  // Of the highest temporal sub-layer.
  bool vui_parameters_present_flag = false;
  H265RawVUI vui;
};

// Empty when the unit is cut off or a field is out of range.
std::optional<H264RawSPS> ParseH264Sps(NalUnit unit);
std::optional<H265RawSPS> ParseHevcSps(NalUnit unit);

// Reads the start of a VUI, which is the same in both standards, up to the chroma location.
void ReadVideoSignal(BitReader& bits, VideoSignal& signal);

}  // namespace tvq
