/*
 * Pins the stitcher's enum conversions, printed names and compatibility rules to literal values,
 * so a renumbered enum or a changed mapping fails a comparison. Names are read back through a
 * string stream, which puts the enums' stream operators under test. Inputs outside the known
 * values are made with static_cast: some helpers answer them with a fallback, while others end the
 * process, and the death tests match the message they leave.
 */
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
  // The codes jump from 5 to 7 between DISFLOW and AIFLOW, so each type needs its own mapping and
  // a plain cast will not do.
  EXPECT_EQ(AlgoUtil::ConvertOptFlowType(OpticalFlowType::DYNAMICSTITCH), 4);
  EXPECT_EQ(AlgoUtil::ConvertOptFlowType(OpticalFlowType::DISFLOW), 5);
  EXPECT_EQ(AlgoUtil::ConvertOptFlowType(OpticalFlowType::AIFLOW), 7);
  // This conversion and the next keep the number as it is. The death tests try the first value
  // past each range: 2 here and 3 for the speed.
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
  // An unnamed type prints its number after the text, negative values too, so the string still
  // tells which code arrived.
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

TEST(AlgoUtilTest, AccelerationAndTransferTypes) {
  using A = AlgoAccelType;
  using T = ImageTransferType;
  const A accels[] = {A::AUTO, A::VULKAN, A::METAL, A::OPENCL, A::CPU};
  const T transfers[] = {T::AUTO, T::AHARDWAREBUFFER, T::CVPIXELBUFFER, T::CPUMEM};
  // Rows follow accels and columns follow transfers, so the orders must change together. Row 3 is
  // OPENCL: it takes CPUMEM alone and refuses even AUTO.
  const bool compatible[5][4] = {
      {true, true, true, true},    {true, true, false, true},  {true, false, true, true},
      {false, false, false, true}, {true, false, false, true},
  };
  for (int a = 0; a < 5; ++a) {
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(AlgoUtil::IsAccelTransferCompatible(accels[a], transfers[t]), compatible[a][t])
          << "accel " << static_cast<int>(accels[a]) << " transfer "
          << static_cast<int>(transfers[t]);
    }
  }
  // A value without a row in the table is accepted with all four transfers instead of being
  // refused.
  for (T t : transfers) EXPECT_TRUE(AlgoUtil::IsAccelTransferCompatible(static_cast<A>(5), t));

  EXPECT_EQ(AlgoUtil::ConvertAccelTypeToComputeType(A::VULKAN), hqc::DeviceType::kVulkan);
  EXPECT_EQ(AlgoUtil::ConvertAccelTypeToComputeType(A::METAL), hqc::DeviceType::kMetal);
  EXPECT_EQ(AlgoUtil::ConvertAccelTypeToComputeType(A::OPENCL), hqc::DeviceType::kOpenCl);
  for (A a : {A::CPU, A::AUTO, static_cast<A>(-1)}) {
    EXPECT_EQ(AlgoUtil::ConvertAccelTypeToComputeType(a), hqc::DeviceType::kCpu);
  }
  EXPECT_EQ(AlgoUtil::ConvertAccelTypeToBackendCode(A::VULKAN), 2);
  EXPECT_EQ(AlgoUtil::ConvertAccelTypeToBackendCode(A::METAL), 1);
  // Three types share code 3, so the type cannot be recovered from the code.
  for (A a : {A::OPENCL, A::CPU, A::AUTO}) EXPECT_EQ(AlgoUtil::ConvertAccelTypeToBackendCode(a), 3);
  EXPECT_EQ(AlgoUtil::DefaultAccelType(), A::VULKAN);
  EXPECT_EQ(AlgoUtil::DefaultImageTransferType(), T::CPUMEM);
}

TEST(AlgoUtilDeathTest, OutOfRangeValuesFailTheirCheck) {
  EXPECT_DEATH(AlgoUtil::ConvertOptFlowType(static_cast<OpticalFlowType>(3)),
               "OpticalFlowType not support 3");
  EXPECT_DEATH(AlgoUtil::ConvertStitchModeOfDIS(static_cast<StitchModeOfDIS>(2)),
               "StitchModeOfDIS not support 2");
  EXPECT_DEATH(AlgoUtil::ConvertSpeed(static_cast<OpticalFlowResolutionLevel>(3)),
               "OpticalFlowResolutionLevel not support 3");
  // For this type 0 is already out of range, while the others here are tried at 2 or above.
  EXPECT_DEATH(Printed(ColorEnhanceVersion{0}), "ColorEnhanceVersion not support 0");
  EXPECT_DEATH(Printed(static_cast<CopyMode>(7)), "CopyMode not support 7");
  EXPECT_DEATH(Printed(static_cast<AlgoAccelType>(4)), "AlgoAccelType not support 4");
}

}  // namespace
}  // namespace qelrender
