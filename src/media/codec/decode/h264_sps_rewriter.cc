/*
 * Re-encodes two Exp-Golomb fields of an H.264 SPS. Because their coded length varies, the bits
 * behind them may shift, so the unit is unescaped, copied bit by bit around the new fields, closed
 * with a new stop bit and escaped again. The Annex B function splits the data into units, sends
 * each SPS through that path and copies the bytes between them as they are.
 */
#include "media/codec/decode/h264_sps_rewriter.h"

#include "media/ffmpeg/h26x/nal.h"
#include "media/ffmpeg/h26x/sps.h"

namespace tvq {
namespace {

constexpr uint8_t kEmulationPreventionByte = 3;

class BitWriter {
 public:
  void Bit(bool bit) {
    // A byte starts out as zero, so the bits left over after the stop bit already serve as
    // alignment zeros.
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }

  // ue(v).
  void Unsigned(uint32_t value) {
    // Widened to 64 bits so that adding 1 to the largest value does not wrap. Value 4 is coded as
    // 5, binary 101, with length 2 and so two zeros in front: 00101.
    const uint64_t coded = uint64_t{value} + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    for (int i = 0; i < length; ++i) Bit(false);
    for (int i = length; i >= 0; --i) Bit((coded >> i) & 1);
  }

  void CopyBits(std::span<const uint8_t> from, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) Bit((from[i / 8] >> (7 - i % 8)) & 1);
  }

  // rbsp_trailing_bits().
  std::vector<uint8_t> Finish() {
    Bit(true);
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// The position of the rbsp_stop_one_bit, or 0 when there is none.
size_t StopBitPosition(std::span<const uint8_t> rbsp) {
  for (size_t byte = rbsp.size(); byte > 0; --byte) {
    const uint8_t value = rbsp[byte - 1];
    if (value == 0) continue;
    int low = 0;
    while (((value >> low) & 1) == 0) ++low;
    // For 10 bytes ending in 0xA8 (10101000), low is 3 and the position is 80 - 1 - 3 = 76.
    return byte * 8 - 1 - low;
  }
  return 0;
}

std::vector<uint8_t> EscapeRbsp(std::span<const uint8_t> rbsp) {
  std::vector<uint8_t> escaped;
  escaped.reserve(rbsp.size() + rbsp.size() / 64 + 1);
  size_t zeros = 0;
  for (const uint8_t byte : rbsp) {
    // Bytes 00 00 01 become 00 00 03 01, so no start code shows up inside the unit. The inserted
    // byte ends the run of zeros.
    if (zeros >= 2 && byte <= kEmulationPreventionByte) {
      escaped.push_back(kEmulationPreventionByte);
      zeros = 0;
    }
    escaped.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return escaped;
}

}  // namespace

std::optional<std::vector<uint8_t>> RewriteH264Sps(std::span<const uint8_t> unit,
                                                   H264BufferingLimits limits) {
  const auto fits = [](int limit) { return limit >= 0 && limit <= H264RawSPS::kMaxDpbFrames; };
  if (!fits(limits.max_num_reorder_frames) || !fits(limits.max_dec_frame_buffering)) {
    return std::nullopt;
  }
  if (unit.empty() || H264NalType(unit[0]) != kH264Sps) return std::nullopt;
  const std::optional<H264RawSPS> sps = ParseH264Sps(unit);
  if (!sps) return std::nullopt;
  if (!sps->vui_parameters_present_flag || !sps->vui.bitstream_restriction_flag) {
    return std::vector<uint8_t>(unit.begin(), unit.end());
  }
  const std::vector<uint8_t> rbsp = UnescapeRbsp(unit);
  const size_t stop = StopBitPosition(rbsp);
  // The stop bit must not lie before the end of the two fields, or the unit is cut short.
  if (stop < sps->vui.buffering_fields_end) return std::nullopt;

  BitWriter out;
  out.CopyBits(rbsp, 0, sps->vui.buffering_fields_begin);
  out.Unsigned(static_cast<uint32_t>(limits.max_num_reorder_frames));
  out.Unsigned(static_cast<uint32_t>(limits.max_dec_frame_buffering));
  // Ends before the old stop bit, since Finish writes its own.
  out.CopyBits(rbsp, sps->vui.buffering_fields_end, stop);
  return EscapeRbsp(out.Finish());
}

std::optional<std::vector<uint8_t>> RewriteH264SpsInAnnexB(std::span<const uint8_t> data,
                                                           H264BufferingLimits limits) {
  const std::vector<NalUnit> units = SplitAnnexB(data);
  if (units.empty()) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(data.size() + 8);
  // The first input byte not yet written out. Start codes and other units go out in one run when
  // the next SPS, or the end, is reached.
  const uint8_t* copied = data.data();
  for (const NalUnit unit : units) {
    if (H264NalType(unit[0]) != kH264Sps) continue;
    const auto rewritten = RewriteH264Sps(unit, limits);
    if (!rewritten) return std::nullopt;
    out.insert(out.end(), copied, unit.data());
    out.insert(out.end(), rewritten->begin(), rewritten->end());
    copied = unit.data() + unit.size();
  }
  out.insert(out.end(), copied, data.data() + data.size());
  return out;
}

}  // namespace tvq
