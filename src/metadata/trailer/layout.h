/*
 * Gives the footers, record headers and index entries of a trailer as structs that are copied to
 * and from file bytes directly. Field order, widths and packing are therefore the format itself,
 * and the size assertions at the end guard them. A default-constructed footer already carries its
 * signature, so a writer has only the sizes to fill in.
 */
#pragma once

// The fixed blocks of a trailer, byte for byte as they lie in the file.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "metadata/trailer/frame_info.h"

namespace extra_info::layout {

static_assert(std::endian::native == std::endian::little, "the blocks are copied as they are");

using Signature = std::array<char, 32>;

// The parameter type admits only literals of exactly 32 characters plus the terminating null,
// which is not copied. A signature of another length does not compile.
consteval Signature MakeSignature(const char (&text)[sizeof(Signature) + 1]) {
  Signature signature{};
  std::copy_n(text, signature.size(), signature.begin());
  return signature;
}

inline constexpr Signature kClosingSignature = MakeSignature("8db42d694ccc418790edff439fe026bf");
inline constexpr Signature kGyroSignature = MakeSignature("9c792b1ac55c40418d36ffb0d1d16b58");

// ParseInfo and FrameInfo hold sizes and offsets as int, so a larger trailer could not be
// described.
inline constexpr int64_t kMaxTrailerSize = std::numeric_limits<int32_t>::max();

// metadata_size leaves out the footer itself: 100 bytes of metadata take 140 bytes with it.
struct V2Footer {
  uint32_t metadata_size = 0;
  uint32_t version = Version2;
  Signature signature = kClosingSignature;

  bool IsValid() const { return version == Version2 && signature == kClosingSignature; }
};

struct V2GyroFooter {
  uint32_t gyro_size = 0;
  std::array<uint8_t, 8> reserved = {};
  Signature signature = kGyroSignature;

  // A size of zero counts as no gyro block, even under the right signature.
  bool IsValid() const { return gyro_size != 0 && signature == kGyroSignature; }
};

// Unlike the sizes in the version-2 footers, trailer_size includes these 72 bytes.
struct V3Footer {
  std::array<uint8_t, 32> reserved = {};
  uint32_t trailer_size = 0;
  uint32_t version = Version3;
  Signature signature = kClosingSignature;

  bool IsValid() const { return version == Version3 && signature == kClosingSignature; }
};

// Follows the payload that it describes.
struct [[gnu::packed]] RecordHeader {
  FrameFormat format;
  FrameType type;
  int32_t size;
};

// Type and format stand the other way round than in a RecordHeader.
struct [[gnu::packed]] IndexEntry {
  FrameType type;
  FrameFormat format;
  uint32_t size;
  uint32_t offset;
};

inline constexpr int kV2FooterSize = sizeof(V2Footer);
inline constexpr int kV2GyroFooterSize = sizeof(V2GyroFooter);
inline constexpr int kV3FooterSize = sizeof(V3Footer);
inline constexpr int kRecordHeaderSize = sizeof(RecordHeader);
inline constexpr int kIndexEntrySize = sizeof(IndexEntry);

static_assert(kV2FooterSize == 40 && kV2GyroFooterSize == 44 && kV3FooterSize == 72);
// Without packing, alignment would pad these two to 8 and 12 bytes.
static_assert(kRecordHeaderSize == 6 && kIndexEntrySize == 10);

}  // namespace extra_info::layout
