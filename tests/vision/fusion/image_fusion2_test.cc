/*
 * Drives the ImageFusion2 wrapper through both ways of building it: from a compute type and an
 * algorithm, where it picks the engine itself, and from an engine handed in. The first way is
 * checked by the log line and the dynamic type of the engine, the second by stub engines that
 * throw or leave a slot at its default. Failures must come back as a Status code and message, with
 * the output pictures untouched where an engine has no fast path.
 */
#include "vision/fusion/image_fusion2.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "support/log_capture.h"
#include "vision/fusion/cuda_poisson_engine.h"
#include "vision/fusion/membrane_engine.h"
#include "vision/fusion/mgp_engine.h"
#include "vision/fusion/poisson_engine.h"

namespace hqc {
namespace {

// Throws once with a std::exception and once with a plain int, so both kinds of throw pass through
// the wrapper.
class ThrowingEngine : public ImageFusionMGPCpu {
 public:
  Status Init(int, int) override { throw std::runtime_error("bad size"); }
  Status GetRatioMapFast(cv::InputArray, cv::InputArray, cv::OutputArray, cv::OutputArray,
                         const cv::Mat&) override {
    throw 42;
  }
};

TEST(ImageFusion2, LogsTheChoiceAndCreatesTheGradientEngine) {
  const struct {
    eComputeType type;
    int algo;
    const char* line;
    bool engine;
  } cases[] = {
      {eComputeType::kCpu, 1, "image fusion compute type:cpu alg:mgp", true},
      {eComputeType::kCuda, 1, "image fusion compute type:cuda alg:mgp", true},
      {eComputeType::kVulkan, 0, "image fusion compute type:vulkan alg:mlp", false},
      {eComputeType::kCpu, 7, "image fusion compute type:cpu alg:unknown", true},
      {eComputeType::kCpu, 0, "image fusion compute type:cpu alg:mlp", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The capture must exist before the wrapper, because the line is logged during construction.
    support::LogCapture log;
    ImageFusion2 fusion(c.type, static_cast<ImageFusion2::Algo>(c.algo));
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_EQ(fusion.engine() != nullptr, c.engine);
    if (c.engine) {
      const ImageFusionBase* engine = fusion.engine().get();
      // The membrane engine is the expected fallback on the CPU: algorithm 7 matches neither
      // branch below and keeps this result.
      bool right_kind = dynamic_cast<const ImageFusionMVCCpu*>(engine) != nullptr;
      // Tested before the algorithm, since the CUDA row asks for mgp yet gets the CUDA Poisson
      // engine.
      if (c.type == eComputeType::kCuda) {
        right_kind = dynamic_cast<const MLPFusionMLPCUDA*>(engine) != nullptr;
      } else if (c.algo == 1) {
        right_kind = dynamic_cast<const ImageFusionMGPCpu*>(engine) != nullptr;
      } else if (c.algo == 0) {
        right_kind = dynamic_cast<const ImageFusionMLPCpu*>(engine) != nullptr;
      }
      EXPECT_TRUE(right_kind);
      if (c.algo != 1 || c.type == eComputeType::kCuda) {
        // The same pictures serve as input and output, so a 7 still there afterwards shows that
        // the refused call wrote nothing.
        cv::Mat l(2, 2, CV_32FC3, cv::Scalar::all(7)), r = l.clone();
        EXPECT_EQ(fusion.GetRatioMapFast(l, r, l, r, cv::Mat()).code, kNotImplement);
        EXPECT_EQ(l.at<cv::Vec3f>(1, 1)[2], 7);
      }
    } else {
      cv::Mat l, r;
      EXPECT_EQ(fusion.Init(200, 100).code, kUninited);
      EXPECT_EQ(fusion.GetRatioMapFast(l, r, l, r, cv::Mat()).code, kUninited);
      // These two return no status to check; without an engine they just have to come back without
      // crashing.
      fusion.SetCropRatio(0.3);
      fusion.Reset();
    }
  }
}

TEST(ImageFusion2, TurnsExceptionsIntoStatus) {
  ImageFusion2 fusion(std::make_shared<ThrowingEngine>());
  support::LogCapture log;
  const Status init = fusion.Init(200, 100);
  EXPECT_EQ(init.code, kException);
  EXPECT_EQ(init.message, "bad size");
  EXPECT_TRUE(log.Contains("hqc: exception:bad size"));
  cv::Mat l, r;
  const Status fast = fusion.GetRatioMapFast(l, r, l, r, cv::Mat());
  EXPECT_EQ(fast.code, kException);
  // An int carries no what() text, so the message falls back to a fixed word.
  EXPECT_EQ(fast.message, "unknown");
  EXPECT_TRUE(log.Contains("hqc: exception:unknown"));
}

TEST(ImageFusion2, DefaultSlotsAreNotImplemented) {
  class Minimal : public ImageFusionBase {
   public:
    Status Init(int, int) override { return Status(); }
    Status GetRatioMap(cv::InputArray, cv::InputArray, cv::OutputArray, cv::OutputArray) override {
      return Status();
    }
  };
  // Minimal overrides no GetRatioMapFast, so this call reaches the base class default.
  ImageFusion2 fusion(std::make_shared<Minimal>());
  cv::Mat l(2, 2, CV_32FC3, cv::Scalar::all(7)), r = l.clone();
  const Status status = fusion.GetRatioMapFast(l, r, l, r, cv::Mat());
  EXPECT_EQ(status.code, kNotImplement);
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(l.at<cv::Vec3f>(0, 0)[0], 7);
}

TEST(ImageFusion2, SupportAndNames) {
  EXPECT_TRUE(ImageFusion2::IsComputeTypeSupported(eComputeType::kCpu, ImageFusion2::ALGO_MVC));
  EXPECT_FALSE(ImageFusion2::IsComputeTypeSupported(eComputeType::kCuda, ImageFusion2::ALGO_MGP));
  EXPECT_FALSE(ImageFusion2::IsComputeTypeSupported(eComputeType::kOpenCl, ImageFusion2::ALGO_MLP));
  EXPECT_FALSE(ImageFusion2::IsComputeTypeSupported(eComputeType::kVulkan, ImageFusion2::ALGO_MLP));
  // Names are streamed without separators, so the last value, 3, which is none of the three
  // algorithms, adds "unknown" right after "mvc".
  std::ostringstream out;
  out << ImageFusion2::ALGO_MLP << ImageFusion2::ALGO_MGP << ImageFusion2::ALGO_MVC
      << static_cast<ImageFusion2::Algo>(3);
  EXPECT_EQ(out.str(), "mlpmgpmvcunknown");
}

}  // namespace
}  // namespace hqc
