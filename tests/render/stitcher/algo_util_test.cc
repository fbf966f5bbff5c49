#include "render/stitcher/algo_util.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qelrender {
namespace {

template <typename T>
std::string Printed(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(AlgoUtilTest, ConvertsSettingsToBlenderCodes) {
  EXPECT_EQ(AlgoUtil::ConvertOptFlowType(OpticalFlowType::DYNAMICSTITCH), 4);
  EXPECT_EQ(AlgoUtil::ConvertOptFlowType(OpticalFlowType::DISFLOW), 5);
  EXPECT_EQ(AlgoUtil::ConvertOptFlowType(OpticalFlowType::AIFLOW), 7);
  for (int v : {0, 1}) {
    EXPECT_EQ(AlgoUtil::ConvertStitchModeOfDIS(static_cast<StitchModeOfDIS>(v)), v);
  }
  for (int v : {0, 1, 2}) {
    EXPECT_EQ(AlgoUtil::ConvertSpeed(static_cast<OpticalFlowResolutionLevel>(v)), v);
  }
}

TEST(AlgoUtilTest, PrintsNames) {
  EXPECT_EQ(Printed(OpticalFlowType::AIFLOW), "AIFLOW");
  EXPECT_EQ(Printed(OpticalFlowType::DYNAMICSTITCH), "DYNAMICSTITCH");
  EXPECT_EQ(Printed(ImageTransferType::CPUMEM), "CPUMEM");
  EXPECT_EQ(Printed(ImageTransferType::AHARDWAREBUFFER), "AHARDWAREBUFFER");
  EXPECT_EQ(Printed(AlgoAccelType::CPU), "CPU");
  EXPECT_EQ(Printed(AlgoAccelType::OPENCL), "OPENCL");
  EXPECT_EQ(Printed(CopyMode::DOUBLEBUFFER_COPY), "DOUBLEBUFFER_COPY");
  EXPECT_EQ(Printed(ColorEnhanceMode::HDR_DENOISE), "HDR_DENOISE");
  EXPECT_EQ(Printed(ColorEnhanceVersion::V2), "V2");
}

TEST(AlgoUtilTest, NamesBlenderAndComputeTypes) {
  const struct {
    int type;
    const char* blender;
  } cases[] = {
      {0, "BGR_CPU"},
      {4, "NV12_CPU"},
      {5, "NV12_CUDA"},
      {17, "OPENCL2_SVM"},
      {18, "VULKAN"},
      {19, "UNKONW BLENDERTYPE:19"},
      {-1, "UNKONW BLENDERTYPE:-1"},
      {20, "UNKONW BLENDERTYPE:20"},
  };
  for (const auto& c : cases) EXPECT_EQ(BlenderTypeToString(c.type), c.blender);
  EXPECT_EQ(ComputeTypeToString(0), "CPU");
  EXPECT_EQ(ComputeTypeToString(1), "METAL");
  EXPECT_EQ(ComputeTypeToString(2), "VULKAN");
  EXPECT_EQ(ComputeTypeToString(3), "UNKONW COMPUTE TYPE:3");
}

TEST(AlgoUtilDeathTest, OutOfRangeValuesFailTheirCheck) {
  EXPECT_DEATH(AlgoUtil::ConvertOptFlowType(static_cast<OpticalFlowType>(3)),
               "OpticalFlowType not support 3");
  EXPECT_DEATH(AlgoUtil::ConvertStitchModeOfDIS(static_cast<StitchModeOfDIS>(2)),
               "StitchModeOfDIS not support 2");
  EXPECT_DEATH(AlgoUtil::ConvertSpeed(static_cast<OpticalFlowResolutionLevel>(3)),
               "OpticalFlowResolutionLevel not support 3");
  EXPECT_DEATH(Printed(ColorEnhanceVersion{0}), "ColorEnhanceVersion not support 0");
  EXPECT_DEATH(Printed(static_cast<CopyMode>(7)), "CopyMode not support 7");
  EXPECT_DEATH(Printed(static_cast<AlgoAccelType>(4)), "AlgoAccelType not support 4");
}

}  // namespace
}  // namespace qelrender
