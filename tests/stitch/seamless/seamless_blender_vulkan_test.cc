// The Vulkan seamless blender on lavapipe, against the CPU blender and OpenCV.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>

#include "gpu/vulkan/resource/vulkan_texture.h"
#include "gpu/vulkan/runtime/entry_points.h"
#include "stitch/seamless/map_kernels.h"
#include "stitch/seamless/refused_inits.h"
#include "stitch/seamless/remap_drivers.h"
#include "stitch/seamless/seamless_blender_vulkan.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "support/vulkan.h"

namespace tvq::stitcher {
namespace {

using support::ScopedEntryPoint;

class VulkanBlender : public SeamlessBlenderVulkan {
 public:
  using SeamlessBlenderVulkan::aiLeftFlow;
  using SeamlessBlenderVulkan::aiRightFlow;
  using SeamlessBlenderVulkan::fish2line_ready_;
  using SeamlessBlenderVulkan::initMapLineInputSources;
  using SeamlessBlenderVulkan::left_sphere2line_tex_;
  using SeamlessBlenderVulkan::leftAlpha;
  using SeamlessBlenderVulkan::leftFish2LineMap;
  using SeamlessBlenderVulkan::leftFlow;
  using SeamlessBlenderVulkan::line2SphereMap;
  using SeamlessBlenderVulkan::MapLineImage;
  using SeamlessBlenderVulkan::overlapRect;
  using SeamlessBlenderVulkan::right_sphere2line_tex_;
  using SeamlessBlenderVulkan::rightAlpha;
  using SeamlessBlenderVulkan::rightFish2LineMap;
  using SeamlessBlenderVulkan::rightFlow;
  using SeamlessBlenderVulkan::UploadInputs;
};

class CpuBlender : public SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::leftFish2LineMap;
  using SeamlessBlenderImpl::overlapRect;
  using SeamlessBlenderImpl::rightFish2LineMap;
};

// The pair offset with another lens type.
std::string PairOffsetOfType(int type) {
  const std::string text = support::kPairOffsetV1;
  return text.substr(0, text.rfind('_') + 1) + std::to_string(3072 + type);
}

// A side-by-side pair of fisheyes at a tenth of the offset's size, textured smoothly.
cv::Mat TexturedPair(int seed = 21, cv::Size size = {608, 304}) {
  cv::Mat noise(size.height / 5 + 1, size.width / 5 + 1, CV_8UC1);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat image;
  cv::resize(noise, image, size, 0, 0, cv::INTER_CUBIC);
  return image;
}

// The map moved by a smooth field of up to a thousandth where it has a source.
cv::Mat Perturbed(const cv::Mat& map) {
  cv::Mat moved = map.clone();
  for (int r = 0; r < moved.rows; ++r) {
    for (int c = 0; c < moved.cols; ++c) {
      auto& entry = moved.at<cv::Vec2f>(r, c);
      if (entry[0] <= 0) continue;
      entry[0] += 0.001f * std::sin(0.05f * static_cast<float>(c + r));
      entry[1] += 0.001f * std::cos(0.03f * static_cast<float>(r));
    }
  }
  return moved;
}

double MaxDifference(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// The largest difference of the belts where the map gives a source.
double BeltDifference(const cv::Mat& belt, const cv::Mat& source, const cv::Mat& map) {
  cv::Mat reference(belt.size(), CV_8UC1, cv::Scalar(0));
  remapByMap<unsigned char>(source, reference, map, 0, 0, 0, 0, 1);
  cv::Mat channels[2];
  cv::split(map, channels);
  const cv::Mat sourced = (channels[0] > 0) & (channels[1] > 0);
  EXPECT_GT(cv::countNonZero(sourced), belt.total() / 4);
  cv::Mat difference;
  cv::absdiff(belt, reference, difference);
  double worst = 0;
  cv::minMaxLoc(difference, nullptr, &worst, nullptr, nullptr, sourced);
  return worst;
}

class SeamlessVulkan : public support::VulkanTest {
 protected:
  static void Init(SeamlessBlenderImpl& blender, int flow_type, float blend_angle = 16.0f) {
    blender.setBlendAngle(blend_angle);
    blender.setSpeed(0);
    blender.setOptFlowType(flow_type);
    ASSERT_TRUE(support::IsOk(blender.init(support::kPairOffsetV1)));
  }

  static cv::Mat NoiseInput() {
    cv::Mat input(3300, 200, CV_8UC1);
    cv::randu(input, 0, 256);
    return input;
  }

  // Sets each lens's belt map to step `step` input pixels a column and a row from the lens's
  // offset, and runs one neural belt pass over `input` into the flow-sized `belts`.
  static void RunNeuralBeltPass(VulkanBlender& blender, const cv::Mat& input,
                                const cv::Point (&offsets)[2], int step, cv::Mat (&belts)[2]) {
    cv::Mat* maps[] = {&blender.leftFish2LineMap, &blender.rightFish2LineMap};
    for (int lens = 0; lens < 2; ++lens) {
      cv::Mat& map = *maps[lens];
      for (int r = 0; r < map.rows; ++r) {
        for (int c = 0; c < map.cols; ++c) {
          map.at<cv::Vec2f>(r, c) = {static_cast<float>(step * c + offsets[lens].x) / input.cols,
                                     static_cast<float>(step * r + offsets[lens].y) / input.rows};
        }
      }
    }
    blender.fish2line_ready_ = true;
    ASSERT_TRUE(blender.initMapLineInputSources(input.size()));
    ASSERT_TRUE(support::IsOk(blender.UploadInputs(input, input)));
    ASSERT_TRUE(support::IsOk(blender.MapLineImage(belts[0], belts[1])));
    ASSERT_EQ(belts[0].size(), cv::Size(64, 544));
  }

  // Both blenders take the same new fisheye-to-sphere map; their belt maps must agree.
  static void ExpectComposedMapsAgree(VulkanBlender& vulkan, CpuBlender& cpu) {
    cv::Mat map;
    cpu.getFish2SphereMap(map);
    const cv::Mat moved = Perturbed(map);
    cv::Mat for_vulkan = moved.clone(), for_cpu = moved.clone();
    const cv::Mat before = vulkan.leftFish2LineMap.clone();
    vulkan.setFisheye2SphereMap(for_vulkan);
    cpu.setFisheye2SphereMap(for_cpu);
    EXPECT_TRUE(vulkan.fish2line_ready_);
    EXPECT_GT(MaxDifference(vulkan.leftFish2LineMap, before), 1e-4);
    EXPECT_LE(MaxDifference(vulkan.leftFish2LineMap, cpu.leftFish2LineMap), 1e-5);
    EXPECT_LE(MaxDifference(vulkan.rightFish2LineMap, cpu.rightFish2LineMap), 1e-5);
  }

  // A frame gives belts within a level of the CPU remap, and refines the map as the CPU kernels
  // do from the same flows.
  static void ExpectFrameAgrees(VulkanBlender& vulkan, const cv::Mat& image) {
    cv::Mat map;
    vulkan.getFish2SphereMap(map);
    const cv::Mat before = map.clone();
    ASSERT_EQ(vulkan.setFrame(image), 0);
    cv::Mat left, right;
    vulkan.getBeltImages(left, right);
    ASSERT_EQ(left.size(), vulkan.leftFish2LineMap.size());
    EXPECT_LE(BeltDifference(left, image, vulkan.leftFish2LineMap), 1);
    EXPECT_LE(BeltDifference(right, image, vulkan.rightFish2LineMap), 1);

    cv::Mat expected = before.clone();
    const cv::Rect lens0(0, 0, map.cols, map.rows / 2),
        lens1(0, map.rows / 2, map.cols, map.rows / 2);
    cv::Mat block0 = expected(lens0), block1 = expected(lens1);
    refineSphereMapWithFlow(vulkan.leftFish2LineMap, vulkan.rightFlow, vulkan.leftAlpha,
                            vulkan.line2SphereMap, block0);
    refineSphereMapWithFlow(vulkan.rightFish2LineMap, vulkan.leftFlow, vulkan.rightAlpha,
                            vulkan.line2SphereMap, block1);
    EXPECT_EQ(MaxDifference(map, expected), 0);
  }
};

TEST_F(SeamlessVulkan, ComposedMapsAndBeltsAgreeWithTheCpuAlsoAfterASecondInit) {
  VulkanBlender vulkan;
  CpuBlender cpu;
  Init(vulkan, kFlowDense);
  Init(cpu, kFlowDense);
  // The fisheye-to-line maps of init are the CPU's until a new map arrives.
  EXPECT_EQ(MaxDifference(vulkan.leftFish2LineMap, cpu.leftFish2LineMap), 0);
  ExpectComposedMapsAgree(vulkan, cpu);
  const cv::Mat image = TexturedPair();
  ExpectFrameAgrees(vulkan, image);
  ExpectFrameAgrees(vulkan, TexturedPair(22));

  // A new geometry, with a belt of another width and frames of another size: nothing of the
  // first set-up may be written or read.
  Init(vulkan, kFlowDense, 10.0f);
  Init(cpu, kFlowDense, 10.0f);
  ASSERT_NE(vulkan.leftFish2LineMap.cols, 60);
  ExpectComposedMapsAgree(vulkan, cpu);
  ExpectFrameAgrees(vulkan, TexturedPair(23, {400, 200}));
}

TEST_F(SeamlessVulkan, BlockMatcherBeltsAreEqualisedOverTheirBandAsOnTheCpu) {
  // Lens type 24 matches blocks in a band narrower than the belt; the right lens is darker.
  VulkanBlender vulkan;
  CpuBlender cpu;
  for (SeamlessBlenderImpl* blender :
       {static_cast<SeamlessBlenderImpl*>(&vulkan), static_cast<SeamlessBlenderImpl*>(&cpu)}) {
    blender->setSpeed(0);
    blender->setOptFlowType(kFlowDynamicStitcher);
    blender->setAdjustIntensityFlag(true);
    ASSERT_TRUE(support::IsOk(blender->init(PairOffsetOfType(24))));
    // Unblurred: the matcher blurs its inputs in place, and the band of the device's belts has
    // neighbours where the CPU's belts have borders.
    ASSERT_TRUE(
        support::IsOk(blender->initDynamicStitcher(0, 20, "", true, true, true, false, 60, 7)));
  }
  ASSERT_EQ(vulkan.overlapRect, cpu.overlapRect);
  ASSERT_LT(vulkan.overlapRect.width, vulkan.leftFish2LineMap.cols / 2);
  cv::Mat image = TexturedPair();
  image.colRange(image.cols / 2, image.cols) *= 0.6;
  ASSERT_EQ(vulkan.setFrame(image), 0);
  ASSERT_EQ(cpu.setFrame(image), 0);
  cv::Mat left, right, cpu_left, cpu_right;
  vulkan.getBeltImages(left, right);
  cpu.getBeltImages(cpu_left, cpu_right);
  ASSERT_EQ(cpu_left.size(), vulkan.overlapRect.size());
  EXPECT_LE(MaxDifference(left(vulkan.overlapRect), cpu_left), 2);
  EXPECT_LE(MaxDifference(right(vulkan.overlapRect), cpu_right), 2);
  // The darker lens was brought up to the other.
  const double left_mean = cv::mean(left(vulkan.overlapRect))[0];
  const double right_mean = cv::mean(right(vulkan.overlapRect))[0];
  EXPECT_NEAR(right_mean, left_mean, 0.05 * left_mean);
}

TEST_F(SeamlessVulkan, ColourFramesAndSeparateLensesGiveTheGreyBelts) {
  VulkanBlender blender;
  Init(blender, kFlowDense);
  const cv::Mat grey = TexturedPair();
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  ASSERT_EQ(blender.setFrame(grey), 0);
  cv::Mat left, right;
  blender.getBeltImages(left, right);
  const cv::Mat grey_left = left.clone();
  ASSERT_EQ(blender.setFrame(std::vector<cv::Mat>{colour}), 0);
  blender.getBeltImages(left, right);
  EXPECT_EQ(MaxDifference(left, grey_left), 0);

  VulkanBlender separate;
  separate.setFisheyeArrangeType(kArrangeSeparate);
  Init(separate, kFlowDense);
  {
    support::LogCapture log;
    EXPECT_EQ(separate.setFrame(grey), -1);
    EXPECT_TRUE(log.Contains("hqc: fisheyeArrangeType is incorrect."));
  }
  const cv::Mat first = TexturedPair(5, {304, 304}), second = TexturedPair(6, {304, 304});
  ASSERT_EQ(separate.setFrame(first, second), 0);
  separate.getBeltImages(left, right);
  EXPECT_LE(BeltDifference(left, first, separate.leftFish2LineMap), 1);
  EXPECT_LE(BeltDifference(right, second, separate.rightFish2LineMap), 1);
}

TEST_F(SeamlessVulkan, AreaKernelReducesTheNeuralBeltsAsOpenCvDoes) {
  VulkanBlender blender;
  blender.setOptFlowType(kFlowNeural);
  ASSERT_TRUE(support::IsOk(blender.init(support::kPairOffsetV1)));
  // Maps onto whole input pixels, so that the full belts are crops of the inputs: 180 x 3240
  // reduced to 64 x 544 leaves partly covered cells on both axes.
  ASSERT_EQ(blender.leftFish2LineMap.size(), cv::Size(180, 3240));
  const cv::Mat input = NoiseInput();
  const cv::Point offsets[] = {{5, 7}, {11, 40}};
  cv::Mat belts[2];
  ASSERT_NO_FATAL_FAILURE(RunNeuralBeltPass(blender, input, offsets, 1, belts));
  for (int lens = 0; lens < 2; ++lens) {
    cv::Mat reference;
    cv::resize(input(cv::Rect(offsets[lens], cv::Size(180, 3240))), reference, cv::Size(64, 544), 0,
               0, cv::INTER_AREA);
    EXPECT_LE(MaxDifference(belts[lens], reference), 1) << lens;
  }

  // Whole ratios weigh whole texels only: 128 x 1088 to 64 x 544 is a mean of two by two.
  VulkanBlender whole;
  whole.setBeltSize(128, 1088);
  whole.setSpeed(2);
  whole.setOptFlowType(kFlowNeural);
  ASSERT_TRUE(support::IsOk(whole.init(support::kPairOffsetV1)));
  ASSERT_EQ(whole.leftFish2LineMap.size(), cv::Size(128, 1088));
  const cv::Point corner[] = {{1, 1}, {1, 1}};
  ASSERT_NO_FATAL_FAILURE(RunNeuralBeltPass(whole, input, corner, 1, belts));
  cv::Mat reference;
  cv::resize(input(cv::Rect(1, 1, 128, 1088)), reference, cv::Size(64, 544), 0, 0, cv::INTER_AREA);
  EXPECT_LE(MaxDifference(belts[0], reference), 1);
}

TEST_F(SeamlessVulkan, NeuralBeltsAreSampledAtFullSizeThroughInterpolatedMaps) {
  VulkanBlender blender;
  Init(blender, kFlowNeural);
  // Maps of the working belt, a third of the full belt each way, that step three input pixels a
  // column or row: read between their entries, they step one pixel a full-belt column or row, up
  // to their last entry, where the reads clamp.
  ASSERT_EQ(blender.leftFish2LineMap.size(), cv::Size(60, 1080));
  const cv::Mat input = NoiseInput();
  const cv::Point offsets[] = {{4, 9}, {12, 30}};
  cv::Mat belts[2];
  ASSERT_NO_FATAL_FAILURE(RunNeuralBeltPass(blender, input, offsets, 3, belts));
  for (int lens = 0; lens < 2; ++lens) {
    cv::Mat full(3240, 180, CV_8UC1);
    for (int y = 0; y < full.rows; ++y) {
      for (int x = 0; x < full.cols; ++x) {
        full.at<uchar>(y, x) = input.at<uchar>(offsets[lens].y + std::min(y, 3 * 1079),
                                               offsets[lens].x + std::min(x, 3 * 59));
      }
    }
    cv::Mat reference;
    cv::resize(full, reference, belts[lens].size(), 0, 0, cv::INTER_AREA);
    EXPECT_LE(MaxDifference(belts[lens], reference), 1) << lens;
  }
}

TEST_F(SeamlessVulkan, CompositionWrapsAroundTheSphereGridAsTheCpuDoes) {
  VulkanBlender blender;
  Init(blender, kFlowDense);
  cv::Mat map;
  blender.getFish2SphereMap(map);
  const float w = static_cast<float>(map.cols), h = static_cast<float>(map.rows / 2);
  // Smooth in both directions, so that only the wrap joins distant entries.
  cv::Mat smooth(map.size(), CV_32FC2);
  for (int r = 0; r < smooth.rows; ++r) {
    for (int c = 0; c < smooth.cols; ++c) {
      smooth.at<cv::Vec2f>(r, c) = {0.2f + 0.5f * static_cast<float>(c) / w,
                                    0.1f + 0.4f * static_cast<float>(r) / h};
    }
  }
  // Each belt row shows one sphere position, so that no row has a jump to cut: the last column and
  // row, positions beyond the grid by whole and partial turns, and an ordinary one.
  const cv::Vec2f positions[] = {{w - 0.25f, 10.5f},      {-0.75f, 5.25f},   {w + 3.5f, h - 0.5f},
                                 {-2 * w - 1.5f, -0.25f}, {2.5f, h + 1.75f}, {0.0f, 0.0f},
                                 {123.375f, 200.625f}};
  cv::Mat sphere2line(blender.leftFish2LineMap.size(), CV_32FC2);
  for (int r = 0; r < sphere2line.rows; ++r) sphere2line.row(r).setTo(positions[r % 7]);
  ASSERT_TRUE(support::IsOk(blender.left_sphere2line_tex_->Upload(sphere2line, false, true)));
  ASSERT_TRUE(support::IsOk(blender.right_sphere2line_tex_->Upload(sphere2line, false, true)));
  cv::Mat given = smooth.clone();
  blender.setFisheye2SphereMap(given);

  cv::Mat left, right;
  const cv::Rect lens0(0, 0, map.cols, map.rows / 2),
      lens1(0, map.rows / 2, map.cols, map.rows / 2);
  composeFisheye2LineMaps(smooth(lens0), smooth(lens1), sphere2line, sphere2line, left, right);
  EXPECT_LE(MaxDifference(blender.leftFish2LineMap, left), 1e-5);
  EXPECT_LE(MaxDifference(blender.rightFish2LineMap, right), 1e-5);
  // The column after the last is column 0.
  const cv::Vec2f across = blender.leftFish2LineMap.at<cv::Vec2f>(0, 0);
  EXPECT_NEAR(across[0], 0.25f * (0.2f + 0.5f * (w - 1) / w) + 0.75f * 0.2f, 1e-5);
}

TEST_F(SeamlessVulkan, CalmtrackMapOfAnotherArrangementIsConvertedInPlace) {
  VulkanBlender vulkan;
  CpuBlender cpu;
  Init(vulkan, kFlowDense);
  Init(cpu, kFlowDense);
  cv::Mat map;
  vulkan.getFish2SphereMap(map);
  const cv::Mat original = map.clone();
  cv::Mat same = original.clone();
  vulkan.setFisheye2SphereMapForCalmtrack(same, kArrangeSideBySide);
  EXPECT_EQ(MaxDifference(same, original), 0);
  cv::Mat ours = original.clone(), theirs = original.clone();
  vulkan.setFisheye2SphereMapForCalmtrack(ours, kArrangeSeparate);
  cpu.setFisheye2SphereMapForCalmtrack(theirs, kArrangeSeparate);
  EXPECT_GT(MaxDifference(ours, original), 0.1);
  EXPECT_EQ(MaxDifference(ours, theirs), 0);
  EXPECT_LE(MaxDifference(vulkan.leftFish2LineMap, cpu.leftFish2LineMap), 1e-5);
  EXPECT_LE(MaxDifference(vulkan.rightFish2LineMap, cpu.rightFish2LineMap), 1e-5);
}

TEST_F(SeamlessVulkan, BeltKernelTakesEdgesAndMissingSourcesAsTheCpuRemap) {
  VulkanBlender blender;
  Init(blender, kFlowDense);
  const cv::Mat image = TexturedPair(8);
  cv::Mat positions(blender.leftFish2LineMap.size(), CV_32FC2);
  cv::randu(positions, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
  const cv::Vec2f edges[] = {{0.0f, 0.5f}, {0.5f, 0.0f},   {-1.0f, 0.5f},
                             {1.0f, 1.0f}, {1e-6f, 1e-6f}, {1.0f, 0.25f}};
  for (int i = 0; i < 6; ++i) positions.row(3 * i).setTo(edges[i]);
  positions.copyTo(blender.leftFish2LineMap);
  positions.copyTo(blender.rightFish2LineMap);
  blender.fish2line_ready_ = true;
  ASSERT_TRUE(blender.initMapLineInputSources(image.size()));
  ASSERT_TRUE(support::IsOk(blender.UploadInputs(image, image)));
  cv::Mat left, right;
  ASSERT_TRUE(support::IsOk(blender.MapLineImage(left, right)));
  EXPECT_FALSE(blender.fish2line_ready_);
  cv::Mat reference(left.size(), CV_8UC1, cv::Scalar(7));
  remapByMap<unsigned char>(image, reference, positions, 0, 0, 0, 0, 1);
  EXPECT_LE(MaxDifference(left, reference), 1);
  EXPECT_EQ(MaxDifference(left, right), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cv::countNonZero(left.row(3 * i)), 0) << i;
  EXPECT_EQ(left.at<uchar>(9, 0), image.at<uchar>(image.rows - 1, image.cols - 1));
  EXPECT_LE(std::abs(left.at<uchar>(12, 0) - image.at<uchar>(0, 0)), 1);
  EXPECT_EQ(left.at<uchar>(15, 0), image.at<uchar>(image.rows / 4, image.cols - 1));
}

TEST_F(SeamlessVulkan, NeuralFramesLeaveTheMapAndHandBackFlowSizedStrips) {
  VulkanBlender blender;
  Init(blender, kFlowNeural);
  cv::Mat map;
  blender.getFish2SphereMap(map);
  const cv::Mat before = map.clone();
  ASSERT_EQ(blender.setFrame(TexturedPair()), 0);
  EXPECT_EQ(MaxDifference(map, before), 0);
  cv::Mat left, right;
  blender.getBeltImages(left, right);
  // The core rows of the flow-sized belts.
  EXPECT_EQ(left.cols, 64);
  EXPECT_EQ(left.rows, 416);
  EXPECT_GT(cv::countNonZero(left), left.total() / 4);
  // The flow between the strips across the ends of the belt.
  ASSERT_EQ(blender.aiLeftFlow.type(), CV_32FC2);
  EXPECT_EQ(blender.aiLeftFlow.cols, 64);
  EXPECT_EQ(blender.aiRightFlow.size(), blender.aiLeftFlow.size());

  // Range mode 2 leaves the flow to the caller.
  VulkanBlender unmeasured;
  unmeasured.setRangeMode(2);
  Init(unmeasured, kFlowNeural);
  ASSERT_EQ(unmeasured.setFrame(TexturedPair()), 0);
  EXPECT_TRUE(unmeasured.aiLeftFlow.empty());
  unmeasured.getBeltImages(left, right);
  EXPECT_EQ(left.size(), cv::Size(64, 416));
}

TEST_F(SeamlessVulkan, RefusedCallsLeaveTheMap) {
  const cv::Mat image = TexturedPair();
  {
    // Before init there is nothing to run.
    VulkanBlender blender;
    EXPECT_EQ(blender.setFrame(image), -1);
    blender.setFisheye2SphereMap(cv::Mat(800, 800, CV_32FC2, cv::Scalar::all(0.5)));
    cv::Mat map;
    blender.getFish2SphereMap(map);
    EXPECT_TRUE(map.empty());
  }
  VulkanBlender blender;
  Init(blender, kFlowDynamicStitcher);
  cv::Mat map;
  blender.getFish2SphereMap(map);
  const cv::Mat before = map.clone();
  // The block matcher is not set up yet.
  EXPECT_EQ(blender.setFrame(image), -1);
  ASSERT_TRUE(support::IsOk(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7)));
  {
    support::LogCapture log;
    EXPECT_EQ(blender.setFrame(SharedMemoryFrames{}), -1);
    EXPECT_TRUE(log.Contains("unimplemented."));
  }
  {
    support::LogCapture log;
    EXPECT_EQ(blender.setFrame(image, image), -1);
    EXPECT_TRUE(log.Contains("hqc: fisheyeArrangeType is incorrect."));
  }
  {
    support::LogCapture log;
    EXPECT_EQ(blender.setFrame(cv::Mat(304, 608, CV_8UC4, cv::Scalar::all(9))), -1);
    EXPECT_TRUE(log.Contains("hqc: invalid input image channel:4"));
  }
  EXPECT_EQ(blender.setFrame(std::vector<cv::Mat>{}), -1);
  EXPECT_EQ(blender.setFrame(cv::Mat()), -1);
  EXPECT_EQ(blender.setFrame(cv::Mat(304, 608, CV_16UC1, cv::Scalar(3))), -1);
  // Colour images that the grey conversion cannot take.
  EXPECT_EQ(blender.setFrame(cv::Mat(0, 0, CV_8UC3)), -1);
  EXPECT_EQ(blender.setFrame(cv::Mat(304, 608, CV_64FC3, cv::Scalar::all(0.5))), -1);
  EXPECT_EQ(MaxDifference(map, before), 0);

  ASSERT_EQ(blender.setFrame(image), 0);
  const cv::Mat refined = map.clone();
  // The belt pass is built for the first frame's size.
  EXPECT_EQ(blender.setFrame(TexturedPair(3, {400, 200})), -1);
  EXPECT_EQ(MaxDifference(map, refined), 0);
  EXPECT_EQ(blender.setFrame(image), 0);
}

TEST_F(SeamlessVulkan, ARefusedInitKeepsThePreviousSetUp) {
  // As on the CPU, an offset or belt that init refuses changes nothing that frames use.
  for (const testing::RefusedInit& c : testing::kRefusedInits) {
    SCOPED_TRACE(c.refusal);
    VulkanBlender vulkan;
    Init(vulkan, kFlowDense);
    ASSERT_EQ(vulkan.setFrame(TexturedPair()), 0);
    vulkan.setBlendAngle(c.blend_angle);
    EXPECT_EQ(vulkan.init(c.offset).code, hqc::kInvalidParam);
    vulkan.setBlendAngle(testing::kDefaultBlendAngle);
    ExpectFrameAgrees(vulkan, TexturedPair(22));
  }
}

// Belts too small for the dense flow: the flow's error refuses the frame, as on the CPU, and the
// map stays (before, the error left setFrame as an exception).
TEST_F(SeamlessVulkan, BeltsTheFlowCannotMeasureRefuseTheFrame) {
  const cv::Mat image = TexturedPair();
  for (const cv::Size belt : {cv::Size(1, 1), cv::Size(1, 3240)}) {
    SCOPED_TRACE(belt);
    VulkanBlender vulkan;
    CpuBlender cpu;
    for (SeamlessBlenderImpl* blender :
         {static_cast<SeamlessBlenderImpl*>(&vulkan), static_cast<SeamlessBlenderImpl*>(&cpu)}) {
      blender->setBeltSize(belt.width, belt.height);
      blender->setSpeed(2);
      blender->setOptFlowType(kFlowDense);
      ASSERT_TRUE(support::IsOk(blender->init(support::kPairOffsetV1)));
    }
    cv::Mat map;
    vulkan.getFish2SphereMap(map);
    const cv::Mat before = map.clone();
    int code = 0;
    EXPECT_NO_THROW(code = vulkan.setFrame(image));
    EXPECT_EQ(code, -1);
    EXPECT_EQ(cpu.setFrame(image), -1);
    EXPECT_EQ(MaxDifference(map, before), 0);
  }
}

TEST_F(SeamlessVulkan, FailedSubmissionsAreReportedAndLeaveTheMaps) {
  VulkanBlender blender;
  Init(blender, kFlowDense);
  const cv::Mat image = TexturedPair();
  ASSERT_EQ(blender.setFrame(image), 0);
  cv::Mat map;
  blender.getFish2SphereMap(map);
  const cv::Mat refined = map.clone();
  const cv::Mat belt_map = blender.leftFish2LineMap.clone();
  {
    const ScopedEntryPoint lost(hqc::vkQueueSubmit, [](auto...) { return VK_ERROR_DEVICE_LOST; });
    EXPECT_EQ(blender.setFrame(image), -1);
    EXPECT_EQ(MaxDifference(map, refined), 0);
    cv::Mat moved = Perturbed(map);
    blender.setFisheye2SphereMap(moved);
    EXPECT_FALSE(blender.fish2line_ready_);
    EXPECT_EQ(MaxDifference(blender.leftFish2LineMap, belt_map), 0);
    blender.setFisheye2SphereMap(map);
  }
  EXPECT_EQ(blender.setFrame(image), 0);
}

TEST_F(SeamlessVulkan, MapsThatCannotBeSampledFromLinearImagesRefuseTheFrame) {
  VulkanBlender blender;
  Init(blender, kFlowDense);
  const cv::Mat image = TexturedPair();
  cv::Mat map;
  blender.getFish2SphereMap(map);
  const cv::Mat before = map.clone();
  {
    static const auto query = hqc::vkGetPhysicalDeviceFormatProperties;
    const ScopedEntryPoint refused(
        hqc::vkGetPhysicalDeviceFormatProperties,
        [](VkPhysicalDevice device, VkFormat format, VkFormatProperties* properties) {
          query(device, format, properties);
          if (format == VK_FORMAT_R32G32_SFLOAT) properties->linearTilingFeatures = 0;
        });
    support::LogCapture log;
    EXPECT_EQ(blender.setFrame(image), -1);
    EXPECT_TRUE(
        log.Contains("hqc: tvq::stitcher::SeamlessBlenderVulkan::InitFishLineMaps: "
                     "!rg32f_prop.SupportLinear()"));
    EXPECT_TRUE(log.Contains("hqc: -60:vulkan error !rg32f_prop.SupportLinear()"));
    EXPECT_EQ(MaxDifference(map, before), 0);
  }
  // Nothing of the refused set-up is kept: the next frame builds it whole.
  ASSERT_EQ(blender.setFrame(image), 0);
  cv::Mat left, right;
  blender.getBeltImages(left, right);
  EXPECT_LE(BeltDifference(left, image, blender.leftFish2LineMap), 1);
}

TEST_F(SeamlessVulkan, InitWithoutItsReadBackBuffersFailsAndRunsNoFrame) {
  VulkanBlender blender;
  {
    const ScopedEntryPoint refused(hqc::vkCreateBuffer,
                                   [](auto...) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; });
    blender.setSpeed(0);
    blender.setOptFlowType(kFlowDense);
    EXPECT_EQ(blender.init(support::kPairOffsetV1).code, hqc::kVulkanError);
    EXPECT_EQ(blender.setFrame(TexturedPair()), -1);
  }
  ASSERT_TRUE(support::IsOk(blender.init(support::kPairOffsetV1)));
  EXPECT_EQ(blender.setFrame(TexturedPair()), 0);
}

TEST_F(SeamlessVulkan, HalfBuiltBeltPassIsBuiltAgainByTheNextFrame) {
  VulkanBlender blender;
  Init(blender, kFlowDense);
  const cv::Mat image = TexturedPair();
  {
    // The set-up's own commands go through; the belt pass's command buffer is refused, after its
    // pipelines exist.
    static const auto create_pool = hqc::vkCreateCommandPool;
    static int pools = 0;
    const ScopedEntryPoint refused(hqc::vkCreateCommandPool, [](VkDevice device, auto... rest) {
      return ++pools == 2 ? VK_ERROR_OUT_OF_DEVICE_MEMORY : create_pool(device, rest...);
    });
    EXPECT_EQ(blender.setFrame(image), -1);
    EXPECT_EQ(pools, 2);
  }
  ASSERT_EQ(blender.setFrame(image), 0);
  cv::Mat left, right;
  blender.getBeltImages(left, right);
  EXPECT_LE(BeltDifference(left, image, blender.leftFish2LineMap), 1);
}

TEST_F(SeamlessVulkan, InitWithoutADeviceReportsItAndRunsNoFrame) {
  const std::filesystem::path folder =
      std::filesystem::path(data_home_.path()) / "Telvanor" / "Telvanor Studio";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "vulkan_device_config.txt") << "-9";
  hqc::VulkanDevice::ReleaseDefaultDevice();
  VulkanBlender blender;
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowDense);
  const hqc::Status status = blender.init(support::kPairOffsetV1);
  EXPECT_EQ(status.code, hqc::kVulkanError);
  EXPECT_EQ(status.message, "Get default device failed");
  // The CPU state is whole, but the blender runs no Vulkan work.
  cv::Mat map;
  blender.getFish2SphereMap(map);
  EXPECT_FALSE(map.empty());
  EXPECT_EQ(blender.setFrame(TexturedPair()), -1);
}

}  // namespace
}  // namespace tvq::stitcher
