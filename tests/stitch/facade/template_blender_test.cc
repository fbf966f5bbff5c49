/*
 * Checks the template blender facade from construction through init to its getters: which
 * implementation a type number gets, which values and arguments are refused, and how a facade
 * without an implementation answers. Most tests follow the same path: construct with a type, set a
 * small map size, init with a two-lens offset, then read back through the facade or its
 * implementation. Tests that build CUDA types select a device first. Refusals are expected as
 * status codes or log text and not as exceptions, so a log capture is opened before the call whose
 * message is looked for.
 */
#include "stitch/facade/template_blender.h"

#include "stitch/cuda/cuda_hpc_template_blender.h"
#include "stitch/cuda/cuda_template_blender.h"
#include "stitch/facade/seamless_blender.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "gpu/cuda/cumat/cumat.h"
#include "support/cuda.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

TEST(TemplateBlenderFacade, CpuTypesGetTheirBlender) {
  const struct {
    int type;
    const char* name;
  } cases[] = {{BGR_CPU, "BGR"}, {NV12_CPU, "NV12"}, {YUV420P_CPU, "YUV420P"}, {RAW_CPU, "raw"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is an arbitrary value that must turn up unchanged as createParam, here
    // 7.
    TemplateBlender blender(c.type, 7);
    // Stops the test on null, since the next lines dereference the implementation.
    ASSERT_NE(blender.implementation(), nullptr);
    EXPECT_EQ(blender.implementation()->blenderType, c.type);
    EXPECT_EQ(blender.implementation()->createParam, 7);
    // 800 by 400 is the size before any is set. The check after init shows that the 128 by 64 set
    // in between replaced it and that init left it alone.
    EXPECT_EQ(blender.getMapSize(), std::make_pair(800, 400));
    blender.setMapSize(128, 64);
    EXPECT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    EXPECT_EQ(blender.getMapSize(), std::make_pair(128, 64));
  }
}

TEST(TemplateBlenderFacade, CudaTypesGetTheCudaBlender) {
  support::UseCudaDevice();
  for (const int type : {BGR_CUDA, NV12_CUDA, YUV420P_CUDA}) {
    SCOPED_TRACE(type);
    TemplateBlender blender(type, 0);
    // The cast gives null for an implementation of another class, so this tells the CUDA blender
    // from a host one that merely carries the same type number.
    ASSERT_NE(dynamic_cast<CudaTemplateBlenderImpl*>(blender.implementation().get()), nullptr);
    EXPECT_EQ(blender.implementation()->blenderType, type);
    blender.setMapSize(128, 64);
    EXPECT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  }
  // Kept out of the loop because this type must get a different implementation class from the
  // other three.
  TemplateBlender hpc(CUDA_HPC, 0);
  ASSERT_NE(dynamic_cast<CudaHpcTemplateBlenderImpl*>(hpc.implementation().get()), nullptr);
  hpc.setMapSize(128, 64);
  EXPECT_EQ(hpc.init(support::kPairOffsetV1).code, 0);
}

// A blend angle that is not finite leaves no seam alpha a ramp: the left lens's alpha was 0
// everywhere and the panorama took the right lens even where it has no source. Every type
// refuses it at init, and a finite angle set afterwards initialises as before.
TEST(TemplateBlenderFacade, EveryTypeRefusesABlendAngleThatIsNotFinite) {
  support::UseCudaDevice();
  for (const int type :
       {BGR_CPU, NV12_CPU, YUV420P_CPU, RAW_CPU, BGR_CUDA, NV12_CUDA, YUV420P_CUDA, CUDA_HPC}) {
    for (const float angle :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", angle " << angle);
      // A new blender for each type and angle, so that no earlier successful init can hide a
      // refusal.
      TemplateBlender blender(type, 0);
      blender.setMapSize(128, 64);
      // The setter itself returns nothing; the refusal only shows in the status of the init that
      // follows.
      blender.setBlendAngle(angle);
      const hqc::Status status = blender.init(support::kPairOffsetV1);
      EXPECT_EQ(status.code, hqc::kInvalidParam);
      EXPECT_NE(status.message.find("not a finite number"), std::string::npos) << status.message;
      // The same blender is used again on purpose: a refused init must not leave it unusable once
      // the angle is finite.
      blender.setBlendAngle(10);
      EXPECT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    }
  }
}

// The setters that read one host matrix refuse a GPU matrix (on the host types) or a list, where
// cv::_InputArray::getMat threw; the blender blends as before.
TEST(TemplateBlenderFacade, HostMatrixSettersRefuseOtherArguments) {
  support::UseCudaDevice();
  const hqc::CUMat device(cv::Mat(64, 64, CV_32FC2, cv::Scalar(0.5, 0.5)));
  // An empty GPU matrix is tried beside a filled one, because it must be refused for its kind too
  // and not slip through as "no matrix given".
  const cv::cuda::GpuMat gpu = device.toGpuMat(), empty_gpu;
  // Each element alone would be a usable 3 by 3 rotation, so it is the list form that gets refused
  // and not the content.
  const std::vector<cv::Mat> list = {cv::Mat::eye(3, 3, CV_32F), cv::Mat::eye(3, 3, CV_32F)};
  const struct {
    const char* setter;
    std::function<void(TemplateBlender&, cv::InputArray)> set;
    bool cpu_only = false;  // the CUDA blenders take no logo
  } setters[] = {
      {"rotation", [](TemplateBlender& b, cv::InputArray a) { b.setRotation(a); }},
      {"map", [](TemplateBlender& b, cv::InputArray a) { b.setFisheye2SphereMap(a); }},
      {"map to pack",
       [](TemplateBlender& b, cv::InputArray a) { b.setFisheye2SphereMapForCalmtrack(a, 1); }},
      {"logo", [](TemplateBlender& b, cv::InputArray a) { b.setLogoImage(a); }, true},
  };
  for (const int type : {BGR_CPU, NV12_CPU, YUV420P_CPU, CUDA_HPC, BGR_CUDA}) {
    // CUDA_HPC counts as a host type here: its setters are expected to refuse GPU matrices just as
    // the CPU types do. Only BGR_CUDA is treated differently.
    const bool host_type = type != BGR_CUDA;
    for (const auto& s : setters) {
      if (s.cpu_only && (type == BGR_CUDA || type == CUDA_HPC)) continue;
      // The argument indexes the array below: 0 the filled GPU matrix, 1 the empty one, 2 the
      // list. Host types run all three; BGR_CUDA starts at 2, so it is tested with the list alone.
      for (int argument = host_type ? 0 : 2; argument < 3; ++argument) {
        SCOPED_TRACE(testing::Message()
                     << "type " << type << ", " << s.setter << ", argument " << argument);
        TemplateBlender blender(type, 0);
        blender.setMapSize(64, 32);
        // Init comes before the setter so that there is a map to compare with afterwards.
        ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
        cv::Mat left_map, right_map;
        if (host_type) blender.getLeftMap(left_map);
        // Opened after init, so that the message looked for belongs to the setter and not to the
        // setup.
        support::LogCapture log;
        const cv::_InputArray arguments[] = {gpu, empty_gpu, list};
        EXPECT_NO_THROW(s.set(blender, arguments[argument]));
        EXPECT_TRUE(log.Contains("not one host matrix")) << log.text();
        if (host_type) {
          blender.getLeftMap(right_map);
          // The same buffer before and after shows that the refused argument did not replace the
          // map. left_map still holds the earlier one, so a new map could not take over its
          // address.
          EXPECT_EQ(right_map.data, left_map.data);
        }
      }
    }
  }
}

// The host blenders' getters hand out host matrices: an output that cannot hold one is left alone
// and cv::noArray() takes nothing, where cv::_OutputArray::assign threw. Both facades.
TEST(TemplateBlenderFacade, HostGettersLeaveOutputsThatCannotHoldAHostMatrix) {
  TemplateBlender plain(BGR_CPU, 0);
  plain.setMapSize(64, 32);
  ASSERT_EQ(plain.init(support::kPairOffsetV1).code, 0);
  SeamlessBlender seamless(BGR_CPU, 0);
  seamless.setSpeed(0);
  seamless.setMapSize(64, 32);
  ASSERT_EQ(seamless.init(support::kPairOffsetV1).code, 0);
  // Getters with two outputs are given cv::noArray() for the other one, so that only the output
  // under test can cause the message.
  const std::function<void(cv::OutputArray)> getters[] = {
      [&](cv::OutputArray o) { plain.getLeftAlpha(o); },
      [&](cv::OutputArray o) { plain.getRightMap(o); },
      [&](cv::OutputArray o) { plain.getLeftTemplateAlpha(o); },
      [&](cv::OutputArray o) { seamless.getLeftAlpha(o); },
      [&](cv::OutputArray o) { seamless.getFish2SphereMap(o); },
      [&](cv::OutputArray o) { seamless.getSphere2LineMap(o, cv::noArray()); },
      [&](cv::OutputArray o) { seamless.getLine2SphereMap(o); },
      [&](cv::OutputArray o) { seamless.getFlow(cv::noArray(), o); },
      [&](cv::OutputArray o) { seamless.getBeltImages(o, cv::noArray()); },
      [&](cv::OutputArray o) { seamless.getMasks(o); },
  };
  for (size_t g = 0; g < std::size(getters); ++g) {
    SCOPED_TRACE(g);
    // Both outputs start empty and must still be empty after the calls, which is how "left alone"
    // is checked. They are made anew for each getter.
    cv::cuda::GpuMat gpu;
    std::vector<cv::Mat> list;
    support::LogCapture log;
    EXPECT_NO_THROW(getters[g](gpu));
    EXPECT_NO_THROW(getters[g](list));
    EXPECT_NO_THROW(getters[g](cv::noArray()));
    EXPECT_TRUE(gpu.empty());
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(log.Contains("cannot hold a host matrix")) << log.text();
  }
  // After all the refusals a plain cv::Mat still receives the alpha, at the map size of 64 by 32.
  cv::Mat alpha;
  plain.getLeftAlpha(alpha);
  EXPECT_EQ(alpha.size(), cv::Size(64, 32));
}

TEST(TemplateBlenderFacade, UnsupportedTypesFailSafely) {
  const struct {
    int type;
    const char* named;  // as the status names it
  } cases[] = {{2, "2 (BGR_OPENCL)"}, {-1, "-1"}, {19, "19"}, {21, "21"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Has to exist before the blender, because the message comes from the constructor.
    support::LogCapture log;
    TemplateBlender blender(c.type, 0);
    EXPECT_TRUE(log.Contains("hqc: not support blender type"));
    EXPECT_EQ(blender.implementation(), nullptr);
    // The whole text is compared, so adding a supported type or rewording the list means changing
    // it here. Calls that return a status all give this same refusal, while those that return an
    // int give -1.
    const std::string refusal = std::string("-10:invalid param the template blender has no ") +
                                "blender of type " + c.named +
                                "; its types are 0 (BGR_CPU), 1 (BGR_CUDA), 4 (NV12_CPU), 5 "
                                "(NV12_CUDA), 9 (YUV420P_CPU), 10 (YUV420P_CUDA), 13 (RAW_CPU) "
                                "and 20 (CUDA_HPC)";
    EXPECT_EQ(blender.init(support::kPairOffsetV1).ToString(), refusal);
    const cv::Mat frame(64, 128, CV_8UC3, cv::Scalar::all(1));
    // Filled with 5 so that any write by a refused blend would show in the count at the end of the
    // loop.
    cv::Mat out(32, 64, CV_8UC3, cv::Scalar::all(5));
    EXPECT_EQ(blender.blendImage(frame, out), -1);
    EXPECT_EQ(blender.blendImage(frame, frame, out), -1);
    CudBuffers none;
    EXPECT_EQ(blender.blendImage(none, none).ToString(), refusal);
    EXPECT_EQ(blender.blendImage(none, none, none).ToString(), refusal);
    EXPECT_EQ(blender.abortBlend(), -1);
    cv::Mat raw, developed;
    EXPECT_EQ(blender.rawPreprocess(raw, developed), -1);
    // With no implementation to store it, this size is lost without an error: getMapSize below
    // still answers 800 by 400.
    blender.setMapSize(10, 10);
    blender.setBlenderAngleOptimize(true);
    cv::Mat alpha;
    blender.getLeftAlpha(alpha);
    EXPECT_TRUE(alpha.empty());
    EXPECT_EQ(blender.getMapSize(), std::make_pair(800, 400));
    // countNonZero takes one channel only, hence the reshape. It counts the channel values that
    // are no longer 5.
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 5), 0);
  }
}

TEST(TemplateBlenderFacade, DirectSettersReachTheBlender) {
  // No init is called: the setters must write to the implementation's fields at once, where the
  // checks read them.
  TemplateBlender blender(BGR_CPU, 0);
  blender.setBlenderAngleOptimize(true);
  blender.setShiftedRange(true);
  blender.setTemplateMode(3);
  blender.setCalcAlphaAtInit(true);
  blender.setCalcMaskAtInit(true);
  const std::vector<cv::Mat> maps = {cv::Mat(4, 4, CV_32FC2)};
  // One map with a table of six entries: both are stored as given, without one being checked
  // against the other at this point.
  blender.setCubeFaceMaps(maps, {0, 1, 2, 3, 4, 5});
  const auto& impl = *blender.implementation();
  EXPECT_TRUE(impl.blenderAngleOptimize);
  EXPECT_TRUE(impl.shiftedRange);
  EXPECT_EQ(impl.templateMode, 3);
  EXPECT_TRUE(impl.calcAlphaAtInit);
  EXPECT_TRUE(impl.calcMaskAtInit);
  EXPECT_EQ(impl.cubeFaceMaps[0].data, maps[0].data);
  EXPECT_EQ(impl.cubeFaceTable.size(), 6u);
}

TEST(TemplateBlenderFacade, SeamRotationOfAnOffset) {
  cv::Mat rotation;
  calcSeamRotation(support::kPairOffsetV1, rotation);
  EXPECT_TRUE(rotation.empty());  // back to back: no rotation
  // The matrix left empty by the first call is reused, so this call has to create the 3 by 3 float
  // result itself.
  calcSeamRotation(
      "2_1480_1520_1520_3.000_-2.000_178.000_1480_4560_1520_-4.000_1.000_2.000_6080_3040_3113",
      rotation);
  ASSERT_EQ(rotation.size(), cv::Size(3, 3));
  EXPECT_EQ(rotation.type(), CV_32F);
}

// The device build has no emulated devices to take away.
#ifndef TELVANOR_CUDA_DEVICE
TEST(TemplateBlenderFacade, CudaProbeTellsTheTruth) {
  // An empty device list is the plain "no" case. UseCudaDevice then brings a device back, without
  // which the next probe would fail too.
  hostcuda::SetDevices({});
  EXPECT_FALSE(TemplateBlender::isCudaAvailable());
  support::UseCudaDevice();
  {
    support::LogCapture log;
    EXPECT_TRUE(TemplateBlender::isCudaAvailable());
    EXPECT_TRUE(log.Contains("CUDA Device Info:"));
    EXPECT_TRUE(log.Contains("\n Name:                Host emulation"));
  }
  // The device is still listed but selecting it fails, and the probe must say no. Counting devices
  // alone would therefore not be enough to pass.
  hostcuda::FailNextCall("cudaSetDevice", cudaErrorInvalidDevice);
  EXPECT_FALSE(TemplateBlender::isCudaAvailable());
  // The list stays empty when the test ends, so a test that needs a device has to call
  // UseCudaDevice itself and not rely on an earlier one.
  hostcuda::SetDevices({});
  EXPECT_FALSE(TemplateBlender::isCudaAvailable());
}
#endif

}  // namespace
}  // namespace tvq::stitcher
