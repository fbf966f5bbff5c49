// A calibration offset (see offset_text.h) as the stabiliser holds it: one record per lens, each in
// the pixels of that lens's own picture. Lens types refer to lens/curve/stabilizer_table.h.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "lens/curve/lens_curve.h"

namespace tvq {

class ByteArchiveReader;
class ByteArchiveWriter;

enum CameraModelType : int32_t {
  kNoCameraModel = -1,
  kFisheyeModel = 0,
  kPinholeModel = 2,
  kOmniModel = 3,
};

// A pair of this camera type has its first lens mirrored.
inline constexpr int kMirroredCameraType = 5;

struct LensOffset {
  // Fisheye: the four of a RadiusPolynomial. Otherwise k1, k2, k3, p1, p2.
  Eigen::VectorXd distortion;
  int32_t width = 0;
  int32_t height = 0;
  double fx = 0;
  double fy = 0;
  Eigen::Vector2d center = Eigen::Vector2d::Zero();
  double xi = 0;
  int32_t lensType = -1;
  int32_t modelType = kNoCameraModel;
  // Takes a direction of the camera body into the lens's frame.
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  int32_t cameraType = 11;
  int32_t mirrorFlag = 0;
};

using LensOffsets = std::vector<LensOffset>;

// A fisheye lens given by its curve and its image circle.
struct PolynomialLensParams {
  // Sets the record's model, size, centre and lens type, and leaves the rest.
  void ToLensOffset(LensOffset& record) const;

  LensCurve curve{};
  double fov = 0;  // Degrees.
  int32_t lensType = 0;
  int32_t width = 0;
  int32_t height = 0;
  double cx = 0;
  double cy = 0;
  double radius = 0;
};

// Results of the readers and writers. A failure leaves the output untouched.
inline constexpr int kOffsetOk = 0;
inline constexpr int kOffsetInvalid = -1;
inline constexpr int kOffsetHasNoLenses = 1;
inline constexpr int kOffsetBadSharedFrame = 3;  // One or two lenses with the wrong field count.

// Looser than hqc::CameraOffset: any characters, any number of lenses, a trailing underscore.
int ParseOffsetString(const std::string& text, LensOffsets& out);

// The same for the fields of a text whose version is known.
int ParseOffsetV1(const std::vector<std::string>& fields, LensOffsets& out);
int ParseOffsetV2(const std::vector<std::string>& fields, LensOffsets& out);
int ParseOffsetV3(const std::vector<std::string>& fields, LensOffsets& out);

// Writes the oldest version that can carry the lenses. Fails without lenses, for a value that is
// not finite, for a first lens that is neither fisheye nor omnidirectional, and for a camera or
// lens type that the closing code cannot hold.
int FormatOffsetString(const LensOffsets& lenses, std::string& out);

// These write one version whatever the lenses' model, and refuse a value that is not finite too.
// Only the second refuses an empty list.
int FormatOffsetV1(const LensOffsets& lenses, std::string& out);
int FormatOffsetV2(const LensOffsets& lenses, std::string& out);
int FormatOffsetV3(const LensOffsets& lenses, std::string& out);

// 2 when a lens's distortion differs from that of its lens type, otherwise 0.
int GetLegacyOffsetVersion(const LensOffsets& lenses);

// The archive form of a record. Reading throws as the reader does.
ByteArchiveWriter& WriteLensOffset(ByteArchiveWriter& writer, const LensOffset& lens);
ByteArchiveReader& ReadLensOffset(ByteArchiveReader& reader, LensOffset& lens);

}  // namespace tvq
