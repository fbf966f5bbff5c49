// The text of a calibration offset: one line of decimal numbers that describes every lens of a
// camera. Underscores separate the lens count, one block per lens, and a closing code:
//
//   layout        lenses  block                                              closing fields
//   kSharedFrame  1, 2    R cx cy aZ aY aX                                   w h camera<<8|type
//   kShort        3...    R cx cy aZ aY aX w h type                          camera
//   kLong         3...    R cx cy aZ aY aX w h type t0 t1 t2                 camera
//   kPolynomial   1...    R cx cy aZ aY aX t0 t1 t2 k0..k3 w h type          2<<16|camera<<8
//   kOmni         1...    xi fx fy cx cy aZ aY aX t0 t1 t2 d0..d4 w h type   3<<16|camera<<8
//
// R is the radius of the image circle about (cx, cy), in a picture of w by h pixels. With two
// lenses that picture holds both circles. The angles are degrees and stand for
// Ry(aY + 90) Rz(aZ) Rx(aX).
//
// This file knows where the fields lie and how they are printed. What a text must satisfy, and what
// becomes of its values, is up to its two readers: hqc::CameraOffset and tvq::ParseOffsetString.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hqc {

// Appends the pieces between the `delimiters`, empty ones too.
void SplitString(const std::string& text, const std::string& delimiters,
                 std::vector<std::string>& pieces);

}  // namespace hqc

namespace tvq {

// The same, except that an empty last piece is left out.
void SplitString(const std::string& text, const std::string& separators,
                 std::vector<std::string>& pieces);

// The upper half of the closing code. The first version predates it, and so reads as 0.
inline constexpr int kLegacyOffset = 0;
inline constexpr int kPolynomialOffset = 2;
inline constexpr int kOmniOffset = 3;

namespace offset_text {

inline constexpr char kSeparator[] = "_";
inline constexpr int kLensTypeMask = 0xFF;
inline constexpr size_t kPolynomialCoefficients = 4;
inline constexpr size_t kOmniCoefficients = 5;

enum class Layout { kSharedFrame, kShort, kLong, kPolynomial, kOmni };

using Fields = std::vector<std::string>;

// One lens as written. What the layout lacks is 0.
struct Block {
  double radius = 0;
  double xi = 0, fx = 0, fy = 0;
  double cx = 0, cy = 0;
  double aZ = 0, aY = 0, aX = 0;
  std::array<double, 3> translation{};
  std::array<double, kOmniCoefficients> distortion{};
  int width = 0, height = 0;
  int lens_type = 0;  // In kSharedFrame it is read as the whole closing code.
};

// Numbers read as atoi() and atof() read them in the C locale; a missing field is 0.
int ReadLensCount(const Fields& fields);
int ReadVersion(const Fields& fields);
int ReadCameraType(const Fields& fields, Layout layout);

int64_t FieldCount(Layout layout, int lens_count);

// The layout of that version in which the lens count needs exactly as many fields as there are.
std::optional<Layout> FindLayout(const Fields& fields, int version);

// `fields` must hold at least FieldCount() entries for its lens count.
std::vector<Block> ReadBlocks(const Fields& fields, Layout layout);

// Whether the field is, whole, an integer that fits in 32 bits.
bool IsWholeNumber(const std::string& field);
// Whether the field is, whole, a real number that is finite in single precision.
bool IsFiniteNumber(const std::string& field);

// A field that is not, whole, a number of its kind: an integer that fits in 32 bits, or a real
// that is finite in single precision. The readers above take whatever leads a field; this is for
// those that must refuse the rest.
struct NumberFault {
  size_t index = 0;    // in the fields
  int lens = -1;       // whose block holds it; -1 for the lens count and the closing fields
  const char* name{};  // as "radius R", "centre cx", "lens count", "version code"
  bool whole = false;  // an integer field
};

// The first such field in the order of the text, or nothing. `fields` are those of a text whose
// layout FindLayout() gave.
std::optional<NumberFault> FirstNonNumber(const Fields& fields, Layout layout);

// kSharedFrame takes its size and lens type from the first block. Nothing when the camera type, or
// that lens type, does not fit in the closing code, or when a real value is not finite in single
// precision, as IsFiniteNumber would refuse it.
std::optional<std::string> Write(Layout layout, std::span<const Block> blocks, int camera_type);

// Sizes come from files, so doubling one saturates.
inline int Doubled(int size) {
  using Limits = std::numeric_limits<int>;
  return static_cast<int>(std::clamp<int64_t>(int64_t{2} * size, Limits::min(), Limits::max()));
}

}  // namespace offset_text
}  // namespace tvq
