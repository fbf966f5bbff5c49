// The seamless blender's belt remap and map refinement, each beside OpenCV doing the same work,
// and the Vulkan belt pass beside the CPU remap.
#include <tbb/parallel_invoke.h>
#include <unistd.h>

#include <fstream>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <type_traits>

#include "stitch/seamless/map_kernels.h"
#include "stitch/seamless/remap_drivers.h"
#include "stitch/seamless/seamless_blender_impl.h"
#include "stitch/seamless/seamless_blender_vulkan.h"
#include "support/compare.h"
#include "support/memory.h"
#include "support/offsets.h"

namespace {

using support::ResidentKb;

cv::Mat Texture(cv::Size size, int seed) {
  cv::Mat noise(size.height / 8, size.width / 8, CV_8UC1);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat out;
  cv::resize(noise, out, size, 0, 0, cv::INTER_LINEAR);
  return out;
}

cv::Mat Directions(int width, int height) {
  cv::Mat table(height, width, CV_32FC3);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const double phi = 2 * std::numbers::pi * c / width;
      const double theta = std::numbers::pi * r / (height - 1);
      table.at<cv::Vec3f>(r, c) = cv::Vec3f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                                            static_cast<float>(-std::sin(theta) * std::sin(phi)),
                                            static_cast<float>(std::cos(theta)));
    }
  }
  return table;
}

// A 180 x 3240 belt from a 3040 x 3040 grey fisheye, through a map of the belt's size.
void RemapBelt(benchmark::State& state) {
  const cv::Mat fisheye = Texture({3040, 3040}, 1);
  cv::Mat map(3240, 180, CV_32FC2);
  for (int r = 0; r < map.rows; ++r) {
    for (int c = 0; c < map.cols; ++c) {
      const float angle = 6.2831855f * static_cast<float>(r) / static_cast<float>(map.rows);
      const float radius = 0.3f + 0.15f * static_cast<float>(c) / static_cast<float>(map.cols);
      map.at<cv::Vec2f>(r, c) =
          cv::Vec2f(0.5f + radius * std::cos(angle), 0.5f + radius * std::sin(angle));
    }
  }
  cv::Mat pixels;
  cv::multiply(map, cv::Scalar(fisheye.cols, fisheye.rows), pixels);
  cv::Mat ours(map.size(), CV_8UC1), theirs;
  support::Compare(
      state, [&] { tvq::stitcher::remapByMap<unsigned char>(fisheye, ours, map, 0, 0, 0, 0, 1); },
      [&] { cv::remap(fisheye, theirs, pixels, cv::noArray(), cv::INTER_LINEAR); });
}
BENCHMARK(RemapBelt)->Unit(benchmark::kMillisecond);

// Both halves of the refinement on an 800 x 400 sphere, beside the two remaps over the whole
// sphere grid that compute the same thing: the flow at the belt positions, then the belt map at
// the moved positions.
void RefineSphereMap(benchmark::State& state) {
  tvq::stitcher::SeamGeometry g;
  const cv::Mat directions = Directions(g.mapWidth, g.mapHeight);
  cv::Mat left_alpha = cv::Mat::zeros(g.mapHeight, g.mapWidth, CV_32F);
  tvq::stitcher::calcSeamAlpha(g, directions, left_alpha, 1);
  const cv::Mat right_alpha = 1.0 - left_alpha;
  cv::Mat line2sphere = cv::Mat::zeros(g.mapHeight, g.mapWidth, CV_32FC2);
  tvq::stitcher::calcLine2SphereMapLeft(g, directions, line2sphere, left_alpha, 0);
  cv::Mat belt_map(g.beltHeight, g.beltWidth, CV_32FC2, cv::Scalar(0.4, 0.6));
  cv::Mat flow(g.beltHeight, g.beltWidth, CV_32FC2, cv::Scalar(1.5, -0.5));
  cv::Mat map(2 * g.mapHeight, g.mapWidth, CV_32FC2, cv::Scalar(0.3, 0.3));
  cv::Mat left = map.rowRange(0, g.mapHeight), right = map.rowRange(g.mapHeight, 2 * g.mapHeight);
  cv::Mat sampled_flow, moved, theirs_left;
  support::Compare(
      state,
      [&] {
        tbb::parallel_invoke(
            [&] {
              tvq::stitcher::refineSphereMapWithFlow(belt_map, flow, right_alpha, line2sphere,
                                                     right);
            },
            [&] {
              tvq::stitcher::refineSphereMapWithFlow(belt_map, flow, left_alpha, line2sphere, left);
            });
      },
      [&] {
        cv::remap(flow, sampled_flow, line2sphere, cv::noArray(), cv::INTER_LINEAR);
        moved = line2sphere + sampled_flow;
        cv::remap(belt_map, theirs_left, moved, cv::noArray(), cv::INTER_LINEAR);
      });
}
BENCHMARK(RefineSphereMap)->Unit(benchmark::kMillisecond);

class Blender : public tvq::stitcher::SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::leftBeltImage;
  using SeamlessBlenderImpl::leftFish2LineMap;
  using SeamlessBlenderImpl::rightBeltImage;
  using SeamlessBlenderImpl::rightFish2LineMap;
};

template <typename B = Blender>
std::unique_ptr<B> BlockMatchingBlender() {
  auto blender = std::make_unique<B>();
  blender->setSpeed(0);
  blender->setOptFlowType(tvq::stitcher::kFlowDynamicStitcher);
  if (!blender->init(support::kPairOffsetV1).ok() ||
      !blender->initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).ok()) {
    return nullptr;
  }
  return blender;
}

// One block-matching frame at speed 0 (60 x 1080 belts), beside OpenCV's fastest dense flow in
// both directions on the same belts plus the two belt remaps.
void BlockMatchingFrame(benchmark::State& state) {
  auto blender = BlockMatchingBlender();
  if (!blender) {
    state.SkipWithError("the blender did not initialise");
    return;
  }
  const cv::Mat frame = Texture({1216, 608}, 2);
  blender->setFrame(frame);
  const cv::Mat left_map = blender->leftFish2LineMap.clone();
  const cv::Mat right_map = blender->rightFish2LineMap.clone();
  cv::Mat left_pixels, right_pixels;
  cv::multiply(left_map, cv::Scalar(frame.cols, frame.rows), left_pixels);
  cv::multiply(right_map, cv::Scalar(frame.cols, frame.rows), right_pixels);
  auto dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST);
  cv::Mat left_belt, right_belt, forward, backward;
  support::Compare(
      state, [&] { blender->setFrame(frame); },
      [&] {
        cv::remap(frame, left_belt, left_pixels, cv::noArray(), cv::INTER_LINEAR);
        cv::remap(frame, right_belt, right_pixels, cv::noArray(), cv::INTER_LINEAR);
        dis->calc(left_belt, right_belt, forward);
        dis->calc(right_belt, left_belt, backward);
      });
}
BENCHMARK(BlockMatchingFrame)->Unit(benchmark::kMillisecond);

class VulkanBlender : public tvq::stitcher::SeamlessBlenderVulkan {
 public:
  using SeamlessBlenderVulkan::initMapLineInputSources;
  using SeamlessBlenderVulkan::leftFish2LineMap;
  using SeamlessBlenderVulkan::MapLineImage;
  using SeamlessBlenderVulkan::rightFish2LineMap;
  using SeamlessBlenderVulkan::UploadInputs;
};

// The Vulkan belt pass of one frame (the frame written into its texture, both 180 x 3240 belts
// sampled on the device and read back), beside the CPU remap of the same belts. On lavapipe this
// measures the software device and the transfers, not a GPU.
void VulkanBeltPass(benchmark::State& state) {
  VulkanBlender blender;
  blender.setOptFlowType(tvq::stitcher::kFlowDense);
  const cv::Mat frame = Texture({6080, 3040}, 4);
  if (!blender.init(support::kPairOffsetV1).ok() ||
      !blender.initMapLineInputSources(frame.size())) {
    state.SkipWithError("no Vulkan blender");
    return;
  }
  cv::Mat ours_left, ours_right;
  cv::Mat theirs_left(blender.leftFish2LineMap.size(), CV_8UC1);
  cv::Mat theirs_right(blender.rightFish2LineMap.size(), CV_8UC1);
  support::Compare(
      state,
      [&] {
        if (!blender.UploadInputs(frame, frame).ok() ||
            !blender.MapLineImage(ours_left, ours_right).ok()) {
          state.SkipWithError("the belt pass failed");
        }
      },
      [&] {
        tvq::stitcher::remapByMap<unsigned char>(frame, theirs_left, blender.leftFish2LineMap, 0, 0,
                                                 0, 0, 1);
        tvq::stitcher::remapByMap<unsigned char>(frame, theirs_right, blender.rightFish2LineMap, 0,
                                                 0, 0, 0, 1);
      });
}
BENCHMARK(VulkanBeltPass)->Unit(benchmark::kMillisecond);

// The resident size after 1,000 frames against that after 10, and after 100 further inits.
template <typename B>
void MeasureFrameMemory(benchmark::State& state) {
  auto blender = BlockMatchingBlender<B>();
  if (!blender) {
    state.SkipWithError("the blender did not initialise");
    return;
  }
  const cv::Mat frame = Texture({1216, 608}, 3);
  for (auto _ : state) {
    for (int n = 0; n < 10; ++n) blender->setFrame(frame);
    const long after_ten = ResidentKb();
    for (int n = 10; n < 1000; ++n) blender->setFrame(frame);
    const long after_thousand = ResidentKb();
    const auto reinit = [&] {
      for (int n = 0; n < 100; ++n) {
        blender->init(support::kPairOffsetV1);
        blender->initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
        // The Vulkan blender builds its belt pass with the first frame after an init.
        if constexpr (std::is_same_v<B, VulkanBlender>) blender->setFrame(frame);
      }
    };
    reinit();
    const long after_inits = ResidentKb();
    reinit();
    const long after_more_inits = ResidentKb();
    state.counters["frames_growth_kb"] = static_cast<double>(after_thousand - after_ten);
    state.counters["inits_growth_kb"] = static_cast<double>(after_inits - after_thousand);
    state.counters["more_inits_growth_kb"] = static_cast<double>(after_more_inits - after_inits);
  }
}

void FrameMemory(benchmark::State& state) { MeasureFrameMemory<Blender>(state); }
BENCHMARK(FrameMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void VulkanFrameMemory(benchmark::State& state) { MeasureFrameMemory<VulkanBlender>(state); }
BENCHMARK(VulkanFrameMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
