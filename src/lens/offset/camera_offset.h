#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lens/offset/offset_text.h"

namespace cv {
class Mat;
}

namespace hqc {

// A calibration offset (see offset_text.h) as the vision libraries hold it: one list per quantity,
// with an entry per lens. Values stay as written, so the two lenses of a pair are both measured in
// the whole picture. Lens types refer to lens/curve/vision_table.h, and angles are degrees.
//
// Setters replace a list and resize no other. A getter that returns false has not touched its
// outputs; the indexed ones do so for a lens that is not there. Not thread-safe.
class CameraOffset {
 public:
  using Translation = std::array<float, 3>;
  using Floats = std::vector<float>;
  using Ints = std::vector<int32_t>;

  static constexpr int kMaxLenses = 8;

  // Text -----------------------------------------------------------------------------------------

  // 0 for a well-formed text of one to eight lenses, otherwise -1.
  static int CheckOffsetString(const std::string& text);

  // Replaces everything. A text that fails the check changes nothing.
  void SetOffset(const std::string& text);

  // Writes the object in its version. False when a list that the version needs has the wrong size,
  // when a value it writes is not finite, or when the camera type or lens type does not fit in the
  // closing code.
  bool GetOffset(std::string& out);

  // Writes the selected lenses, as a text of the first version, to text() here and in `target`.
  // A selection of the wrong size means all of them. False as for GetOffset, and when no lens is
  // selected; both texts then stay as they were.
  bool GetLensSubsetOffset(CameraOffset& target, const std::vector<bool>& selected);

  // The text last accepted or written.
  const std::string& text() const { return text_; }

  // Lists ----------------------------------------------------------------------------------------

  // One object per lens. A pair's picture is cut in two across its longer side.
  std::vector<CameraOffset> SplitByLens() const;

  // Makes the scaled getters answer for pictures of these sizes; with zeros for a lens whose aspect
  // ratio would change, or whose picture has no area.
  void SetScaleFromImageSizes(const Ints& new_widths, const Ints& new_heights);

  // tvq::kLegacyOffset, kPolynomialOffset or kOmniOffset; other values are ignored.
  void SetVersion(uint32_t version);
  uint32_t GetVersion() const { return version_; }

  void SetLensCount(int32_t count) { lensCount_ = count; }
  bool GetLensCount(int32_t& count) const;

  void SetCameraType(uint32_t type) { cameraType_ = type; }
  bool GetCameraType(uint32_t& type) const;

  void SetLensTypes(const Ints& types) { lensType_ = types; }
  bool GetLensTypes(Ints& types) const;
  bool GetLensType(int32_t& type, int index) const;
  bool GetLensType(uint32_t& type, int index) const;

  void SetImageSizes(const Ints& widths, const Ints& heights);
  bool GetImageSizes(Ints& widths, Ints& heights) const;
  bool GetImageSize(int32_t& width, int32_t& height, int index) const;

  // Unscaled. False while there are no centres.
  void SetLensCenters(const Floats& cx, const Floats& cy);
  bool GetLensCenters(Floats& cx, Floats& cy) const;
  bool GetLensCenter(float& cx, float& cy, int index) const;

  // Scaled. The radius of an omnidirectional lens is derived when its text is read.
  void SetLensCircles(const Floats& cx, const Floats& cy, const Floats& radius);
  bool GetLensCircles(Floats& cx, Floats& cy, Floats& radius) const;
  bool GetLensCircle(float& cx, float& cy, float& radius, int index) const;

  // Scaled, but for xi. False unless the offset is omnidirectional.
  void SetLensIntrinsics(const Floats& cx, const Floats& cy, const Floats& fx, const Floats& fy,
                         const Floats& xi);
  bool GetLensIntrinsics(Floats& cx, Floats& cy, Floats& fx, Floats& fy, Floats& xi) const;
  bool GetLensIntrinsics(float& cx, float& cy, float& fx, float& fy, float& xi, int index) const;

  void SetLensRotations(const Floats& aX, const Floats& aY, const Floats& aZ);
  bool GetLensRotations(Floats& aX, Floats& aY, Floats& aZ) const;
  bool GetLensRotation(float& aX, float& aY, float& aZ, int index) const;

  void SetLensTranslations(const std::vector<Translation>& list) { translation_ = list; }
  bool GetLensTranslations(std::vector<Translation>& list) const;
  bool GetLensTranslation(float& t0, float& t1, float& t2, int index) const;

  void SetDistortions(const std::vector<Floats>& lists) { distortion_ = lists; }

  // Derived geometry -----------------------------------------------------------------------------
  // Matrices are 3x3 CV_32F, and pixel values are scaled. For a lens that is missing from a list
  // that it needs, a one-lens form leaves its output as it is, and a list form ends before it.

  void GetRotationMatrix(cv::Mat& rotation, int index) const;
  void GetRotationMatrices(std::vector<cv::Mat>& rotations) const;

  // The rotation from lens 0 to this lens.
  void GetRelativeRotationMatrix(cv::Mat& rotation, int index) const;
  void GetRelativeRotationMatrices(std::vector<cv::Mat>& rotations) const;

  // Turns the whole rig: every lens rotation is multiplied by Ry(y) Rz(z) Rx(x) on the right.
  void RotateOffset(float x, float y, float z);

  void GetFocalLength(float& focal, int index) const;
  void GetFocalLengths(Floats& focals) const;

  // For a polynomial lens these go by the lens table, not by the text's coefficients.
  void GetFocalLengthPair(float& fx, float& fy, int index) const;
  void GetFocalLengthPairs(Floats& fx, Floats& fy) const;

  void GetCameraMatrix(cv::Mat& matrix, int index) const;
  void GetCameraMatrices(std::vector<cv::Mat>& matrices) const;

  // The text's coefficients, or the lens type's tvq::RadiusPolynomial when it has none.
  void GetDistortion(Floats& coefficients, int index) const;
  void GetDistortions(std::vector<Floats>& lists) const;

  // The tvq::LensCurve. An omnidirectional offset leaves the output as it is.
  void GetPolynomial(std::vector<double>& coefficients, int index) const;
  void GetPolynomials(std::vector<std::vector<double>>& lists) const;

  // FitEvenDistortion of GetDistortion.
  void GetEvenPolynomial(Floats& coefficients, int index) const;
  void GetEvenPolynomials(std::vector<Floats>& lists) const;

  // CV_8UC1 masks of the size of lens 0's picture, unscaled: 1 inside the image circles. The first
  // shrinks the circle of a lone lens, and returns the factor it used.
  float GetLensMask(cv::Mat& mask) const;
  void GetSingleLensMask(cv::Mat& mask, int lens) const;

  // Writes every lens's matrices and polynomials to standard output.
  void PrintCameraParams() const;

 private:
  template <typename... Lists>
  bool OnePerLens(const Lists&... lists) const {
    return ((std::ssize(lists) == lensCount_) && ...);
  }
  template <typename... Lists>
  bool HasLens(int index, const Lists&... lists) const {
    return index >= 0 && index < lensCount_ && ((index < std::ssize(lists)) && ...);
  }

  float ScaleOf(int index) const { return OnePerLens(scale_) ? scale_[index] : 1; }

  // What the derived getters read of a lens, so that they read only what is there.
  enum class Derived {
    kRotation,
    kRelativeRotation,
    kFocal,
    kFocalPair,
    kCameraMatrix,
    kDistortion,
    kPolynomial,
    kEvenPolynomial,
    kPrint
  };
  bool CanDerive(Derived what, int index) const;
  template <typename T>
  void Collect(Derived what, void (CameraOffset::*getter)(T&, int) const,
               std::vector<T>& list) const {
    list.clear();
    for (int i = 0; CanDerive(what, i); ++i) (this->*getter)(list.emplace_back(), i);
  }
  Floats Scaled(Floats values) const;

  void AppendLens(const tvq::offset_text::Block& block, tvq::offset_text::Layout layout);
  bool CanWrite(uint32_t version) const;
  tvq::offset_text::Layout LayoutFor(uint32_t version) const;
  tvq::offset_text::Block BlockOf(int index, tvq::offset_text::Layout layout) const;
  void DrawCircles(cv::Mat& mask, int first_lens, int end_lens, float factor) const;

  std::string text_;
  int32_t lensCount_ = 0;
  uint32_t cameraType_ = 0;
  uint32_t version_ = tvq::kLegacyOffset;
  Floats scale_;
  Ints lensType_, width_, height_;
  Floats cx_, cy_, radius_;
  Floats aX_, aY_, aZ_;
  std::vector<Translation> translation_;
  std::vector<Floats> distortion_;
  std::vector<std::vector<double>> polynomial_;
  Floats xi_, fx_, fy_;
};

}  // namespace hqc
