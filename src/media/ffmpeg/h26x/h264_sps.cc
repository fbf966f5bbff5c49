/*
 * Parses an H.264 SPS into the few fields that are kept. The syntax has no lengths or tags, so the
 * helpers must consume exactly the bits of their part, in stream order; one bit too many or too
 * few shifts every later value. Errors collect in the shared BitReader, and ParseH264Sps checks
 * them once at the end.
 */
#include <algorithm>
#include <array>

#include "media/ffmpeg/h26x/bit_reader.h"
#include "media/ffmpeg/h26x/sps.h"

namespace tvq {
namespace {

// For a profile missing here, `chroma_format_idc` would be taken for the element after this block,
// and all that follows would be misread.
constexpr std::array kProfilesWithChromaFormat = {44,  83,  86,  100, 110, 118, 122,
                                                  128, 134, 135, 138, 139, 244};
// With constraint_set3_flag, these have intra pictures only.
constexpr std::array kProfilesWithIntraVariant = {44, 86, 100, 110, 122, 244};
// `constraint_set0_flag` is the top bit of its byte, so flag 3 is 0x80 >> 3.
constexpr uint32_t kConstraintSet3 = 0x10;
constexpr uint32_t kChroma444 = 3;

bool IsAmong(int profile, std::span<const int> profiles) {
  return std::ranges::find(profiles, profile) != profiles.end();
}

void SkipScalingList(BitReader& bits, int size) {
  // A scale of 0 ends the list early.
  uint8_t scale = 8;
  // The 8-bit sum wraps, as the standard's modulo 256 requires. A first delta of -8 gives 0, and
  // the list ends after one element.
  for (int i = 0; i < size && scale != 0; ++i) scale += static_cast<uint8_t>(bits.Signed());
}

void SkipChromaFormatAndScalingMatrix(BitReader& bits) {
  constexpr int kSmallListCount = 6;
  const bool is_444 = bits.Unsigned(kChroma444) == kChroma444;
  if (is_444) bits.Skip(1);  // separate_colour_plane_flag
  bits.SkipGolomb(2);        // Bit depths.
  bits.Skip(1);              // qpprime_y_zero_transform_bypass_flag
  if (!bits.Flag()) return;
  // Six 4x4 lists come first, then two 8x8 lists, or six for 4:4:4.
  for (int list = 0; list < (is_444 ? 12 : 8); ++list) {
    if (bits.Flag()) SkipScalingList(bits, list < kSmallListCount ? 4 * 4 : 8 * 8);
  }
}

void SkipPictureOrder(BitReader& bits) {
  const uint32_t type = bits.Unsigned(2);
  if (type == 0) {
    bits.SkipGolomb();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (type == 1) {
    bits.Skip(1);                         // delta_pic_order_always_zero_flag
    bits.SkipGolomb(2);                   // Offsets of non-reference pictures and bottom fields.
    bits.SkipGolomb(bits.Unsigned(255));  // offset_for_ref_frame
  }
}

void SkipPictureSize(BitReader& bits) {
  bits.SkipGolomb(2);                   // Width and height.
  // The flag tested here is `frame_mbs_only_flag`; the skipped one is present only when it is 0.
  if (!bits.Flag()) bits.Skip(1);       // mb_adaptive_frame_field_flag
  bits.Skip(1);                         // direct_8x8_inference_flag
  if (bits.Flag()) bits.SkipGolomb(4);  // Cropping.
}

// Returns whether the parameters were present.
bool SkipOptionalHrd(BitReader& bits) {
  if (!bits.Flag()) return false;
  const uint32_t schedules = bits.Unsigned(31) + 1;
  bits.Skip(4 + 4);  // Scales.
  for (uint32_t i = 0; i < schedules; ++i) {
    bits.SkipGolomb(2);  // Bit rate and buffer size.
    bits.Skip(1);        // cbr_flag
  }
  bits.Skip(4 * 5);  // Lengths of the delay and offset fields.
  return true;
}

void ReadVui(BitReader& bits, H264RawVUI& vui) {
  ReadVideoSignal(bits, vui);
  if (bits.Flag()) bits.Skip(32 + 32 + 1);  // Timing.
  // Both calls must run, as each consumes its own part: joined by `||`, the second would be left
  // out whenever the first is present.
  const bool nal_hrd = SkipOptionalHrd(bits);
  const bool vcl_hrd = SkipOptionalHrd(bits);
  if (nal_hrd || vcl_hrd) bits.Skip(1);  // low_delay_hrd_flag
  bits.Skip(1);                          // pic_struct_present_flag
  vui.bitstream_restriction_flag = bits.Flag();
  if (!vui.bitstream_restriction_flag) return;
  bits.Skip(1);        // motion_vectors_over_pic_boundaries_flag
  bits.SkipGolomb(4);  // Limits of picture, macroblock and vector sizes.
  // The two positions enclose the fields below, end exclusive, counted in bits of the unescaped
  // unit. Values 2 and 4 are coded as 011 and 00101, so they lie 8 apart.
  vui.buffering_fields_begin = bits.position();
  vui.max_num_reorder_frames = static_cast<int>(bits.Unsigned(H264RawSPS::kMaxDpbFrames));
  vui.max_dec_frame_buffering = static_cast<int>(bits.Unsigned(H264RawSPS::kMaxDpbFrames));
  vui.buffering_fields_end = bits.position();
}

}  // namespace

std::optional<H264RawSPS> ParseH264Sps(NalUnit unit) {
  const std::vector<uint8_t> rbsp = UnescapeRbsp(unit);
  // The reader holds only a span, so `rbsp` must outlive it.
  BitReader bits(rbsp);
  bits.Skip(8);  // Unit header.

  H264RawSPS sps;
  sps.profile_idc = static_cast<int>(bits.Bits(8));
  const uint32_t constraints = bits.Bits(8);
  sps.level_idc = static_cast<int>(bits.Bits(8));
  sps.id = static_cast<int>(bits.Unsigned(H264RawSPS::kIdCount - 1));
  if (IsAmong(sps.profile_idc, kProfilesWithChromaFormat)) SkipChromaFormatAndScalingMatrix(bits);
  bits.SkipGolomb();  // log2_max_frame_num_minus4
  SkipPictureOrder(bits);
  sps.max_num_ref_frames = static_cast<int>(bits.Unsigned(H264RawSPS::kMaxDpbFrames));
  bits.Skip(1);  // gaps_in_frame_num_value_allowed_flag
  SkipPictureSize(bits);

  const bool intra_only =
      (constraints & kConstraintSet3) && IsAmong(sps.profile_idc, kProfilesWithIntraVariant);
  // These defaults must be set before ReadVui, which overwrites them when the VUI states limits.
  // Profile 100 with a constraint byte of 0x10 gives 0; profile 77 gives `kMaxDpbFrames`.
  sps.vui.max_num_reorder_frames = intra_only ? 0 : H264RawSPS::kMaxDpbFrames;
  sps.vui.max_dec_frame_buffering = sps.vui.max_num_reorder_frames;
  sps.vui_parameters_present_flag = bits.Flag();
  if (sps.vui_parameters_present_flag) ReadVui(bits, sps.vui);

  // Input that is cut off or out of range anywhere, even late in the VUI, discards the whole SPS.
  if (!bits.ok()) return std::nullopt;
  return sps;
}

}  // namespace tvq
