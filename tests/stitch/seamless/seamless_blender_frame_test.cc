/*
 * Drives a blender through whole frames and checks what each call changes, refuses, logs or
 * writes. Most tests follow one path: setters first, then init, then the block matcher's own setup
 * where the flow type uses it, then a synthetic grey pair. Results are judged on the
 * fisheye-to-sphere map, the belts, the panorama or the dumped files. Refusals are checked against
 * a clone of the map taken beforehand, so a partial write shows even when the return code is
 * right.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "stitch/seamless/seamless_blender_impl.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

class Blender : public SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::flowMasks;
  using SeamlessBlenderImpl::getOpFisheye2SphereMap;
  using SeamlessBlenderImpl::leftAlpha;
  using SeamlessBlenderImpl::leftFlow;
  using SeamlessBlenderImpl::smoothMapWrapSeam;
};

// A side-by-side pair of fisheyes at a tenth of the offset's size, textured smoothly.
cv::Mat TexturedPair() {
  cv::Mat noise(61, 121, CV_8UC1);
  // The generator is built anew with a fixed seed, so each call returns the same picture.
  // Enlarging 121 x 61 noise to 608 x 304 spreads a sample over about 5 pixels, which leaves
  // gradients rather than single-pixel noise.
  cv::RNG(21).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat image;
  cv::resize(noise, image, cv::Size(608, 304), 0, 0, cv::INTER_CUBIC);
  return image;
}

// Settings go in before init, and the block matcher is set up after it because it needs the maps
// init builds. A failed ASSERT returns from this helper only; the calling test still runs on.
void InitBlender(Blender& blender, int flow_type) {
  blender.setSpeed(0);
  blender.setOptFlowType(flow_type);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  if (flow_type == kFlowDynamicStitcher) {
    ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
  }
}

TEST(SeamlessBlenderFrame, RefinementChangesOnlyTheBlendZone) {
  for (const int flow_type : {kFlowDynamicStitcher, kFlowDense}) {
    SCOPED_TRACE(flow_type);
    Blender blender;
    InitBlender(blender, flow_type);
    cv::Mat map;
    blender.getFish2SphereMap(map);
    // A plain cv::Mat copy would share its pixels with the map, and in-place refinement would then
    // compare equal to itself.
    const cv::Mat before = map.clone();
    const cv::Mat image = TexturedPair();
    for (int frame = 0; frame < 3; ++frame) {
      // The first frame enters through setImage and the next two through setFrame, so both entry
      // points work on the same blender state.
      ASSERT_EQ(frame == 0 ? blender.setImage(image) : blender.setFrame(image), 0);
    }
    cv::Mat belt_left, belt_right;
    blender.getBeltImages(belt_left, belt_right);
    EXPECT_EQ(belt_left.size(), blender.getOverlapRect().size());
    EXPECT_GT(cv::countNonZero(belt_left), belt_left.total() / 3);
    // Entries off the blend zone are the geometric map, to the bit.
    for (int lens = 0; lens < 2; ++lens) {
      const cv::Rect block(0, lens * 400, 800, 400);
      // One mask serves both lenses: the right alpha is one minus the left, so both are at 0 or 1
      // on the same pixels. Lens 0 has map rows 0 to 399 and lens 1 rows 400 to 799.
      const cv::Mat outside = (blender.leftAlpha <= 0) | (blender.leftAlpha >= 1);
      cv::Mat diff;
      cv::absdiff(map(block), before(block), diff);
      cv::Mat channels[2];
      cv::split(diff, channels);
      // Absolute differences cannot cancel, so the sum is above zero when either coordinate moved.
      EXPECT_EQ(cv::countNonZero((channels[0] + channels[1] > 0) & outside), 0) << lens;
    }
  }
}

TEST(SeamlessBlenderFrame, RefusedFramesLeaveTheMap) {
  const cv::Mat image = TexturedPair();
  const cv::Mat colour(304, 608, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat wide(304, 608, CV_16UC1, cv::Scalar(3));
  Blender blender;
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowDynamicStitcher);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  cv::Mat map;
  blender.getFish2SphereMap(map);
  const cv::Mat before = map.clone();
  // The block matcher is not set up yet.
  EXPECT_EQ(blender.getOpFisheye2SphereMap(image, map, 0).code, hqc::kUninited);
  ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
  // The map has the right element type but not the 800 x 800 size. That answers kException,
  // whereas an unusable image answers kInvalidParam.
  cv::Mat small(10, 10, CV_32FC2);
  EXPECT_EQ(blender.getOpFisheye2SphereMap(image, small, 0).code, hqc::kException);
  EXPECT_EQ(blender.getOpFisheye2SphereMap(cv::Mat(), map, 0).code, hqc::kInvalidParam);
  EXPECT_EQ(blender.getOpFisheye2SphereMap(colour, map, 0).code, hqc::kInvalidParam);
  EXPECT_EQ(blender.getOpFisheye2SphereMap(wide, map, 0).code, hqc::kInvalidParam);
  EXPECT_EQ(blender.setImage(5), -1);
  EXPECT_EQ(blender.setImage(std::vector<cv::Mat>{}), -1);
  // The infinity norm is the largest single difference, so zero means that none of the refusals
  // above, including the one before the matcher's setup, altered an entry.
  EXPECT_EQ(cv::norm(map, before, cv::NORM_INF), 0.0);

  // Separate lenses need both images, each grey.
  Blender separate;
  separate.setSpeed(0);
  separate.setOptFlowType(kFlowDense);
  separate.setFisheyeArrangeType(kArrangeSeparate);
  ASSERT_EQ(separate.init(support::kPairOffsetV1).code, 0);
  cv::Mat separate_map;
  separate.getFish2SphereMap(separate_map);
  const std::vector<cv::Mat> one = {image};
  // Two entries with the second one empty: having the right count is not enough to be accepted.
  const std::vector<cv::Mat> mixed = {image, cv::Mat()};
  EXPECT_EQ(separate.getOpFisheye2SphereMap(one, separate_map, 0).code, hqc::kInvalidParam);
  EXPECT_EQ(separate.getOpFisheye2SphereMap(mixed, separate_map, 0).code, hqc::kInvalidParam);
  // The accepted pair shows that the refusals above come from the inputs and not from the setup.
  EXPECT_EQ(separate.setImage(image, image, false), 0);

  // Flow types outside 4 to 7 have no engine to measure with.
  for (const int flow_type : {0, 3, 8}) {
    SCOPED_TRACE(flow_type);
    Blender engineless;
    engineless.setSpeed(0);
    engineless.setOptFlowType(flow_type);
    // Init accepts these flow types; the failure appears only when a frame or a flow is handed in.
    ASSERT_EQ(engineless.init(support::kPairOffsetV1).code, 0);
    cv::Mat engineless_map;
    engineless.getFish2SphereMap(engineless_map);
    const cv::Mat unrefined = engineless_map.clone();
    EXPECT_EQ(engineless.getOpFisheye2SphereMap(image, engineless_map, 0).code, hqc::kUninited);
    EXPECT_EQ(engineless.setFrame(image), -1);
    EXPECT_EQ(engineless.setFlow(cv::Mat(4, 4, CV_32FC2), cv::Mat(4, 4, CV_32FC2), false), -1);
    EXPECT_EQ(cv::norm(engineless_map, unrefined, cv::NORM_INF), 0.0);
  }
}

TEST(SeamlessBlenderFrame, InputsOfAnotherKindAreNamedAndRefused) {
  Blender blender;
  blender.setFisheyeArrangeType(kArrangeSeparate);
  InitBlender(blender, kFlowDense);
  const cv::Mat image = TexturedPair();
  // The outputs start at 2 x 2, so a refused call that resized or released the left one would be
  // noticed.
  cv::Mat left(2, 2, CV_8UC3, cv::Scalar::all(1)), right = left.clone();
  const struct {
    const char* function;
    // Lambdas without captures convert to plain function pointers, which is why the image and both
    // outputs are passed as arguments.
    void (*call)(Blender&, const cv::Mat&, cv::Mat&, cv::Mat&);
  } cases[] = {
      {"tvq::stitcher::SeamlessBlenderImpl::setImage",
       [](Blender& b, const cv::Mat&, cv::Mat&, cv::Mat&) { EXPECT_EQ(b.setImage(5), -1); }},
      {"tvq::stitcher::SeamlessBlenderImpl::setImage",
       [](Blender& b, const cv::Mat& grey, cv::Mat&, cv::Mat&) {
         EXPECT_EQ(b.setImage(grey, 5, false), -1);
       }},
      {"tvq::stitcher::SeamlessBlenderImpl::getBeltImages",
       [](Blender& b, const cv::Mat& grey, cv::Mat& l, cv::Mat& r) {
         b.getBeltImages(5, grey, l, r);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // A capture made inside the loop keeps one case's message from satisfying the next.
    support::LogCapture log;
    c.call(blender, image, left, right);
    EXPECT_TRUE(log.Contains(std::string(c.function) + "wrong input!"));
    EXPECT_EQ(left.size(), cv::Size(2, 2));
  }
}

TEST(SeamlessBlenderFrame, BlendWritesThePanoramaThroughTheTemplateBlender) {
  Blender blender;
  InitBlender(blender, kFlowDense);
  cv::Mat colour;
  cv::cvtColor(TexturedPair(), colour, cv::COLOR_GRAY2BGR);
  cv::Mat output(400, 800, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(blender.blendImage(colour, output), 0);
  // As one channel the output has 960000 values, while total() counts its 320000 pixels, so more
  // than a third of the channel values must be non-zero.
  EXPECT_GT(cv::countNonZero(output.reshape(1)), static_cast<int>(output.total()));
  // A separate black output makes the equality below prove that the second call wrote the whole
  // picture itself. It has to follow blendImage, which has already handled the same image.
  cv::Mat again(400, 800, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(blender.blendImageWithNotSetImage(colour, again), 0);
  EXPECT_EQ(cv::norm(output, again, cv::NORM_INF), 0.0);
}

TEST(SeamlessBlenderFrame, DumpWritesTheBeltsOfEachFrame) {
  support::TempDir dir;
  const std::string prefix = dir / "belt";
  Blender blender;
  // The prefix is joined directly to the frame number and side, giving names such as belt0L.jpg.
  blender.setDumpPath(prefix, 0);
  blender.setDumpFlags(true, false);
  InitBlender(blender, kFlowDense);
  const cv::Mat image = TexturedPair();
  ASSERT_EQ(blender.setFrame(image), 0);
  ASSERT_EQ(blender.setFrame(image), 0);
  for (const char* name : {"0L.jpg", "0R.jpg", "1L.jpg", "1R.jpg"}) {
    SCOPED_TRACE(name);
    // For a missing file imread returns an empty matrix instead of throwing, so the size check
    // also catches a belt that was not written.
    const cv::Mat written = cv::imread(prefix + name, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(written.size(), cv::Size(60, 1080));
  }
  EXPECT_FALSE(std::filesystem::exists(prefix + "2L.jpg"));
}

TEST(SeamlessBlenderFrame, ResettingTheDenseFlowMakesItsMasks) {
  for (const int flow_type : {kFlowDense, kFlowDynamicStitcher}) {
    SCOPED_TRACE(flow_type);
    Blender blender;
    InitBlender(blender, flow_type);
    blender.resetOpticalFlow();
    EXPECT_EQ(blender.flowMasks.empty(), flow_type != kFlowDense);
    // The vector is empty for block matching, where reading element 0 would be undefined.
    if (!blender.flowMasks.empty()) {
      EXPECT_EQ(blender.flowMasks[0].size(), cv::Size(60, 1080));
      EXPECT_GT(cv::countNonZero(blender.flowMasks[0]), 0);
    }
  }
}

TEST(SeamlessBlenderFrame, WrapSmoothingStaysInsideShortBelts) {
  Blender blender;
  blender.setBeltGeometry(4, 300, 3);  // 12 x 900, a span under a full turn
  cv::Mat map(900, 12, CV_32FC2, cv::Scalar(1, 2));
  // With 300 degrees no two rows lie a full turn apart. The map is constant, so a change could
  // only come from values that are not its own.
  blender.smoothMapWrapSeam(map, 2.0f);
  EXPECT_EQ(cv::norm(map, cv::Mat(900, 12, CV_32FC2, cv::Scalar(1, 2)), cv::NORM_INF), 0.0);
  Blender full;  // the default belt of 400 degrees: rows 20 degrees in meet their twins
  cv::Mat belt(3240, 4, CV_32FC2, cv::Scalar(0, 0));
  belt.rowRange(0, 1620).setTo(cv::Scalar(1, 1));
  full.smoothMapWrapSeam(belt, 2.0f);
  // 3240 rows have 3239 steps of about 0.1235 degrees, so 19 degrees gives row 153. Row 155 lies
  // in the half set to 1, and its twin 360 degrees on, about 2915 rows lower, in the half set to
  // 0. A value strictly between proves that both were mixed.
  const int first = static_cast<int>(19.0 / (400.0 / 3239));
  const cv::Vec2f mixed = belt.at<cv::Vec2f>(first + 2, 0);
  EXPECT_GT(mixed[0], 0.0f);
  EXPECT_LT(mixed[0], 1.0f);
}

}  // namespace
}  // namespace tvq::stitcher
