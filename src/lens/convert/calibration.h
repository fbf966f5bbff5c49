// The working form of the offset conversions: an hqc::CameraOffset with each lens's values
// together.
//
// What all conversions in this folder share: they compute in single precision and halve sizes as
// integers; lens types refer to lens/curve/vision_table.h; input and output may be one string; and
// they keep no state, so any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lens/offset/lens_rotation.h"
#include "lens/offset/offset_text.h"

namespace tvq::OffsetConvert {

struct Lens {
  // Scales everything that is measured in pixels, but for the picture's size.
  void Scale(float factor);

  int type = 0;
  int width = 0, height = 0;
  float cx = 0, cy = 0;
  float radius = 0;              // Not written in version 3,
  float fx = 0, fy = 0, xi = 0;  // and these only there.
  float focal = 0;               // Derived when the text is read.
  hqc::LensAngles angles;
  cv::Vec3f translation;
  std::vector<float> distortion;  // That of the lens type in version 1.
};

struct Calibration {
  // A text that is not an offset gives no lenses.
  explicit Calibration(const std::string& text);

  // False, with `out` untouched, when a value is not finite.
  [[nodiscard]] bool Format(std::string& out) const;

  bool IsFinite() const;
  bool IsPair() const { return lenses.size() == 2; }

  // Describes each lens of a side-by-side pair in its own half of the picture, and the reverse.
  // Anything but a pair is left as it is.
  void SplitSideBySide();
  void JoinSideBySide();

  int version = kLegacyOffset;
  uint32_t camera_type = 0;
  bool has_translations = false;  // Decides the layout of version 1; the others always have them.
  std::vector<Lens> lenses;
};

// Writes what `edit` makes of the input's calibration. When it returns false, or leaves a value
// that is not finite, the output is an exact copy of the input and the result is false.
template <typename Edit>
bool Rewrite(const std::string& in, std::string& out, Edit edit) {
  Calibration calibration(in);
  if (edit(calibration) && calibration.Format(out)) return true;
  out = in;
  return false;
}

// Results of the conversions that report one.
inline constexpr int kConverted = 0;
inline constexpr int kNotConverted = -1;

}  // namespace tvq::OffsetConvert
