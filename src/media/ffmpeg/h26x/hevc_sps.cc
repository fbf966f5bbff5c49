#include <algorithm>

#include "media/ffmpeg/h26x/bit_reader.h"
#include "media/ffmpeg/h26x/sps.h"

namespace tvq {
namespace {

constexpr uint32_t kMaxSubLayers = 8;
constexpr uint32_t kMaxDpbSize = 16;
constexpr uint32_t kMaxShortTermSets = 64;
constexpr uint32_t kMaxLongTermPictures = 32;
constexpr uint32_t kMaxPocStep = (1 << 15) - 1;
constexpr uint32_t kChroma444 = 3;

void SkipProfileTierLevel(BitReader& bits, uint32_t sub_layers) {
  constexpr size_t kProfileBits = 88;
  constexpr size_t kLevelBits = 8;
  bits.Skip(kProfileBits + kLevelBits);
  if (sub_layers == 1) return;
  size_t sub_layer_bits = 0;
  for (uint32_t i = 0; i + 1 < sub_layers; ++i) {
    if (bits.Flag()) sub_layer_bits += kProfileBits;
    if (bits.Flag()) sub_layer_bits += kLevelBits;
  }
  bits.Skip(2 * (kMaxSubLayers + 1 - sub_layers));  // The flags are padded to eight pairs.
  bits.Skip(sub_layer_bits);
}

void SkipPictureFormat(BitReader& bits) {
  if (bits.Unsigned(kChroma444) == kChroma444) bits.Skip(1);  // separate_colour_plane_flag
  bits.SkipGolomb(2);                                         // Width and height.
  if (bits.Flag()) bits.SkipGolomb(4);                        // Conformance window.
  bits.SkipGolomb(2);                                         // Bit depths.
}

int ReadHighestReorderDepth(BitReader& bits, uint32_t sub_layers) {
  const uint32_t described = bits.Flag() ? sub_layers : 1;
  uint32_t depth = 0;
  for (uint32_t i = 0; i < described; ++i) {
    bits.SkipGolomb();  // sps_max_dec_pic_buffering_minus1
    depth = bits.Unsigned(kMaxDpbSize - 1);
    bits.SkipGolomb();  // sps_max_latency_increase_plus1
  }
  return static_cast<int>(depth);
}

void SkipScalingLists(BitReader& bits) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    for (int matrix = 0; matrix < (size_id == 3 ? 2 : 6); ++matrix) {
      if (!bits.Flag()) {
        bits.SkipGolomb();  // The list that this one repeats.
        continue;
      }
      if (size_id > 1) bits.SkipGolomb();  // DC coefficient.
      bits.SkipGolomb(size_id == 0 ? 4 * 4 : 8 * 8);
    }
  }
}

// The distances in picture order from the current picture to its references: the earlier ones,
// nearest first, then the later ones, nearest first.
using ReferenceSet = std::vector<int32_t>;

ReferenceSet ReadExplicitSet(BitReader& bits) {
  const uint32_t earlier = bits.Unsigned(kMaxDpbSize);
  const uint32_t later = bits.Unsigned(kMaxDpbSize - earlier);
  ReferenceSet set;
  for (const auto& [count, sign] : {std::pair(earlier, -1), std::pair(later, 1)}) {
    int32_t distance = 0;
    for (uint32_t i = 0; i < count; ++i) {
      distance += sign * static_cast<int32_t>(bits.Unsigned(kMaxPocStep) + 1);
      bits.Skip(1);  // used_by_curr_pic_flag
      set.push_back(distance);
    }
  }
  return set;
}

// A selection of the previous set's pictures and of the picture it belongs to, all shifted.
// Its size decides how many flags the next predicted set has, so it has to be worked out.
ReferenceSet ReadPredictedSet(BitReader& bits, ReferenceSet previous) {
  const int32_t sign = bits.Flag() ? -1 : 1;
  const int32_t shift = sign * static_cast<int32_t>(bits.Unsigned(kMaxPocStep) + 1);
  previous.push_back(0);
  ReferenceSet set;
  for (const int32_t distance : previous) {
    const bool kept = bits.Flag() || bits.Flag();  // used_by_curr_pic_flag, else use_delta_flag
    if (kept && distance + shift != 0) set.push_back(distance + shift);
  }
  std::ranges::sort(set, {},
                    [](int32_t distance) { return std::pair(distance > 0, std::abs(distance)); });
  return set;
}

void SkipReferencePictures(BitReader& bits, uint32_t poc_bits) {
  const uint32_t short_term_sets = bits.Unsigned(kMaxShortTermSets);
  ReferenceSet set;
  for (uint32_t i = 0; i < short_term_sets; ++i) {
    set = i > 0 && bits.Flag() ? ReadPredictedSet(bits, std::move(set)) : ReadExplicitSet(bits);
  }
  if (bits.Flag()) bits.Skip(size_t{bits.Unsigned(kMaxLongTermPictures)} * (poc_bits + 1));
}

void SkipHrd(BitReader& bits, uint32_t sub_layers) {
  const bool nal_hrd = bits.Flag();
  const bool vcl_hrd = bits.Flag();
  bool sub_picture = false;
  if (nal_hrd || vcl_hrd) {
    sub_picture = bits.Flag();
    if (sub_picture) bits.Skip(8 + 5 + 1 + 5 + 4);  // Decoding-unit timing and its scale.
    bits.Skip(4 + 4 + 3 * 5);                       // Scales, and lengths of the delay fields.
  }
  for (uint32_t layer = 0; layer < sub_layers; ++layer) {
    const bool fixed_rate = bits.Flag() || bits.Flag();  // In general, else within the sequence.
    if (fixed_rate) bits.SkipGolomb();                   // elemental_duration_in_tc_minus1
    const bool low_delay = !fixed_rate && bits.Flag();
    const uint32_t schedules = low_delay ? 1 : bits.Unsigned(31) + 1;
    for (uint32_t i = 0; i < schedules * (nal_hrd + vcl_hrd); ++i) {
      bits.SkipGolomb(sub_picture ? 4 : 2);  // Bit rates and buffer sizes.
      bits.Skip(1);                          // cbr_flag
    }
  }
}

void ReadVui(BitReader& bits, uint32_t sub_layers, H265RawVUI& vui) {
  ReadVideoSignal(bits, vui);
  bits.Skip(3);                         // Neutral chroma and field flags.
  if (bits.Flag()) bits.SkipGolomb(4);  // Default display window.
  if (bits.Flag()) {                    // vui_timing_info_present_flag
    bits.Skip(32 + 32);
    if (bits.Flag()) bits.SkipGolomb();  // vui_num_ticks_poc_diff_one_minus1
    if (bits.Flag()) SkipHrd(bits, sub_layers);
  }
  vui.bitstream_restriction_flag = bits.Flag();
  if (!vui.bitstream_restriction_flag) return;
  bits.Skip(3);        // Tile, vector and reference-list flags.
  bits.SkipGolomb(5);  // Limits of segment, picture, unit and vector sizes.
}

}  // namespace

std::optional<H265RawSPS> ParseHevcSps(NalUnit unit) {
  const std::vector<uint8_t> rbsp = UnescapeRbsp(unit);
  BitReader bits(rbsp);
  bits.Skip(16 + 4);  // Unit header and the VPS id.
  const uint32_t sub_layers = bits.Bits(3) + 1;
  bits.Skip(1);  // sps_temporal_id_nesting_flag
  SkipProfileTierLevel(bits, sub_layers);

  H265RawSPS sps;
  sps.id = static_cast<int>(bits.Unsigned(H265RawSPS::kIdCount - 1));
  SkipPictureFormat(bits);
  const uint32_t poc_bits = bits.Unsigned(12) + 4;
  sps.sps_max_num_reorder_pics = ReadHighestReorderDepth(bits, sub_layers);
  bits.SkipGolomb(6);                                      // Block sizes and transform depths.
  if (bits.Flag() && bits.Flag()) SkipScalingLists(bits);  // Enabled, and present.
  bits.Skip(2);                                            // Partition and offset-filter flags.
  if (bits.Flag()) {                                       // pcm_enabled_flag
    bits.Skip(4 + 4);
    bits.SkipGolomb(2);
    bits.Skip(1);
  }
  SkipReferencePictures(bits, poc_bits);
  bits.Skip(2);  // Temporal prediction and intra smoothing flags.
  sps.vui_parameters_present_flag = bits.Flag();
  if (sps.vui_parameters_present_flag) ReadVui(bits, sub_layers, sps.vui);

  if (!bits.ok()) return std::nullopt;
  return sps;
}

}  // namespace tvq
