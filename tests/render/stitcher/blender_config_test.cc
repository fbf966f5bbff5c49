/*
 * Drives StitcherImpl through its set-up and checks three results: which stitch mode and blender
 * type it picks, what its static map holds, and how it configures a new blender. The choice
 * depends on frame formats, the requested mode and hardware probes, which the tests replace so
 * that no device is needed for those cases. The map is compared cell by cell with lens tables
 * built separately. For the configuration, a factory hands the stitcher a recording blender, whose
 * ordered call list and base class fields are compared with literals. Settings and probes go in
 * before the call that uses them, since common set-up runs once and a blender is kept while the
 * frames stay the same.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <Eigen/Geometry>
#include <iomanip>
#include <sstream>

#include "media/ffmpeg/frame_util.h"
#include "media/playlist/sample/media_sample.h"
#include "render/stitcher/stitcher_impl.h"
#include "stabilizer/warp/lookup_tables.h"
#include "stitch/facade/seamless_blender.h"
#include "stitch/seamless/seamless_blender_base.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace qelrender {
namespace {

using Config = StitcherImpl::BlenderConfig;

// Builds a sample that carries a pixel format but no size or picture data, which is enough for
// choosing a configuration. A negative stageFormat leaves the stage frame unset, which differs
// from a stage frame with an odd format.
std::shared_ptr<tvq::MediaSample> Sample(int format, int stageFormat = -1) {
  tvq::FramePtr frame = tvq::NewAVFrame();
  frame->format = format;
  auto sample = std::make_shared<tvq::MediaSample>(frame);
  if (stageFormat >= 0) {
    tvq::FramePtr stage = tvq::NewAVFrame();
    stage->format = stageFormat;
    sample->SetStageFrame(stage);
  }
  return sample;
}

// One row of the choice table. The wanted Config reads as stitch type, blender type and whether
// stage frames are used, so {2, 18, true} is video mode on the Vulkan blender fed from stage
// frames.
struct Case {
  const char* what;
  int requested;
  std::vector<std::pair<int, int>> samples;  // frame format, stage format or -1
  bool cuda, vulkan, glShare;
  Config want;
  const char* log;  // expected line, or null
};

TEST(BlenderConfigTest, ChoosesByFramesRequestAndProbes) {
  constexpr int kNv12 = AV_PIX_FMT_NV12, kCuda = AV_PIX_FMT_CUDA, kRgba = AV_PIX_FMT_RGBA;
  constexpr int kYuv = AV_PIX_FMT_YUV420P;
  // Frames can override the request. One RGBA frame turns a requested 2 into 1 with blender 0,
  // while two of them suit neither mode and end in template mode 3 with blender 4. The first CUDA
  // row has all probes true and still expects 5, so CUDA goes before Vulkan. With the Vulkan probe
  // set, stage frames are taken only if sharing is on as well.
  const Case cases[] = {
      {"template", 3, {{kNv12, -1}}, true, true, true, {3, 4, false}, nullptr},
      {"image", 1, {{kNv12, -1}}, false, false, false, {1, 4, false}, nullptr},
      {"image rgb", 1, {{kRgba, -1}}, false, false, false, {1, 0, false}, nullptr},
      {"video rgb",
       2,
       {{kRgba, -1}},
       false,
       false,
       false,
       {1, 0, false},
       "use image dynamic stitch mode instead of video because frame is rgb format"},
      {"two rgb",
       2,
       {{kRgba, -1}, {kRgba, -1}},
       false,
       false,
       false,
       {3, 4, false},
       "either image nor video dynamic stitch mode not support"},
      {"two image frames become video",
       1,
       {{kNv12, -1}, {kNv12, -1}},
       false,
       false,
       false,
       {2, 4, false},
       nullptr},
      {"mixed formats",
       2,
       {{kNv12, -1}, {kYuv, -1}},
       false,
       false,
       false,
       {3, 4, false},
       "frame in video sample group have different format!"},
      {"cuda", 2, {{kCuda, -1}}, true, true, true, {2, 5, false}, nullptr},
      {"cuda from the stage frame", 2, {{kNv12, kCuda}}, true, false, false, {2, 5, true}, nullptr},
      {"cuda without a device", 2, {{kCuda, -1}}, false, false, false, {2, 4, false}, nullptr},
      {"vulkan", 2, {{kNv12, -1}}, false, true, true, {2, 18, false}, nullptr},
      {"vulkan stage shared", 2, {{kNv12, kNv12}}, false, true, true, {2, 18, true}, nullptr},
      {"vulkan stage unshared", 2, {{kNv12, kNv12}}, false, true, false, {2, 18, false}, nullptr},
      {"stage frames missing on one",
       2,
       {{kNv12, kCuda}, {kNv12, -1}},
       true,
       false,
       false,
       {2, 4, false},
       "orignal sample group have: 2 frames, but stage frames only have: 1"},
      {"stage formats differ",
       2,
       {{kNv12, kCuda}, {kNv12, kNv12}},
       true,
       false,
       false,
       {2, 4, false},
       "stage frame in video sample group have different format!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StitcherImpl impl(support::kPairOffsetV1, 64, 32, 0.1, 9);
    impl.SetDynamicStitchType(c.requested);
    const bool share = c.glShare;
    // The first probe stands for CUDA and the third for Vulkan. The sharing probe is a callback,
    // and it captures a copied bool, so it does not depend on the table row.
    impl.SetHardwareProbes({c.cuda, false, c.vulkan, false, [share] { return share; }});
    auto input = std::make_shared<StitcherImpl::StitchInput>();
    for (const auto& [format, stage] : c.samples)
      input->mediaSamples.push_back(Sample(format, stage));
    // Capturing starts after the set-up, so a matching line has to come from the choice itself.
    support::LogCapture log;
    const Config got = impl.ChooseBlenderConfig(input);
    EXPECT_EQ(got.stitchType, c.want.stitchType);
    EXPECT_EQ(got.blenderType, c.want.blenderType);
    EXPECT_EQ(got.useStageFrame, c.want.useStageFrame);
    // A null log means that the text goes unchecked, not that the choice must be silent.
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log)) << log.text();
    }
  }
}

// Async is a request that template mode overrides: type 3 with async set ends up synchronous,
// while type 2 keeps what was asked. The last constructor argument, 9, has to come back in the
// flags line, along with the fourth probe as the vulkan value.
TEST(BlenderConfigTest, CommonSetUpTakesTheProbesAndSettlesTheMode) {
  const struct {
    const char* what;
    int requested;
    bool async;
    bool calmtrackVulkan;
    const char* mode;
    const char* flags;
  } cases[] = {
      {"template drops async", 3, true, false, "use sync stitch for template stitch type",
       "hwflags: 9,  vulkan: 0"},
      {"video keeps async", 2, true, true, "use async stitch mode", "hwflags: 9,  vulkan: 1"},
      {"video sync", 2, false, false, "use sync stitch mode", "hwflags: 9,  vulkan: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StitcherImpl impl(support::kPairOffsetV1, 64, 32, 0.1, 9);
    impl.SetDynamicStitchType(c.requested);
    impl.SetAsync(c.async);
    impl.SetHardwareProbes({false, false, false, c.calmtrackVulkan, [] { return false; }});
    support::LogCapture log;
    ASSERT_TRUE(impl.InitCommon(false, 128, 32));
    EXPECT_TRUE(log.Contains(c.mode)) << log.text();
    EXPECT_TRUE(log.Contains(c.flags)) << log.text();
    EXPECT_EQ(impl.GetAsync(), c.async && c.requested != 3);
    // cv::Size takes the width first: the map is 64 wide and 2 * 32 = 64 high, one 32-row table
    // per lens, stacked.
    EXPECT_EQ(impl.GetStaticCalmtrackMap().size(), cv::Size(64, 64));
    // Once only.
    support::LogCapture again;
    // The second call still reports success but must not log the flags again. It needs a capture
    // of its own, because the first one already holds that line.
    ASSERT_TRUE(impl.InitCommon(false, 128, 32));
    EXPECT_FALSE(again.Contains("hwflags"));
  }
  // With one lens there is nothing to blend, so the call succeeds even on an input without samples
  // and leaves no blender behind.
  StitcherImpl single(support::kSingleOffsetV1, 64, 32, 0.1, 0);
  EXPECT_TRUE(single.SureInitBlender(std::make_shared<StitcherImpl::StitchInput>()));
  EXPECT_FALSE(single.HasBlender());
}

TEST(BlenderConfigTest, MissingFramesAndOneLens) {
  StitcherImpl impl(support::kPairOffsetV1, 64, 32, 0.1, 0);
  impl.SetDynamicStitchType(2);
  auto input = std::make_shared<StitcherImpl::StitchInput>();
  // The sample itself exists and only its frame is null, so this reaches the check on the frame.
  // The requested mode 2 then falls back to template mode 3.
  input->mediaSamples.push_back(std::make_shared<tvq::MediaSample>(tvq::FramePtr()));
  support::LogCapture log;
  const Config got = impl.ChooseBlenderConfig(input);
  EXPECT_EQ(got.stitchType, 3);
  EXPECT_TRUE(log.Contains("original frame is null!"));
  StitcherImpl single(support::kSingleOffsetV1, 64, 32, 0.1, 0);
  // Choosing a configuration requires more than one lens, and breaking that precondition ends the
  // process. Callers with one lens have to stop earlier, as SureInitBlender does above.
  EXPECT_DEATH(single.ChooseBlenderConfig(input), "lensCount_ > 1");
}

// Both lenses' tables are turned half about Z. Such a turn takes the direction of longitude l to
// that of l + pi, and the grid's longitude falls by 2 pi / columns a column, so each row is the
// unturned table's row moved on by half its columns. The tables normalise by the source size less
// one, so a size only shows in the cells that see no lens: (-1 / (W - 1), -1 / (H - 1)), with W
// the width of both textures together when each lens has its own.
TEST(BlenderConfigTest, StaticMapIsTheLensTablesTurnedHalfAboutZ) {
  constexpr int kMapWidth = 64, kMapHeight = 32;
  const struct {
    const char* what;
    bool twoTextures;
    int width, height;
    int sourceWidth;
  } cases[] = {
      {"one texture of both lenses", false, 192, 96, 192},
      {"a texture per lens", true, 96, 96, 192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StitcherImpl impl(support::kPairOffsetV1, kMapWidth, kMapHeight, 0.1, 0);
    impl.SetDynamicStitchType(2);
    // The size passed in is that of one texture. With a texture per lens, two of width 96 make the
    // 192 that the lens tables are built and normalised with.
    ASSERT_TRUE(impl.InitCommon(c.twoTextures, c.width, c.height));
    const cv::Mat& map = impl.GetStaticCalmtrackMap();
    ASSERT_EQ(map.type(), CV_32FC2);
    ASSERT_EQ(map.size(), cv::Size(kMapWidth, 2 * kMapHeight));

    // Normalised coordinates stay far from 7, so a cell that the table builder left unwritten
    // would show up as a mismatch.
    cv::Mat unturned(map.size(), CV_32FC2, cv::Scalar(7, 7));
    calmtrack::BuildFisheyeLookupTables(support::kPairOffsetV1, cv::Size(c.sourceWidth, c.height),
                                        Eigen::Quaterniond::Identity(),
                                        calmtrack::MapView::Of(unturned));
    // This is pixel (-1, -1) after normalising. For a 192 x 96 source it is about (-0.00524,
    // -0.01053), which changes if the wrong width is used.
    const cv::Vec2f miss(-1.0f / (c.sourceWidth - 1), -1.0f / (c.height - 1));
    int misses = 0, wrong = 0;
    for (int r = 0; r < map.rows; ++r) {
      for (int col = 0; col < map.cols; ++col) {
        const cv::Vec2f got = map.at<cv::Vec2f>(r, col);
        // The modulo wraps the half turn within the row: column 10 is compared with column 42, and
        // column 40 with (40 + 32) % 64 = 8.
        const cv::Vec2f want = unturned.at<cv::Vec2f>(r, (col + kMapWidth / 2) % kMapWidth);
        // One source pixel is about 1 / 191 = 0.005 here, so the tolerance allows for rounding but
        // not for a shift of even a hundredth of a pixel.
        if (cv::norm(got - want) > 1e-5) {
          // Only the first three mismatches are printed, since a wrong turn could spoil thousands
          // of cells. The count goes on and is checked after the loops.
          if (++wrong <= 3)
            ADD_FAILURE() << "row " << r << ", column " << col << ": " << got
                          << " where the turned table holds " << want;
        }
        // This comparison is exact, so cells that see no lens must hold this very float pair. A
        // value merely close to it is not counted, and the bounds below would then fail.
        misses += got == miss;
      }
    }
    EXPECT_EQ(wrong, 0);
    // About a third of the sphere lies outside each 210-degree field.
    EXPECT_GT(misses, map.total() / 5);
    // The map has 64 * 64 = 4096 cells, so the count must lie from 820 to 2047. Without a lower
    // bound, a map with no such cells would leave the size check empty.
    EXPECT_LT(misses, map.total() / 2);
  }
}

// A blender that writes down how it is configured, in order, and accepts every offset. The
// settings with setters that are not virtual are read from the fields they set.
class RecordingBlender : public tvq::stitcher::SeamlessBlenderBase {
 public:
  // The list is compared as a whole, so an extra, missing or reordered call fails the test just as
  // a wrong argument does.
  std::vector<std::string> calls;

  void setFisheyeArrangeType(int type) override { Note("setFisheyeArrangeType", type); }
  void setFlowMode(bool flag) override { Note("setFlowMode", flag); }
  void setStitchModeOfDIS(int mode) override { Note("setStitchModeOfDIS", mode); }
  void setOptFlowType(int type) override { Note("setOptFlowType", type); }
  void setSpeed(int level) override { Note("setSpeed", level); }
  void setBlendRatio(float ratio) override { Note("setBlendRatio", ratio); }
  void setMapSize(int width, int height) override { Note("setMapSize", width, height); }
  void setInputSize(int width, int height) override { Note("setInputSize", width, height); }
  void setSmallestBlendAngle(float angle) override { Note("setSmallestBlendAngle", angle); }
  void setBeltImgAccuracyLevel(int level) override { Note("setBeltImgAccuracyLevel", level); }
  void setDroneFlag(bool flag) override { Note("setDroneFlag", flag); }
  void setLargeSearchRange(bool flag) override { Note("setLargeSearchRange", flag); }
  void setAlphaOverride(bool flag) override { Note("setAlphaOverride", flag); }
  void setCudaKernelFlag(bool flag) override { Note("setCudaKernelFlag", flag); }
  void setMapBuildMode(int mode) override { Note("setMapBuildMode", mode); }
  void setAlternatePresetFlag(bool flag) override { Note("setAlternatePresetFlag", flag); }
  // The matrix is not written down, only the call. None of the expected lists holds it, so any
  // call to it fails the test.
  void setRotation(cv::InputArray) override { Note("setRotation"); }
  hqc::Status init(const std::string& offset) override {
    Note("init", offset);
    return {};
  }
  // The brackets make an empty offsets string visible as [] in the recorded line, where it would
  // otherwise leave just two spaces.
  hqc::Status initDynamicStitcher(int paused, int refresh, std::string offsets, bool seamRows,
                                  bool smallOffsets, bool stability, bool blur, int rows,
                                  int perRow) override {
    Note("initDynamicStitcher", paused, refresh, "[" + offsets + "]", seamRows, smallOffsets,
         stability, blur, rows, perRow);
    return {};
  }

  // These getters open up fields of the base class. They show the final value only, so neither the
  // order nor the number of those setter calls is tested.
  bool AngleOptimize() const { return blenderAngleOptimize; }
  int TemplateMode() const { return templateMode; }
  int RangeMode() const { return rangeMode; }
  bool ShiftedRange() const { return shiftedRange; }
  bool AdjustIntensity() const { return adjustIntensityFlag; }
  bool TemplateAlphaOverride() const { return templateAlphaOverride; }

 private:
  template <typename... Args>
  void Note(const char* name, const Args&... args) {
    std::ostringstream line;
    // Four significant digits keep float noise out of the text: a ratio a hair off 0.375 still
    // prints as 0.375. Bools print as 1 and 0, which is why the expected lines use digits for
    // flags.
    line << std::setprecision(4) << name;
    ((line << ' ' << args), ...);
    calls.push_back(line.str());
  }
};

TEST(BlenderConfigTest, NewBlenderIsConfiguredFromTheSettings) {
  // The members are filled by position in the table below, so {true, 2, 2, true, true, true} sets
  // both modes to 2. Moving a member here changes the meaning of each row.
  struct NonVirtual {
    bool angleOptimize;
    int templateMode, rangeMode;
    bool shiftedRange, adjustIntensity, templateAlphaOverride;
  };
  const struct {
    const char* what;
    int samples;
    // Runs on a stitcher that already has stitch type 2. Whatever it leaves alone keeps its
    // default, so the expected lines pin defaults too, such as map build mode 14 in the later
    // cases.
    std::function<void(StitcherImpl&)> set;
    std::vector<std::string> calls;
    NonVirtual fields;
  } cases[] = {
      {"a frame per lens, every option on",
       2,
       [](StitcherImpl& s) {
         s.SetFlowMode(true);
         s.SetStitchModeOfDIS(0);
         s.SetAdjustIntensityFlag(true);
         s.SetOptFlowType(1);  // DISFLOW
         s.SetOptFlowResolutionLevel(2);
         s.SetBlenderAngleOptimize(true);
         s.SetDynamicStitchAccuracyLevel(0);
         s.SetDroneFlag(true);
         s.SetColdshoeMode(2);
         // Enabling range mode and choosing the second one gives rangeMode 2. The next case only
         // enables it and gets 1.
         s.SetRangeModeEnable(true);
         s.SetRangeModeSecond(true);
         s.SetShiftedRange(true);
         s.SetTemplateAlphaOverride(true);
         s.SetMapBuildMode(9);
         s.SetAlternatePresetFlag(true);
       },
       {"setFisheyeArrangeType 2", "setFlowMode 1", "setStitchModeOfDIS 0", "setOptFlowType 5",
        "setSpeed 2", "setBlendRatio 0.375", "setMapSize 64 32", "setInputSize 96 48",
        "setSmallestBlendAngle 0", "setBeltImgAccuracyLevel 0", "setDroneFlag 1",
        "setLargeSearchRange 0", "setAlphaOverride 0", "setCudaKernelFlag 1", "setMapBuildMode 9",
        "setAlternatePresetFlag 1", std::string("init ") + support::kPairOffsetV1,
        "initDynamicStitcher 0 20 [] 1 1 1 1 60 7"},
       {true, 2, 2, true, true, true}},
      {"both lenses in one frame, the neural flow and a large search range",
       1,
       [](StitcherImpl& s) {
         // With both lenses in one frame the expected list begins at setFlowMode, as no arrange
         // type is set. Accuracy level 0 is requested here too, yet the blender is given 1, unlike
         // the DISFLOW case above.
         s.SetOptFlowType(2);  // AIFLOW
         s.SetDynamicStitchAccuracyLevel(0);
         s.SetRangeModeEnable(true);
         s.SetLargeSearchRange(true);
         s.SetColdshoeMode(1);
       },
       {"setFlowMode 0", "setStitchModeOfDIS 1", "setOptFlowType 7", "setSpeed 0",
        "setBlendRatio 0.375", "setMapSize 64 32", "setInputSize 96 48", "setSmallestBlendAngle 1",
        "setBeltImgAccuracyLevel 1", "setDroneFlag 0", "setLargeSearchRange 1",
        "setAlphaOverride 1", "setCudaKernelFlag 1", "setMapBuildMode 14",
        "setAlternatePresetFlag 0", std::string("init ") + support::kPairOffsetV1,
        "initDynamicStitcher 0 20 [] 1 1 1 1 60 7"},
       {false, 1, 1, false, false, true}},
      {"the same without range mode, which leaves the blender's own",
       1,
       [](StitcherImpl& s) {
         // The recorded calls match the previous case exactly. Only rangeMode differs, 0 instead
         // of 1, because it shows up in the fields and not in the call list.
         s.SetOptFlowType(2);  // AIFLOW
         s.SetDynamicStitchAccuracyLevel(0);
         s.SetLargeSearchRange(true);
         s.SetColdshoeMode(1);
       },
       {"setFlowMode 0", "setStitchModeOfDIS 1", "setOptFlowType 7", "setSpeed 0",
        "setBlendRatio 0.375", "setMapSize 64 32", "setInputSize 96 48", "setSmallestBlendAngle 1",
        "setBeltImgAccuracyLevel 1", "setDroneFlag 0", "setLargeSearchRange 1",
        "setAlphaOverride 1", "setCudaKernelFlag 1", "setMapBuildMode 14",
        "setAlternatePresetFlag 0", std::string("init ") + support::kPairOffsetV1,
        "initDynamicStitcher 0 20 [] 1 1 1 1 60 7"},
       {false, 1, 0, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StitcherImpl impl(support::kPairOffsetV1, 64, 32, /*blendAngle=*/0.10472, 0);
    impl.SetDynamicStitchType(2);
    c.set(impl);
    std::shared_ptr<RecordingBlender> recorder;
    std::vector<std::pair<int, int>> made;
    // The factory notes its arguments and keeps a shared reference to the recorder, so the calls
    // can be read while the stitcher owns the wrapper. It captures locals by reference and must
    // therefore not be called after this iteration.
    impl.SetBlenderFactory([&](int type, int createParam) {
      made.emplace_back(type, createParam);
      recorder = std::make_shared<RecordingBlender>();
      return std::make_unique<tvq::stitcher::SeamlessBlender>(recorder, type, createParam);
    });
    auto input = std::make_shared<StitcherImpl::StitchInput>();
    for (int i = 0; i < c.samples; ++i) {
      tvq::FramePtr frame = tvq::NewAVFrame();
      frame->format = AV_PIX_FMT_NV12;
      // The frame size reaches the blender unchanged as setInputSize 96 48, whether a frame holds
      // one lens or both.
      frame->width = 96;
      frame->height = 48;
      input->mediaSamples.push_back(std::make_shared<tvq::MediaSample>(frame));
    }
    ASSERT_TRUE(impl.SureInitBlender(input));
    // This has to be an assertion that stops the test: if the factory was never called, recorder
    // is null and the next line would dereference it.
    ASSERT_EQ(made, (std::vector<std::pair<int, int>>{{kBlenderNv12Cpu, 0}}));
    EXPECT_EQ(recorder->calls, c.calls);
    EXPECT_EQ(recorder->AngleOptimize(), c.fields.angleOptimize);
    EXPECT_EQ(recorder->TemplateMode(), c.fields.templateMode);
    EXPECT_EQ(recorder->RangeMode(), c.fields.rangeMode);
    EXPECT_EQ(recorder->ShiftedRange(), c.fields.shiftedRange);
    EXPECT_EQ(recorder->AdjustIntensity(), c.fields.adjustIntensity);
    EXPECT_EQ(recorder->TemplateAlphaOverride(), c.fields.templateAlphaOverride);
    // The same frames again keep the blender.
    ASSERT_TRUE(impl.SureInitBlender(input));
    // The factory adds an entry for each blender it makes, so a count still at one shows that the
    // second call reused the first blender.
    EXPECT_EQ(made.size(), 1u);
  }
}

}  // namespace
}  // namespace qelrender
