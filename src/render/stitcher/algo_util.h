// The settings vocabulary of the dynamic stitcher: flow, stitch and acceleration enumerations,
// their names in log lines, and their conversions to the codes of the seamless blender. An
// out-of-range value is a caller's error and fails a fatal check naming the enumeration.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "base/vision_enums.h"

namespace qelengine {
class Gfx;
class Id;
}  // namespace qelengine

namespace qelrender {

enum class OpticalFlowType : int32_t { DYNAMICSTITCH = 0, DISFLOW = 1, AIFLOW = 2 };
enum class StitchModeOfDIS : int32_t { MODE_0 = 0, MODE_1 = 1 };
enum class OpticalFlowResolutionLevel : int32_t { LEVEL_0 = 0, LEVEL_1 = 1, LEVEL_2 = 2 };

// What a render model asks of the stitcher; render models use 0 for no dynamic stitching.
enum class DynamicStitchType : int32_t { IMAGE = 1, VIDEO = 2, TEMPLATE = 3 };

enum class ImageTransferType : int32_t {
  AUTO = 0,
  AHARDWAREBUFFER = 1,
  CVPIXELBUFFER = 2,
  CPUMEM = 10,
};
enum class AlgoAccelType : int32_t { AUTO = 0, VULKAN = 1, METAL = 2, OPENCL = 3, CPU = 10 };
enum class CopyMode : int32_t { NONE = 0, DIRECTLY_COPY = 1, DOUBLEBUFFER_COPY = 2 };
enum class ColorEnhanceMode : int32_t { NONE = 0, HDR_DENOISE = 1, HDR = 2, DENOISE = 3 };
enum class ColorEnhanceVersion : int32_t { V1 = 1, V2 = 2 };

// Seamless blender types that the stitcher chooses among.
inline constexpr int kBlenderBgrCpu = 0;
inline constexpr int kBlenderNv12Cpu = 4;
inline constexpr int kBlenderNv12Cuda = 5;
inline constexpr int kBlenderOpenCl2Svm = 17;
inline constexpr int kBlenderVulkan = 18;

std::ostream& operator<<(std::ostream& out, OpticalFlowType value);
std::ostream& operator<<(std::ostream& out, ImageTransferType value);
std::ostream& operator<<(std::ostream& out, AlgoAccelType value);
std::ostream& operator<<(std::ostream& out, CopyMode value);
std::ostream& operator<<(std::ostream& out, ColorEnhanceMode value);
std::ostream& operator<<(std::ostream& out, ColorEnhanceVersion value);

// Names blender types 0 to 18; anything else is "UNKONW BLENDERTYPE:" and the number.
std::string BlenderTypeToString(int type);
// Names calmtrack compute types 0 CPU, 1 METAL and 2 VULKAN.
std::string ComputeTypeToString(int type);

class AlgoUtil {
 public:
  // Blender flow codes: 4, 5 and 7.
  static int ConvertOptFlowType(OpticalFlowType type);
  static int ConvertStitchModeOfDIS(StitchModeOfDIS mode);
  static int ConvertSpeed(OpticalFlowResolutionLevel level);

  // Acceleration and transfer types; no value is refused, unknown ones take the last answer.
  // VULKAN, METAL and OPENCL have compute types of their own; anything else runs on the CPU.
  static hqc::DeviceType ConvertAccelTypeToComputeType(AlgoAccelType type);
  // 2 for VULKAN, 1 for METAL, 3 otherwise.
  static int ConvertAccelTypeToBackendCode(AlgoAccelType type);
  static bool IsAccelTransferCompatible(AlgoAccelType accel, ImageTransferType transfer);
  static AlgoAccelType DefaultAccelType() { return AlgoAccelType::VULKAN; }
  static ImageTransferType DefaultImageTransferType() { return ImageTransferType::CPUMEM; }

  // Width and height of a texture as its setup records them. The id must be valid.
  static std::pair<int, int> QueryWidthHeightFromTexture(const qelengine::Id& tex,
                                                         const qelengine::Gfx& gfx);
};

}  // namespace qelrender
