/*
 * Parses an offset into the per-lens lists, supplies output levels and gives the blenders default
 * answers for operations they do not override. Those defaults write a log line and leave their
 * outputs alone; only the blendImage overloads that return a status also report kNotImplement. Two
 * free functions carry host matrices through OpenCV's proxy arguments, one for setters and one for
 * getters. Several results depend on blenderType and bitDepthSelector at the moment of the call,
 * so these must be set beforehand.
 */
#include "stitch/template/template_blender_base.h"

#include <stdexcept>

#include "base/log.h"
#include "lens/curve/vision_table.h"

namespace tvq::stitcher {
namespace {

constexpr char kNotSupportedFunction[] = "not supported function";
constexpr char kNotSupportedBlendType[] = "not supported blend type";
constexpr char kNotSupportedThisBlendType[] = "not supported this blend type";

void LogNotSupported(const char* qualified_name) {
  LOG(I) << "not supported function:" << qualified_name;
}

}  // namespace

bool HostMatrixOf(cv::InputArray array, cv::Mat& matrix, const char* function) {
  switch (array.kind()) {
    // cv::noArray() counts as a host matrix here: it yields an empty one and returns true, which
    // clears the setter's target.
    case cv::_InputArray::NONE:
    case cv::_InputArray::MAT:
    case cv::_InputArray::MATX:
    case cv::_InputArray::EXPR:
    case cv::_InputArray::UMAT:
    case cv::_InputArray::STD_VECTOR:
    case cv::_InputArray::STD_ARRAY:
    case cv::_InputArray::CUDA_HOST_MEM:
      // For a cv::Matx, a std::vector or a std::array the header points into the caller's storage
      // without owning it, so that storage must outlive the header.
      matrix = array.getMat();
      return true;
    default:
      // OpenCV keeps the kind above bit 16, so the shift prints a small number, such as 1 for a
      // cv::Mat.
      LOG(I) << function << ": not one host matrix (argument kind " << (array.kind() >> 16)
             << "), not supported!";
      return false;
  }
}

void AssignHost(cv::OutputArray out, const cv::Mat& value, const char* function) {
  switch (out.kind()) {
    case cv::_InputArray::NONE:
      return;
    case cv::_InputArray::MAT:
    case cv::_InputArray::UMAT:
    case cv::_InputArray::MATX:
      // A fixed-size matrix (cv::Matx) or one of a fixed element type (cv::Mat_) holds no other.
      if ((out.fixedType() && out.type() != value.type()) ||
          (out.fixedSize() && out.size() != value.size())) {
        LOG(I) << function << ": the output cannot hold a " << value.rows << " x " << value.cols
               << " matrix of type " << value.type() << ", not supported!";
        return;
      }
      // A cv::Mat output shares its pixels with the source from here on, so writing to it changes
      // the source too. A cv::UMat or cv::Matx output receives a copy.
      out.assign(value);
      return;
    default:
      LOG(I) << function << ": the output cannot hold a host matrix (argument kind "
             << (out.kind() >> 16) << "), not supported!";
  }
}

TemplateBlenderBase::~TemplateBlenderBase() = default;

void TemplateBlenderBase::setOffset(std::string offset) {
  cameraOffset.SetOffset(offset);
  cameraOffset.GetLensTypes(lensTypes);
  uint32_t type = 0;
  // -1 stands for an offset without a camera type.
  cameraType = cameraOffset.GetCameraType(type) ? static_cast<int>(type) : -1;
  cameraOffset.GetLensRotations(lensRotX, lensRotY, lensRotZ);
  cameraOffset.GetLensCircles(lensCircleX, lensCircleY, lensCircleRadius);
  cameraOffset.GetImageSizes(lensImageWidths, lensImageHeights);
  // The loop appends, so without this a second offset would leave four entries and init would
  // refuse it.
  lensFov.clear();
  for (const int lens_type : lensTypes) {
    // Only the low byte selects the field of view: type 0x129 is looked up as 0x29, that is 41.
    // lensTypes keeps the full value.
    lensFov.push_back(static_cast<float>(hqc::GetLensFov(lens_type & 0xff)));
  }
  int32_t count = 0;
  // A count of 0 makes init refuse the offset, as it accepts exactly two lenses.
  lensCount = cameraOffset.GetLensCount(count) ? count : 0;
  offsetVersion = static_cast<int>(cameraOffset.GetVersion());
}

// The type is tested now, not when the flag is used, so setBlenderType must come first. With the
// default type 4, a request to enable is dropped.
void TemplateBlenderBase::setColorAdjustEnable(bool value) {
  const bool has_adjustment =
      (blenderType >= 0 && blenderType <= 3) || (blenderType >= 13 && blenderType <= 16);
  colorAdjustEnable = has_adjustment && value;
}

void TemplateBlenderBase::setAlpha(cv::InputArray) { LOG(I) << kNotSupportedBlendType; }

void TemplateBlenderBase::setFisheye2SphereMap(cv::InputArray) { LOG(I) << kNotSupportedFunction; }

void TemplateBlenderBase::setFisheye2SphereMapForCalmtrack(cv::InputArray, int) {
  LOG(I) << kNotSupportedFunction;
}

void TemplateBlenderBase::setCudaAsBlenderFlag(int) { LOG(I) << kNotSupportedFunction; }

namespace {

// Being noreturn, it lets callers continue with the non-raw case without a return of their own.
[[noreturn]] void RefuseRawLevels() {
  LOG(E) << "hqc: WHITE LEVEL SHOULD BE GIVEN BY USER!!!!!";
  throw std::runtime_error("don't use this in raw stitching. ");
}

}  // namespace

cv::Scalar TemplateBlenderBase::getMaxVal(int) const {
  if (blenderType == 13) RefuseRawLevels();
  const double m = bitDepthSelector == 1 ? 1023 : bitDepthSelector == 2 ? 4095 : 255;
  return {m, m, m, 0};
}

cv::Scalar TemplateBlenderBase::getBlackVal(int plane) const {
  // Half the level range is neutral chroma: 128 for 8 bits, 512 for 10 and 2048 for 12. For type
  // 13 this call already throws; the next line covers 14 and 15 as well.
  const double half = (getMaxVal(0)[0] + 1) / 2;
  if (blenderType >= 13 && blenderType <= 15) RefuseRawLevels();
  if (blenderType == 4 || blenderType == 5 || (blenderType >= 7 && blenderType <= 12)) {
    return plane == 0 ? cv::Scalar(0, half, half) : cv::Scalar(half, half, half);
  }
  return {0, 0, 0};
}

void TemplateBlenderBase::setColorGainMap(cv::InputArray) { LOG(I) << kNotSupportedFunction; }

void TemplateBlenderBase::setCube2PanoMaps(const CudTextures&, const CudTextures&) {
  LOG(I) << kNotSupportedThisBlendType;
}

hqc::Status TemplateBlenderBase::blendImage(const CudBuffers&, CudBuffers&, bool) {
  LOG(I) << kNotSupportedThisBlendType;
  return hqc::Status(hqc::kNotImplement);
}

hqc::Status TemplateBlenderBase::blendImage(const CudBuffers&, const CudBuffers&, CudBuffers&) {
  LOG(I) << kNotSupportedThisBlendType;
  return hqc::Status(hqc::kNotImplement);
}

// Returns 0 without touching the output, so only the log line shows that nothing was blended.
int TemplateBlenderBase::blendImage(cv::InputArray, cv::InputArray, cv::InputOutputArray) {
  LOG(I) << kNotSupportedThisBlendType;
  return 0;
}

int TemplateBlenderBase::blendImage(cv::InputArray, cv::InputOutputArray) {
  LOG(I) << kNotSupportedThisBlendType;
  return 0;
}

// The output is not cleared, so a matrix that held something before the call still holds it; the
// same goes for the getters below.
void TemplateBlenderBase::getLeftAlpha(cv::OutputArray) {
  LogNotSupported("tvq::stitcher::TemplateBlenderBase::getLeftAlpha");
}

void TemplateBlenderBase::getRightAlpha(cv::OutputArray) {
  LogNotSupported("tvq::stitcher::TemplateBlenderBase::getRightAlpha");
}

void TemplateBlenderBase::getLeftMap(cv::OutputArray) {
  LogNotSupported("tvq::stitcher::TemplateBlenderBase::getLeftMap");
}

void TemplateBlenderBase::getRightMap(cv::OutputArray) {
  LogNotSupported("tvq::stitcher::TemplateBlenderBase::getRightMap");
}

void TemplateBlenderBase::calcFisheyeLuminaceCompensateAlpha(cv::OutputArray, int, int, bool) {
  LogNotSupported("tvq::stitcher::TemplateBlenderBase::calcFisheyeLuminaceCompensateAlpha");
}

// The vector and the mask come back as they were passed.
void TemplateBlenderBase::calcFisheyeAlphav(std::vector<cv::Mat>&, cv::Mat&, int, int) {
  LogNotSupported("tvq::stitcher::TemplateBlenderBase::calcFisheyeAlphav");
}

void TemplateBlenderBase::calcFisheyeMaskv(std::vector<cv::Mat>&, int, int, float, float) {
  LogNotSupported("tvq::stitcher::TemplateBlenderBase::calcFisheyeMaskv");
}

}  // namespace tvq::stitcher
