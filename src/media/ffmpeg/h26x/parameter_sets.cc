/*
 * Collects the parameter sets of a stream and answers questions about them. Extradata or Annex B
 * bytes are split into units, and `ReadUnit` sorts these by kind: an SPS is parsed and stored, a
 * PPS records which SPS it names, and a slice or buffering period sets the active SPS. `Syntax`
 * supplies what differs between H.264 and HEVC, so the class itself is written once. State builds
 * up over calls, and a slice can be read only after its PPS. The C-style functions at the end
 * build a temporary collection or merely look for unit types.
 */
#include "media/ffmpeg/h26x/parameter_sets.h"

#include <algorithm>
#include <set>

#include "media/ffmpeg/av.h"
#include "media/ffmpeg/h26x/bit_reader.h"

namespace tvq {
namespace {

using Bytes = std::span<const uint8_t>;

// What a unit means to `ReadUnit`, whichever standard it comes from. Units of kind `kOther` are
// accepted without being read.
enum class UnitKind { kSps, kPps, kSlice, kSei, kOther };

// The ids that we read from a PPS, a slice or an SEI unit all lie within its first bytes.
constexpr size_t kUnitHeadSize = 64;
constexpr uint32_t kBufferingPeriod = 0;

// What differs between the two standards.
template <typename Sps>
struct Syntax;

template <>
struct Syntax<H264RawSPS> {
  // The unit header is one byte here and two in HEVC; the ids are read from behind it.
  static constexpr size_t kHeaderBits = 8;
  static constexpr uint32_t kMaxPpsId = 255;
  static constexpr auto ParseSps = ParseH264Sps;
  static constexpr auto SplitRecord = SplitAvcRecord;

  // A record begins with version 1, whereas Annex B data begins with a zero byte. The caller has
  // ruled out empty extradata.
  static bool IsRecord(Bytes extradata) { return extradata[0] == 1; }

  static UnitKind KindOf(NalUnit unit) {
    switch (H264NalType(unit[0])) {
      case kH264Sps:
        return UnitKind::kSps;
      case kH264Pps:
        return UnitKind::kPps;
      case kH264Sei:
        return UnitKind::kSei;
      case kH264Slice:
      case kH264IdrSlice:
      case kH264AuxiliarySlice:
        return UnitKind::kSlice;
      default:
        return UnitKind::kOther;
    }
  }

  // first_mb_in_slice and slice_type.
  static void SkipToSlicePpsId(NalUnit, BitReader& bits) { bits.SkipGolomb(2); }
};

template <>
struct Syntax<H265RawSPS> {
  static constexpr size_t kHeaderBits = 16;
  static constexpr uint32_t kMaxPpsId = 63;
  static constexpr auto ParseSps = ParseHevcSps;
  static constexpr auto SplitRecord = SplitHevcRecord;

  // Early writers left the record's version at 0, so whatever is no start code counts.
  static bool IsRecord(Bytes extradata) {
    // Start codes begin 00 00 01 or 00 00 00, so a third byte above 1 or an earlier nonzero byte
    // means a record. Three bytes or fewer are left to the Annex B reader.
    return extradata.size() > 3 && (extradata[0] != 0 || extradata[1] != 0 || extradata[2] > 1);
  }

  static bool IsIrap(int type) { return type >= kHevcFirstIrapSlice && type <= kHevcLastIrapSlice; }

  static UnitKind KindOf(NalUnit unit) {
    // The layer id is six bits wide: the lowest bit of the first byte and the top five of the
    // second. For the header 42 01 it is 0 and the type is 33, an SPS of the base layer. Units of
    // other layers are ignored, as are those too short for a header.
    const bool base_layer = unit.size() > 1 && (unit[0] & 1) == 0 && unit[1] >> 3 == 0;
    if (!base_layer) return UnitKind::kOther;
    const int type = HevcNalType(unit[0]);
    if (type == kHevcSps) return UnitKind::kSps;
    if (type == kHevcPps) return UnitKind::kPps;
    if (type == kHevcPrefixSei) return UnitKind::kSei;
    // Types 10 to 15 and those above 21 that are not matched earlier are no slices to us.
    return type <= kHevcLastPlainSlice || IsIrap(type) ? UnitKind::kSlice : UnitKind::kOther;
  }

  // first_slice_segment_in_pic_flag, and no_output_of_prior_pics_flag where there is one.
  static void SkipToSlicePpsId(NalUnit unit, BitReader& bits) {
    bits.Skip(IsIrap(HevcNalType(unit[0])) ? 2 : 1);
  }
};

// Passes the type and size of the first SEI message. Both standards put a buffering period first.
bool EnterBufferingPeriod(BitReader& bits) {
  // The size is a run of 0xFF bytes closed by a smaller one, so 300 is stored as 0xFF 0x2D. Its
  // value is dropped; what counts is that `bits` then stands at the payload, which opens with the
  // SPS id.
  constexpr uint32_t kSizeContinues = 0xFF;
  if (bits.Bits(8) != kBufferingPeriod) return false;
  while (bits.Bits(8) == kSizeContinues) {
  }
  return true;
}

template <typename Sps, typename Question>
int AskExtradata(Bytes extradata, Question question, int* answer) {
  *answer = 0;
  // `sps` points into this local collection, so `question` has to return a plain value and not a
  // reference to the SPS.
  ParameterSets<Sps> sets;
  if (const int ret = sets.ReadExtradata(extradata); ret < 0) return ret;
  const Sps* sps = sets.FindSpsOfFirstPps();
  if (sps == nullptr) return AVERROR(EINVAL);
  *answer = question(*sps);
  return 0;
}

// `missing` is a copy from which found types are struck off, so repeated units do no harm and the
// search stops once it is empty. Unit contents are not parsed.
bool HasUnitsOfTypes(Bytes data, int (*type_of)(uint8_t), std::set<int> missing) {
  for (size_t at = FindStartCode(data, 0); at < data.size(); at = FindStartCode(data, at)) {
    at += data[at + 2] == 0 ? 4 : 3;
    // A start code at the very end has no header byte behind it.
    if (at < data.size()) missing.erase(type_of(data[at]));
    if (missing.empty()) return true;
  }
  return false;
}

}  // namespace

template <typename Sps>
int ParameterSets<Sps>::ReadAnnexB(Bytes data) {
  const std::vector<NalUnit> units = SplitAnnexB(data);
  return units.empty() ? AVERROR_INVALIDDATA : ReadUnits(units);
}

template <typename Sps>
int ParameterSets<Sps>::ReadExtradata(Bytes data) {
  // Empty extradata also goes to `ReadAnnexB`, which finds no unit and returns the error.
  if (data.empty() || !Syntax<Sps>::IsRecord(data)) return ReadAnnexB(data);
  const auto units = Syntax<Sps>::SplitRecord(data);
  return units ? ReadUnits(*units) : AVERROR_INVALIDDATA;
}

template <typename Sps>
const Sps* ParameterSets<Sps>::FindSpsWithVui() const {
  // The active id may name an SPS that was never stored, because a PPS or an SEI message can refer
  // to any id. `FindSps` then gives null and the search below takes over.
  const Sps* active = active_sps_id_ ? FindSps(*active_sps_id_) : nullptr;
  if (active != nullptr && active->vui_parameters_present_flag) return active;
  // The map is ordered by id, which makes the first hit the lowest.
  for (const auto& [id, sps] : sps_by_id_) {
    if (sps.vui_parameters_present_flag) return &sps;
  }
  return nullptr;
}

template <typename Sps>
const Sps* ParameterSets<Sps>::FindSpsOfFirstPps() const {
  return sps_id_by_pps_id_.empty() ? nullptr : FindSps(sps_id_by_pps_id_.begin()->second);
}

template <typename Sps>
int ParameterSets<Sps>::ReadUnits(std::span<const NalUnit> units) {
  for (const NalUnit unit : units) {
    // Units taken in before the malformed one stay in the collection.
    if (!ReadUnit(unit)) return AVERROR_INVALIDDATA;
  }
  return 0;
}

template <typename Sps>
bool ParameterSets<Sps>::ReadUnit(NalUnit unit) {
  using Standard = Syntax<Sps>;
  // A slice can be large, so just its head is copied and unescaped. `bits` refers to `head`, which
  // must outlive it.
  const std::vector<uint8_t> head = UnescapeRbsp(unit.first(std::min(unit.size(), kUnitHeadSize)));
  BitReader bits(head);
  bits.Skip(Standard::kHeaderBits);
  const auto read_pps_id = [&] { return static_cast<int>(bits.Unsigned(Standard::kMaxPpsId)); };
  const auto read_sps_id = [&] { return static_cast<int>(bits.Unsigned(Sps::kIdCount - 1)); };

  switch (Standard::KindOf(unit)) {
    case UnitKind::kSps: {
      // The parser gets the whole unit, still escaped, because an SPS may be longer than the head.
      const std::optional<Sps> sps = Standard::ParseSps(unit);
      // A later SPS with the same id overwrites the stored one in place, so pointers returned
      // earlier then show the new contents.
      if (sps) sps_by_id_[sps->id] = *sps;
      return sps.has_value();
    }
    case UnitKind::kPps: {
      // The PPS id comes first in the bits and each read moves on, so it needs a statement of its
      // own before the SPS id is read.
      const int pps_id = read_pps_id();
      sps_id_by_pps_id_[pps_id] = read_sps_id();
      return bits.ok();
    }
    case UnitKind::kSlice: {
      Standard::SkipToSlicePpsId(unit, bits);
      // A slice names just its PPS, and the map leads from there to the SPS. A PPS that has not
      // been seen makes the read fail.
      const auto pps = sps_id_by_pps_id_.find(read_pps_id());
      if (pps == sps_id_by_pps_id_.end()) return false;
      active_sps_id_ = pps->second;
      return bits.ok();
    }
    case UnitKind::kSei:
      // Any other first message leaves the active SPS as it was.
      if (EnterBufferingPeriod(bits)) active_sps_id_ = read_sps_id();
      return bits.ok();
    case UnitKind::kOther:
      break;
  }
  return true;
}

template <typename Sps>
const Sps* ParameterSets<Sps>::FindSps(int id) const {
  const auto entry = sps_by_id_.find(id);
  return entry != sps_by_id_.end() ? &entry->second : nullptr;
}

// The member templates are defined in this source file, so both versions must be instantiated here
// for other files to link.
template class ParameterSets<H264RawSPS>;
template class ParameterSets<H265RawSPS>;

int h264_extradata_needs_multiple_refs(const void*, const uint8_t* data, int size,
                                       int* needs_multiple_refs) {
  // The answer is stored in an int, so it arrives as 1 or 0.
  const auto question = [](const H264RawSPS& sps) { return sps.max_num_ref_frames > 1; };
  return AskExtradata<H264RawSPS>(BytesOf(data, size), question, needs_multiple_refs);
}

int hevc_extradata_reorder_depth(const void*, const uint8_t* data, int size, int* depth) {
  const auto question = [](const H265RawSPS& sps) { return sps.sps_max_num_reorder_pics; };
  return AskExtradata<H265RawSPS>(BytesOf(data, size), question, depth);
}

int h264_packet_has_parameter_sets(const void*, const uint8_t* data, int size) {
  return HasUnitsOfTypes(BytesOf(data, size), H264NalType, {kH264Sps, kH264Pps});
}

int hevc_packet_has_parameter_sets(const void*, const uint8_t* data, int size) {
  return HasUnitsOfTypes(BytesOf(data, size), HevcNalType, {kHevcVps, kHevcSps, kHevcPps});
}

}  // namespace tvq
