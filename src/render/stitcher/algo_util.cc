/*
 * Translates the stitcher's settings in two directions: to names for log lines and to the integer
 * codes or device types that other components take. The enum printers share one table lookup and
 * treat an unlisted value as fatal, while the two functions that name plain integers return a text
 * containing the number. Among the conversions, those for flow type, stitch mode and resolution
 * level check their input, and those for acceleration fall back to a default answer. Nothing here
 * keeps state between calls, apart from one constant name table.
 */
#include "render/stitcher/algo_util.h"

#include <map>

#include "base/log.h"
#include "base/name_table.h"
#include "engine/gfx/gfx.h"

namespace qelrender {
namespace {

using chisel::Named;

// Each of these tables has to list every enumerator of its type: one that is added to the enum but
// not here makes the first attempt to log it fatal.
constexpr Named<OpticalFlowType> kFlowNames[] = {
    {OpticalFlowType::DYNAMICSTITCH, "DYNAMICSTITCH"},
    {OpticalFlowType::DISFLOW, "DISFLOW"},
    {OpticalFlowType::AIFLOW, "AIFLOW"},
};
constexpr Named<ImageTransferType> kTransferNames[] = {
    {ImageTransferType::AUTO, "AUTO"},
    {ImageTransferType::AHARDWAREBUFFER, "AHARDWAREBUFFER"},
    {ImageTransferType::CVPIXELBUFFER, "CVPIXELBUFFER"},
    {ImageTransferType::CPUMEM, "CPUMEM"},
};
constexpr Named<AlgoAccelType> kAccelNames[] = {
    {AlgoAccelType::AUTO, "AUTO"},   {AlgoAccelType::VULKAN, "VULKAN"},
    {AlgoAccelType::METAL, "METAL"}, {AlgoAccelType::OPENCL, "OPENCL"},
    {AlgoAccelType::CPU, "CPU"},
};
constexpr Named<CopyMode> kCopyNames[] = {
    {CopyMode::NONE, "NONE"},
    {CopyMode::DIRECTLY_COPY, "DIRECTLY_COPY"},
    {CopyMode::DOUBLEBUFFER_COPY, "DOUBLEBUFFER_COPY"},
};
constexpr Named<ColorEnhanceMode> kEnhanceNames[] = {
    {ColorEnhanceMode::NONE, "NONE"},
    {ColorEnhanceMode::HDR_DENOISE, "HDR_DENOISE"},
    {ColorEnhanceMode::HDR, "HDR"},
    {ColorEnhanceMode::DENOISE, "DENOISE"},
};
constexpr Named<ColorEnhanceVersion> kVersionNames[] = {
    {ColorEnhanceVersion::V1, "V1"},
    {ColorEnhanceVersion::V2, "V2"},
};

// Writes the value's name, or fails the fatal check with `unsupported` and the number.
template <typename T, size_t N>
std::ostream& PrintNamed(std::ostream& out, const Named<T> (&table)[N], T value,
                         const char* unsupported) {
  // An empty name stands for "not in the table", so no entry may have an empty name.
  const std::string_view name = chisel::NameOf(table, value, {});
  // The cast prints the number. Streaming `value` itself would call the operator that led here and
  // recurse.
  if (name.empty()) CHECK(false) << unsupported << static_cast<int>(value);
  return out << name;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, OpticalFlowType value) {
  return PrintNamed(out, kFlowNames, value, "OpticalFlowType not support ");
}
std::ostream& operator<<(std::ostream& out, ImageTransferType value) {
  return PrintNamed(out, kTransferNames, value, "ImageTransferType not support ");
}
std::ostream& operator<<(std::ostream& out, AlgoAccelType value) {
  return PrintNamed(out, kAccelNames, value, "AlgoAccelType not support ");
}
std::ostream& operator<<(std::ostream& out, CopyMode value) {
  return PrintNamed(out, kCopyNames, value, "CopyMode not support ");
}
std::ostream& operator<<(std::ostream& out, ColorEnhanceMode value) {
  return PrintNamed(out, kEnhanceNames, value, "ColorEnhanceMode not support ");
}
std::ostream& operator<<(std::ostream& out, ColorEnhanceVersion value) {
  return PrintNamed(out, kVersionNames, value, "ColorEnhanceVersion not support ");
}

std::string BlenderTypeToString(int type) {
  // Built on first use; function-local statics are initialised once even under concurrent calls.
  static const std::map<int, std::string> kNames = {
      {0, "BGR_CPU"},          {1, "BGR_CUDA"},     {2, "BGR_OPENCL"},      {3, "BGR_OPENCL2"},
      {4, "NV12_CPU"},         {5, "NV12_CUDA"},    {6, "NV12_CUDA_ARRAY"}, {7, "NV12_OPENCL"},
      {8, "NV12_OPENCL2"},     {9, "YUV420P_CPU"},  {10, "YUV420P_CUDA"},   {11, "YUV420P_OPENCL"},
      {12, "YUV420P_OPENCL2"}, {13, "RAW_CPU"},     {14, "RAW_CUDA"},       {15, "RAW_OPENCL"},
      {16, "RAW_OPENCL2"},     {17, "OPENCL2_SVM"}, {18, "VULKAN"},
  };
  // An unknown number is not fatal here, unlike in the enum printers: 19 gives "UNKONW
  // BLENDERTYPE:19".
  const auto it = kNames.find(type);
  if (it != kNames.end()) return it->second;
  return "UNKONW BLENDERTYPE:" + std::to_string(type);
}

// The numbers for METAL and VULKAN agree with ConvertAccelTypeToBackendCode, but the 3 which that
// function can return has no name here.
std::string ComputeTypeToString(int type) {
  switch (type) {
    case 0:
      return "CPU";
    case 1:
      return "METAL";
    case 2:
      return "VULKAN";
    default:
      return "UNKONW COMPUTE TYPE:" + std::to_string(type);
  }
}

int AlgoUtil::ConvertOptFlowType(OpticalFlowType type) {
  // Without a default label, compilers can warn when a new enumerator has no case. A number
  // outside the enum matches no case and reaches the check below.
  switch (type) {
    case OpticalFlowType::DYNAMICSTITCH:
      return 4;
    case OpticalFlowType::DISFLOW:
      return 5;
    case OpticalFlowType::AIFLOW:
      return 7;
  }
  CHECK(false) << "OpticalFlowType not support " << static_cast<int>(type);
  return -1;
}

int AlgoUtil::ConvertStitchModeOfDIS(StitchModeOfDIS mode) {
  // The enumerators already equal the blender's numbers, so the value passes through unchanged. A
  // new mode needs a wider check here as well as an enumerator.
  const int value = static_cast<int>(mode);
  if (value != 0 && value != 1) CHECK(false) << "StitchModeOfDIS not support " << value;
  return value;
}

int AlgoUtil::ConvertSpeed(OpticalFlowResolutionLevel level) {
  const int value = static_cast<int>(level);
  // Levels 0, 1 and 2 pass unchanged; 3 or -1 fails the check.
  if (value < 0 || value > 2) CHECK(false) << "OpticalFlowResolutionLevel not support " << value;
  return value;
}

hqc::DeviceType AlgoUtil::ConvertAccelTypeToComputeType(AlgoAccelType type) {
  switch (type) {
    case AlgoAccelType::VULKAN:
      return hqc::DeviceType::kVulkan;
    case AlgoAccelType::METAL:
      return hqc::DeviceType::kMetal;
    case AlgoAccelType::OPENCL:
      return hqc::DeviceType::kOpenCl;
    // AUTO lands here too and gives the CPU, not the type that DefaultAccelType names. A caller
    // that wants the default must replace AUTO before converting.
    default:
      return hqc::DeviceType::kCpu;
  }
}

int AlgoUtil::ConvertAccelTypeToBackendCode(AlgoAccelType type) {
  switch (type) {
    case AlgoAccelType::VULKAN:
      return 2;
    case AlgoAccelType::METAL:
      return 1;
    // OPENCL shares this code with CPU and AUTO, so the acceleration type cannot be recovered from
    // it.
    default:
      return 3;
  }
}

// Works by exclusion: a pair that no rule below refuses is accepted. VULKAN with AHARDWAREBUFFER
// and METAL with CVPIXELBUFFER therefore pass, and AUTO acceleration passes with every transfer
// type.
bool AlgoUtil::IsAccelTransferCompatible(AlgoAccelType accel, ImageTransferType transfer) {
  const bool sharedBuffer = transfer == ImageTransferType::AHARDWAREBUFFER ||
                            transfer == ImageTransferType::CVPIXELBUFFER;
  // Both shared buffer kinds are refused for the CPU, which leaves it CPUMEM and AUTO.
  if (sharedBuffer && accel == AlgoAccelType::CPU) return false;
  if (accel == AlgoAccelType::METAL && transfer == ImageTransferType::AHARDWAREBUFFER) {
    return false;
  }
  if (accel == AlgoAccelType::VULKAN && transfer == ImageTransferType::CVPIXELBUFFER) {
    return false;
  }
  // The test is for anything other than CPUMEM, so OPENCL refuses AUTO as well, while VULKAN,
  // METAL and CPU accept it.
  if (accel == AlgoAccelType::OPENCL && transfer != ImageTransferType::CPUMEM) return false;
  return true;
}

std::pair<int, int> AlgoUtil::QueryWidthHeightFromTexture(const qelengine::Id& tex,
                                                          const qelengine::Gfx& gfx) {
  // The id is checked before the query, so an invalid one stops here and never reaches `gfx`.
  CHECK(tex.IsValid());
  const qelengine::TextureSetup setup = gfx.QueryTextureSetup(tex);
  // Width comes first in the pair; swapping the two would still compile, as both are plain
  // integers.
  return {setup.Width, setup.Height};
}

}  // namespace qelrender
