/*
 * Drives the SeamlessBlender through its public calls and sets a TemplateBlender beside it where
 * both must refuse the same calibration or device. A blender is made for a pixel format, takes its
 * speed, flow type and sizes, is initialised from an offset text, and only then is given pictures
 * to blend. The refusals are checked by code and often by the full text of the status, since
 * callers show it to their users. The blends are checked against a rendered scene, against known
 * constant planes, or by holding a GPU type to the CPU type of the same layout.
 */
#include "stitch/facade/seamless_blender.h"
#include "stitch/facade/template_blender.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_texture.h"
#include "gpu/cuda/cumat/cumat.h"
#include "lens/offset/offset_fault.h"
#include "stitch/template/scene.h"
#include "support/cuda.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "support/vulkan.h"

namespace tvq::stitcher {
namespace {

// Construction does not fail for such a type: it logs a line and leaves a facade without an
// implementation. Status calls then give the refusal, integer calls give -1, and calls with output
// arguments leave them alone.
TEST(SeamlessBlenderFacade, RefusedTypesLeaveAnEmptyFacade) {
  const struct {
    int type;
    const char* named;  // as the status names it
  } cases[] = {{2, "2 (BGR_OPENCL)"},
               {6, "6 (NV12_CUDA_ARRAY)"},
               {14, "14 (RAW_CUDA)"},
               {17, "17 (OPENCL2_SVM)"},
               {19, "19"},
               {21, "21"},
               {-1, "-1"}};
  for (const auto& [type, named] : cases) {
    SCOPED_TRACE(type);
    support::LogCapture log;
    SeamlessBlender blender(type, 0);
    EXPECT_TRUE(log.Contains("hqc: not support blender type"));
    EXPECT_FALSE(blender.hasImplementation());
    cv::Mat image(8, 8, CV_8UC1), out;
    // ToString joins the code, a colon, the name of the code and the message. The text is compared
    // whole, so the spelling of the name is part of what callers see.
    const std::string refusal = std::string("-3:unspport the seamless blender has no blender ") +
                                "of type " + named +
                                "; its types are 0 (BGR_CPU), 1 (BGR_CUDA), 4 (NV12_CPU), 5 "
                                "(NV12_CUDA), 9 (YUV420P_CPU), 10 (YUV420P_CUDA), 13 (RAW_CPU), "
                                "18 (VULKAN) and 20 (CUDA_HPC)";
    EXPECT_EQ(blender.init(support::kPairOffsetV1).ToString(), refusal);
    EXPECT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).ToString(),
              refusal);
    EXPECT_EQ(blender.setImage(image), -1);
    EXPECT_EQ(blender.blendImage(image, out), -1);
    EXPECT_EQ(blender.getAlphaIndex(), -1);
    EXPECT_EQ(blender.fetchAndResetIndex(), -1);
    // The values 7 and 9 are arbitrary marks, there to show that getBeltSize does not write to its
    // arguments.
    int width = 7, height = 9;
    blender.getBeltSize(width, height);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 9);
    blender.getLeftAlpha(out);
    EXPECT_TRUE(out.empty());
  }
}

TEST(SeamlessBlenderFacade, CreatesTheBlenderOfTheTypeWithItsLayout) {
  for (const int type : {BGR_CPU, NV12_CPU, YUV420P_CPU, RAW_CPU}) {
    SCOPED_TRACE(type);
    // The create parameter turns the lenses by a quarter turn, a quarter of the sphere's columns:
    // one way for 1, the other for 2.
    cv::Mat maps[3];
    for (const int create : {0, 1, 2}) {
      SeamlessBlender blender(type, create);
      ASSERT_TRUE(blender.hasImplementation());
      EXPECT_EQ(blender.getCreateParam(), create);
      blender.setSpeed(0);
      ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
      cv::Mat left, right;
      blender.getSphere2LineMap(left, right);
      // The clone keeps the map beyond the blender, which is destroyed at the end of each pass.
      maps[create] = left.clone();
    }
    // The middle of the 60 x 1080 belt. One point is enough, as a turn about the sphere's axis
    // shifts the column and keeps the row.
    const cv::Vec2f a = maps[0].at<cv::Vec2f>(540, 30);
    for (const auto& [create, shift] : {std::pair{1, 200.0}, {2, 600.0}}) {
      const cv::Vec2f b = maps[create].at<cv::Vec2f>(540, 30);
      // Adding 800 before fmod keeps the dividend positive, since fmod takes over its sign. A turn
      // by -200 columns becomes 600, and one by 200 becomes 1000 and then 200 again.
      EXPECT_NEAR(std::fmod(b[0] - a[0] + 800, 800), shift, 0.5) << create;
      EXPECT_NEAR(b[1], a[1], 1e-3) << create;
    }
  }
}

// Adds nothing to VulkanTest; it gives these tests a suite name of their own on the same set-up.
class SeamlessBlenderFacadeVulkan : public support::VulkanTest {};

TEST_F(SeamlessBlenderFacadeVulkan, VulkanTypeSaysSoAndRunsItsFramesOnTheDevice) {
  support::LogCapture log;
  SeamlessBlender blender(VULKAN, 0);
  EXPECT_TRUE(log.Contains(" I seamless_blender.cc"));
  EXPECT_TRUE(log.Contains("seamless blender type vulkan"));
  ASSERT_TRUE(blender.hasImplementation());
  blender.setSpeed(0);
  blender.setOptFlowType(5);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  cv::Mat noise(61, 121, CV_8UC1), image;
  cv::randu(noise, 0, 256);
  cv::resize(noise, image, cv::Size(608, 304), 0, 0, cv::INTER_CUBIC);
  ASSERT_EQ(blender.setFrame(image), 0);
  cv::Mat left, right;
  blender.getBeltImages(left, right);
  EXPECT_EQ(left.size(), cv::Size(60, 1080));
  // The belt images are filled by setFrame, so a third of the 64800 belt pixels being set shows
  // that the device ran and its result came back.
  EXPECT_GT(cv::countNonZero(left), static_cast<int>(left.total() / 3));
  cv::Mat colour, panorama(400, 800, CV_8UC3, cv::Scalar::all(0));
  cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
  EXPECT_EQ(blender.blendImageWithNotSetImage(colour, panorama), 0);
  // countNonZero takes one channel only, hence the reshape to 960000 single values. More than
  // 320000 of them, a third, must have been written over the zeros.
  EXPECT_GT(cv::countNonZero(panorama.reshape(1)), static_cast<int>(panorama.total()));
}

// Damaged calibrations as files bring them: the field of the text that each case spoils.
std::string Damaged(std::string text, int field, const char* value) {
  std::vector<std::string> fields;
  // The last field has no underscore after it: end is then npos, substr takes the rest of the
  // text, and the condition stops the loop before start is used again. Empty fields are kept, so
  // the numbering of the fields holds.
  for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
    end = text.find('_', start);
    fields.push_back(text.substr(start, end - start));
  }
  // at() throws for a field that the text does not have, so a wrong index in a test cannot pass
  // unnoticed.
  fields.at(field) = value;
  text.clear();
  for (const std::string& f : fields) text += (text.empty() ? "" : "_") + f;
  return text;
}

// Field 0 is the lens count, and each lens then has a block of six fields that opens with its
// radius: field 1 for lens 0, field 7 for lens 1, with the centre cx right after it. Field 15 is
// the last and holds the version code.
std::string DamagedPair(int field, const char* value) {
  return Damaged(support::kPairOffsetV1, field, value);
}

TEST(SeamlessBlenderFacade, BothBlendersRefuseACalibrationThatIsNotNumbers) {
  // A lens count and fifteen empty fields make sixteen, as many as the good text has, so the
  // refusal must come from the contents and not from the number of fields.
  std::string fifteen_empty = "2";
  for (int i = 0; i < 15; ++i) fifteen_empty += "_";
  // Several of these would pass a careless reader of numbers. 4294967298 is 2^32 + 2 and turns
  // into a lens count of 2 when cut to 32 bits, 2147483647x is a number up to its last letter, and
  // 1e999 is beyond even a double.
  const std::string texts[] = {
      fifteen_empty,
      DamagedPair(1, "1e999"),
      DamagedPair(1, "0"),
      DamagedPair(1, "-5"),
      DamagedPair(13, "0"),
      DamagedPair(13, "-6080"),
      DamagedPair(13, "2147483647x"),
      DamagedPair(2, "e"),
      DamagedPair(2, "-"),
      DamagedPair(2, "."),
      DamagedPair(0, "4294967298"),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TemplateBlender plain(BGR_CPU, 0);
    plain.setMapSize(64, 32);
    EXPECT_EQ(plain.init(text).code, hqc::kInvalidParam);
    SeamlessBlender seamless(BGR_CPU, 0);
    seamless.setSpeed(0);
    EXPECT_EQ(seamless.init(text).code, hqc::kInvalidParam);
    // Nor does a damaged text replace a calibration that was accepted.
    ASSERT_EQ(seamless.init(support::kPairOffsetV1).code, 0);
    EXPECT_EQ(seamless.init(text).code, hqc::kInvalidParam);
  }
}

// A caller shows its user why: the status names the field and the rule it breaks.
TEST(SeamlessBlenderFacade, BothBlendersSayWhyTheyRefuseACalibration) {
  constexpr char kFinite[] =
      ", but it must be a finite decimal number of at most 3.4e38 either way";
  constexpr char kWhole[] = ", but it must be a whole number from -2147483648 to 2147483647";
  // The wording tells two kinds of refusal apart. A text that breaks the format "is refused", with
  // the field and its rule; a text that reads well but describes lenses the blenders cannot use
  // "does not fit". Fields are quoted as written, except that a radius of 0 is printed as 0.000.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "the offset is refused: it is empty"},
      {"2_",
       std::string("the offset is refused: its last field, the version code, is empty") + kWhole},
      {"x",
       "the offset is refused: it holds 'x', but an offset is only numbers (digits, '.', '-' "
       "and 'e') between underscores"},
      {DamagedPair(1, "0"),
       "the offset is refused: lens 0's radius R is 0.000, but the radius of "
       "an image circle must be above 0"},
      {DamagedPair(15, "99999"),
       "the offset is refused: its last field, the version code, is "
       "99999, which names none of the versions 1, 2 and 3"},
      {DamagedPair(15, "3113.5"),
       std::string("the offset is refused: its last field, the version code, is 3113.5") + kWhole},
      {DamagedPair(0, "2.0"),
       "the offset is refused: its first field, the lens count, is 2.0, "
       "but it must be a whole number from 1 to 8"},
      {DamagedPair(2, ""),
       std::string("the offset is refused: lens 0's centre cx is empty") + kFinite},
      {DamagedPair(8, "-"),
       std::string("the offset is refused: lens 1's centre cx is -") + kFinite},
      {DamagedPair(4, "e"), std::string("the offset is refused: lens 0's angle aZ is e") + kFinite},
      {DamagedPair(7, "1e999"),
       std::string("the offset is refused: lens 1's radius R is 1e999") + kFinite},
      {DamagedPair(1, "1480.0.0"),
       std::string("the offset is refused: lens 0's radius R is 1480.0.0") + kFinite},
      {support::kSingleOffsetV1,
       "the offset does not fit: it describes 1 lens, and the blenders stitch two"},
      {DamagedPair(15, "3199"),
       "the offset does not fit: lens 0 is of lens type 127, which the "
       "lens tables do not know"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TemplateBlender plain(BGR_CPU, 0);
    plain.setMapSize(64, 32);
    EXPECT_EQ(plain.init(c.text).ToString(), "-10:invalid param " + c.message);
    SeamlessBlender seamless(BGR_CPU, 0);
    seamless.setSpeed(0);
    EXPECT_EQ(seamless.init(c.text).ToString(), "-10:invalid param " + c.message);
  }
}

// A lens type without a row in the lens tables sees nothing: a panorama from it would be one
// colour.
TEST(SeamlessBlenderFacade, BothBlendersRefuseALensTypeTheTablesDoNotKnow) {
  // The types named match the low eight bits of the code: 3072 is 12 * 256 and leaves 0, 3327
  // leaves 255, and 256 in the third version leaves 0 again, so a field that is not zero can still
  // name type 0.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {DamagedPair(15, "3072"), "lens 0 is of lens type 0,"},
      {DamagedPair(15, "3327"), "lens 0 is of lens type 255,"},
      // The later versions give each lens its own type, in the last field of its block.
      {Damaged(support::kPairOffsetV2, 32, "0"), "lens 1 is of lens type 0,"},
      {Damaged(support::kPairOffsetV3, 19, "256"), "lens 0 is of lens type 0,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TemplateBlender plain(BGR_CPU, 0);
    plain.setMapSize(64, 32);
    const hqc::Status refused = plain.init(c.text);
    EXPECT_EQ(refused.code, hqc::kInvalidParam);
    EXPECT_NE(refused.message.find(c.message), std::string::npos) << refused.message;
    SeamlessBlender seamless(BGR_CPU, 0);
    seamless.setSpeed(0);
    // This blender already holds a good calibration, unlike the template blender above, and must
    // still refuse with the very same message.
    ASSERT_EQ(seamless.init(support::kPairOffsetV1).code, 0);
    const hqc::Status also_refused = seamless.init(c.text);
    EXPECT_EQ(also_refused.code, hqc::kInvalidParam);
    EXPECT_EQ(also_refused.message, refused.message);
  }
  // The same texts with the lenses' own types are taken.
  for (const char* text : {support::kPairOffsetV2, support::kPairOffsetV3}) {
    SCOPED_TRACE(text);
    TemplateBlender plain(BGR_CPU, 0);
    plain.setMapSize(64, 32);
    EXPECT_EQ(plain.init(text).code, 0);
  }
}

// The lens code's reason for a picture too small is the seamless blender's own rule, so that a
// caller can tell its user; the template blender stitches every such picture.
TEST(SeamlessBlenderFacade, RefusesTinyPicturesForTheReasonTheLensCodeGives) {
  SeamlessBlender seamless(BGR_CPU, 0);
  seamless.setSpeed(0);
  seamless.setMapSize(64, 32);
  ASSERT_EQ(seamless.init(support::kPairOffsetV1).code, 0);
  TemplateBlender plain(BGR_CPU, 0);
  plain.setMapSize(64, 32);
  ASSERT_EQ(plain.init(support::kPairOffsetV1).code, 0);
  const std::vector<float> radii = {1480, 1480};
  // The sizes lie on both sides of the limit. For 5 x 2 the height decides, 1480 * 2 / 3040 =
  // 0.97, and the circle is too small; for 5 x 3 the width decides, 1480 * 5 / 6080 = 1.22, and
  // the picture is taken.
  const cv::Size sizes[] = {{1, 1}, {2, 1}, {4, 2}, {5, 2}, {5, 3}, {6, 3}, {9, 4}, {12, 6}};
  for (const cv::Size size : sizes) {
    SCOPED_TRACE(size);
    // Both circles are 1480 pixels of 6080 x 3040, scaled by the smaller ratio.
    const bool large_enough = 1480 * std::min(size.width / 6080.0, size.height / 3040.0) >= 1;
    const cv::Mat picture(size, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::Mat out(32, 64, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(seamless.blendImage(picture, out) == 0, large_enough);
    // ImageCircleFault returns a reason only when there is one, so an empty optional must go
    // together with a blend that succeeds.
    EXPECT_EQ(hqc::ImageCircleFault(radii, 6080, 3040, size.width, size.height).has_value(),
              !large_enough);
    EXPECT_EQ(plain.blendImage(picture, out), 0);
  }
}

TEST(SeamlessBlenderFacade, RefusesPicturesThatCannotHoldTheLenses) {
  SeamlessBlender blender(BGR_CPU, 0);
  blender.setSpeed(0);
  blender.setMapSize(200, 100);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  // Against 6080 x 3040 an image circle of 1480 pixels keeps a pixel down to 5 columns a lens.
  const struct {
    const char* picture;
    cv::Mat image;
  } refused[] = {
      {"empty, three channels", cv::Mat(0, 0, CV_8UC3)},
      {"rows without columns", cv::Mat(8, 0, CV_8UC3)},
      {"a single pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(9))},
      {"circles under a pixel", cv::Mat(2, 8, CV_8UC3, cv::Scalar::all(9))},
  };
  // cv::Mat takes rows first: the last case is 8 wide and 2 high, and its circles shrink to 1480 *
  // 2 / 3040 = 0.97 pixel.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.picture);
    // Each entry point has to refuse by itself, with -1 and no exception: the blend of one
    // picture, the frame call, setImage alone, and the overload that takes two pictures.
    cv::Mat out(100, 200, CV_8UC3, cv::Scalar::all(1));
    EXPECT_EQ(blender.blendImage(c.image, out), -1);
    EXPECT_EQ(blender.blendFrame(c.image, out), -1);
    EXPECT_EQ(blender.setImage(c.image), -1);
    EXPECT_EQ(blender.blendImage(c.image, c.image, out, false), -1);
  }
  // A small proxy of the same frame still blends.
  cv::Mat proxy(32, 64, CV_8UC3), out(100, 200, CV_8UC3);
  // At 64 x 32 the circles still have a radius of 1480 * 64 / 6080 = 15.6 pixels, well above the
  // limit of one.
  cv::randu(proxy, 0, 256);
  EXPECT_EQ(blender.blendImage(proxy, out), 0);
}

TEST(SeamlessBlenderFacade, BeltSettingsReachTheImplementation) {
  SeamlessBlender blender(BGR_CPU, 0);
  int width = 0, height = 0;
  blender.setBlendAngle(24);
  blender.getBeltSize(width, height);
  EXPECT_EQ(width, 84);
  // The last argument scales the other two: 20 * 9 = 180 columns and 360 * 9 = 3240 rows. The size
  // can be read before init, and the map size stays as it was.
  blender.setBeltGeometry(20, 360, 9);
  blender.getBeltSize(width, height);
  EXPECT_EQ(width, 180);
  EXPECT_EQ(height, 3240);
  EXPECT_EQ(blender.getMapSize(), cv::Size(800, 400));
}

// A blend angle that leaves the belt no size is refused with the reason, for every CPU format
// (before, init threw from the belt maps).
TEST(SeamlessBlenderFacade, ABlendAngleThatLeavesNoBeltIsRefused) {
  for (const int type : {BGR_CPU, NV12_CPU, YUV420P_CPU}) {
    SCOPED_TRACE(type);
    SeamlessBlender blender(type, 0);
    blender.setBlendAngle(-30);
    hqc::Status status;
    // The assignment sits inside the macro so that the status outlives it and can be examined
    // below.
    EXPECT_NO_THROW(status = blender.init(support::kPairOffsetV1));
    EXPECT_EQ(status.code, hqc::kInvalidParam);
    EXPECT_NE(status.message.find("has no size"), std::string::npos) << status.message;
  }
}

TEST(SeamlessBlenderFacade, ProbesTellTheTruth) {
  {
    support::LogCapture log;
    EXPECT_FALSE(SeamlessBlender::isOpenclAvailable());
    EXPECT_FALSE(SeamlessBlender::isOpenclAvailable());
    const std::string text = log.text();
    const std::string line = "not define __USE_OPENCL__";
    // The first and the last occurrence differ only if the line is there at least twice, so the
    // second probe must log as the first did.
    EXPECT_NE(text.find(line), text.rfind(line));
  }
#ifndef TELVANOR_CUDA_DEVICE
  // The emulated devices are shared by the whole test program. They are removed here to see the
  // probe fail silently, added for the second half, and removed again at the end so that later
  // tests do not inherit them.
  hostcuda::SetDevices({});
  {
    support::LogCapture log;
    EXPECT_FALSE(SeamlessBlender::isCudaAvailable());
    EXPECT_EQ(log.text(), "");
  }
  support::UseCudaDevice();
  {
    support::LogCapture log;
    EXPECT_TRUE(SeamlessBlender::isCudaAvailable());
    // The leading newline ties each entry to the start of a line in the log.
    for (const char* line :
         {"\n CUDA Device Info:", "\n Name:              Host emulation",
          "\n TotalGlobalMem:    ", "\n SharedMemPerBlock: ", "\n MaxGridSize:       "}) {
      EXPECT_TRUE(log.Contains(line)) << line;
    }
  }
  hostcuda::SetDevices({});
#endif
}

// The device build has no emulated devices to take away.
#ifndef TELVANOR_CUDA_DEVICE
TEST(SeamlessBlenderFacade, BothBlendersSayThatACudaTypeFindsNoDevice) {
  hostcuda::SetDevices({});
  const struct {
    int type;
    const char* named;
  } cases[] = {{BGR_CUDA, "1 (BGR_CUDA)"},
               {NV12_CUDA, "5 (NV12_CUDA)"},
               {YUV420P_CUDA, "10 (YUV420P_CUDA)"},
               {CUDA_HPC, "20 (CUDA_HPC)"}};
  for (const auto& [type, named] : cases) {
    SCOPED_TRACE(type);
    // The status prints -70 as "unknown": the message must not read as a type it does not know.
    const std::string refusal =
        std::string("-70:unknown no CUDA device was found for blender type ") + named +
        ", which runs on CUDA";
    TemplateBlender plain(type, 0);
    plain.setMapSize(128, 64);
    EXPECT_EQ(plain.init(support::kPairOffsetV1).ToString(), refusal);
    SeamlessBlender seamless(type, 0);
    seamless.setMapSize(128, 64);
    EXPECT_EQ(seamless.init(support::kPairOffsetV1).ToString(), refusal);
    // A calibration that no blender takes is refused for itself first, as on a machine with a
    // device.
    EXPECT_EQ(plain.init("2_1480").code, hqc::kInvalidParam);
    EXPECT_EQ(seamless.init("2_1480").code, hqc::kInvalidParam);
  }
  // A refused init must leave nothing allocated on the emulated device, for either blender.
  EXPECT_EQ(hostcuda::LiveResourceCount(), 0u);
}
#endif

// A smoothly textured side-by-side pair at a tenth of the offset's size.
cv::Mat TexturedPair() {
  cv::Mat noise(61, 121, CV_8UC1);
  // The fixed seed gives each test the same picture. Noise from 30 to 225 keeps clear of black, so
  // a nonzero output pixel can count as written, and it leaves some room for the overshoot of the
  // cubic resize.
  cv::RNG(25).fill(noise, cv::RNG::UNIFORM, 30, 226);
  cv::Mat image;
  cv::resize(noise, image, cv::Size(608, 304), 0, 0, cv::INTER_CUBIC);
  return image;
}

TEST(SeamlessBlenderFacade, PlanarAndRawTypesBlendTheirOwnFormats) {
  const cv::Mat grey = TexturedPair();
  {
    SeamlessBlender blender(YUV420P_CPU, 0);
    blender.setSpeed(0);
    ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    // Rows come first: 152 x 304 is half of the 608 x 304 luma in each direction, as 4:2:0
    // requires.
    cv::Mat chroma(152, 304, CV_8UC1, cv::Scalar(90));
    const std::vector<cv::Mat> planes = {grey, chroma, chroma};
    std::vector<cv::Mat> out = {cv::Mat(400, 800, CV_8UC1, cv::Scalar(0)),
                                cv::Mat(200, 400, CV_8UC1, cv::Scalar(0)),
                                cv::Mat(200, 400, CV_8UC1, cv::Scalar(0))};
    ASSERT_EQ(blender.blendFrame(planes, out), 0);
    EXPECT_GT(cv::countNonZero(out[0]), 400 * 800 * 9 / 10);
    // The chroma is flat, so the blend has to give 90 back everywhere. As the outputs start at 0,
    // the minimum also shows that no chroma pixel was left unwritten.
    for (int p = 1; p < 3; ++p) {
      double low, high;
      cv::minMaxLoc(out[p], &low, &high);
      EXPECT_NEAR(low, 90, 1);
      EXPECT_NEAR(high, 90, 1);
    }
  }
  SeamlessBlender blender(RAW_CPU, 0);
  blender.setSpeed(0);
  blender.setOptFlowType(5);  // dense flow
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  cv::Mat raw;
  // Spreads the eight bits over sixteen: 200 becomes 51200, and even 255 becomes 65280, still
  // below the white level of 65535 set further down.
  grey.convertTo(raw, CV_16UC1, 256);
  cv::Mat out(400, 800, CV_16UC3, cv::Scalar::all(0));
  {
    support::LogCapture log;
    EXPECT_EQ(blender.blendImage(raw, out), -1);  // no DNG parameters yet
    EXPECT_TRUE(log.Contains("hqc: failed to preprocess raw"));
  }
  hqc::DngImageParams params;
  params.rawType = 1;
  params.whiteLevel = 65535;
  blender.setDngImageParams(params);
  ASSERT_EQ(blender.blendFrame(raw, out), 0);
  // The threshold of 5120 stands for a grey of 20 in eight bits. Nine tenths of the 960000 channel
  // values must exceed it, which leaves some margin for the dark parts of the noise.
  EXPECT_GT(cv::countNonZero(out.reshape(1) > 256 * 20), 400 * 800 * 3 * 9 / 10);
  // The raw type writes sixteen bits a channel, so an eight-bit output of the right size is
  // refused even though the parameters are now in place.
  cv::Mat eight(400, 800, CV_8UC3);
  EXPECT_EQ(blender.blendImage(raw, eight), -1);
}

// Builds the second plane of NV12, in which U and V alternate with U first. Both planes must have
// the same size and depth for the merge.
cv::Mat Interleaved(const cv::Mat& u, const cv::Mat& v) {
  cv::Mat uv;
  cv::merge(std::vector<cv::Mat>{u, v}, uv);
  return uv;
}

// A band-limited scene, drawn into the two lenses of the factory offset by an independent
// projection, comes back from the geometric map of every CPU format close to the source. All
// formats measure 48 dB or more here.
TEST(SeamlessBlenderFacade, GeometricBlendOfEveryFormatReproducesTheScene) {
  const cv::Size frame(1216, 608), map(800, 400);
  const auto scene = testing::RenderScene(support::kPairOffsetV1, 41, frame, map, map, 0, 25);
  cv::Mat source;
  scene.pano.convertTo(source, CV_8UC3);
  const std::vector<cv::Mat> fisheye = testing::PlanarYuv(scene.fisheye);
  const std::vector<cv::Mat> reference = testing::PlanarYuv(source);
  for (const int type : {BGR_CPU, NV12_CPU, YUV420P_CPU}) {
    SCOPED_TRACE(type);
    SeamlessBlender blender(type, 0);
    ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    // BGR goes through the overload for a single matrix and is compared with the scene itself; the
    // planar types use the overload for lists of planes and are compared with the YUV planes of
    // its eight-bit copy.
    if (type == BGR_CPU) {
      cv::Mat out(map, CV_8UC3, cv::Scalar::all(0));
      ASSERT_EQ(blender.blendImageWithNotSetImage(scene.fisheye, out), 0);
      EXPECT_GE(testing::Compare(out, scene.pano).psnr, 42);
      continue;
    }
    std::vector<cv::Mat> input, expected, out;
    if (type == NV12_CPU) {
      input = {fisheye[0], Interleaved(fisheye[1], fisheye[2])};
      expected = {reference[0], Interleaved(reference[1], reference[2])};
    } else {
      input = fisheye;
      expected = reference;
    }
    // The outputs take their size and type from the expected planes and start at zero, so pixels
    // that the blend leaves out lower the PSNR.
    for (const cv::Mat& plane : expected) out.emplace_back(plane.size(), plane.type(), 0.0);
    ASSERT_EQ(blender.blendImageWithNotSetImage(input, out), 0);
    for (size_t p = 0; p < out.size(); ++p) {
      SCOPED_TRACE(p);
      EXPECT_GE(testing::Compare(out[p], expected[p]).psnr, 42);
    }
  }
}

// The block-matching set-up that both sides of a comparison share.
void InitForFrames(SeamlessBlender& blender) {
  blender.setSpeed(0);
  // The flow type is chosen before init and the dynamic stitcher is set up after it, in the same
  // order as in the other tests that use type 4.
  blender.setOptFlowType(4);  // dynamic stitching
  // ASSERT returns from this function only. The calling test goes on after a failure here,
  // although it is already marked as failed.
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
}

std::vector<cv::Mat> Nv12Planes(const cv::Mat& grey) {
  // The first plane shares its pixels with grey, as copying a cv::Mat copies the header. The
  // chroma is flat, with half the width and half the height.
  return {grey, cv::Mat(grey.size() / 2, CV_8UC2, cv::Scalar(100, 150))};
}

TEST(SeamlessBlenderFacade, GpuTypesBlendAsTheirCpuTypes) {
  support::UseCudaDevice();
  const cv::Mat grey = TexturedPair();
  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  // Adds a ramp of 0 to 49 along the columns to the first channel, so that the channels differ and
  // a mix-up of their order would show. The sum is clamped: 240 in column 30 gives 255, not 14.
  bgr.forEach<cv::Vec3b>(
      [](cv::Vec3b& p, const int* at) { p[0] = cv::saturate_cast<uchar>(p[0] + at[1] % 50); });
  const cv::Mat chroma(152, 304, CV_8UC1, cv::Scalar(90));
  // The outputs list gives sizes and types only. Its pixels are not set, and both sides blend into
  // zeroed matrices made after it.
  const struct {
    int gpu, cpu;
    std::vector<cv::Mat> planes, outputs;
  } cases[] = {
      {BGR_CUDA, BGR_CPU, {bgr}, {cv::Mat(400, 800, CV_8UC3)}},
      {NV12_CUDA,
       NV12_CPU,
       Nv12Planes(grey),
       {cv::Mat(400, 800, CV_8UC1), cv::Mat(200, 400, CV_8UC2)}},
      {YUV420P_CUDA,
       YUV420P_CPU,
       {grey, chroma, chroma},
       {cv::Mat(400, 800, CV_8UC1), cv::Mat(200, 400, CV_8UC1), cv::Mat(200, 400, CV_8UC1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gpu);
    {
      SeamlessBlender cpu(c.cpu, 0);
      InitForFrames(cpu);
      std::vector<cv::Mat> expected;
      for (const cv::Mat& like : c.outputs)
        expected.push_back(cv::Mat::zeros(like.size(), like.type()));
      if (c.gpu == BGR_CUDA) {
        ASSERT_EQ(cpu.blendFrame(c.planes[0], expected[0]), 0);
      } else {
        ASSERT_EQ(cpu.blendFrame(c.planes, expected), 0);
      }

      SeamlessBlender gpu(c.gpu, 0);
      ASSERT_TRUE(gpu.hasImplementation());
      EXPECT_EQ(gpu.getBlenderType(), c.gpu);
      InitForFrames(gpu);
      std::vector<hqc::CUMat> sources, outs;
      std::vector<cv::cuda::GpuMat> source_headers, out_headers;
      for (const cv::Mat& plane : c.planes) sources.emplace_back(plane);
      for (const cv::Mat& like : c.outputs)
        outs.emplace_back(cv::Mat::zeros(like.size(), like.type()));
      // The headers point to the device memory of the CUMats, so the blend writes into outs and
      // the result is downloaded from there. Both lists of CUMats have to stay alive until then.
      for (const auto& m : sources) source_headers.push_back(m.toGpuMat());
      for (const auto& m : outs) out_headers.push_back(m.toGpuMat());
      if (c.gpu == BGR_CUDA) {
        ASSERT_EQ(gpu.blendFrame(source_headers[0], out_headers[0]), 0);
      } else {
        ASSERT_EQ(gpu.blendFrame(source_headers, out_headers), 0);
      }
      for (size_t p = 0; p < outs.size(); ++p) {
        SCOPED_TRACE(p);
        // The two sides may round differently, so they are compared by PSNR: 40 dB allows a mean
        // square error of 6.5, about 2.5 grey levels.
        EXPECT_GE(cv::PSNR(outs[p].download(), expected[p]), 40);
      }
      // A host frame is not the GPU types' input.
      cv::Mat host_out = expected[0].clone();
      EXPECT_EQ(gpu.blendFrame(c.planes[0], host_out), -1);
    }
#ifndef TELVANOR_CUDA_DEVICE
    // The block above has ended and taken the blenders and matrices with it, so whatever is still
    // counted here has leaked.
    EXPECT_EQ(hostcuda::LiveResourceCount(), 0u);
#endif
  }
}

TEST(SeamlessBlenderFacade, PlaneBufferTypeBlendsCubeFaces) {
  support::UseCudaDevice();
  const cv::Mat grey = TexturedPair();
  // Every face texel shows one panorama position, so the whole cube is the panorama there.
  const cv::Point2f position(123.0f, 187.0f);
  {
    SeamlessBlender cpu(NV12_CPU, 0);
    InitForFrames(cpu);
    std::vector<cv::Mat> pano = {cv::Mat::zeros(400, 800, CV_8UC1),
                                 cv::Mat::zeros(200, 400, CV_8UC2)};
    ASSERT_EQ(cpu.blendFrame(Nv12Planes(grey), pano), 0);

    SeamlessBlender gpu(CUDA_HPC, 0);
    ASSERT_TRUE(gpu.hasImplementation());
    gpu.setTemplateOption(1);  // cube faces
    InitForFrames(gpu);
    // The element size is passed in bytes, 1 for luma and 2 for interleaved chroma. The lambda
    // checks with EXPECT because ASSERT cannot be used in a function that returns a value.
    const auto buffer = [](const cv::Mat& image) {
      auto b = std::make_shared<hqc::cud::CudBuffer2D>();
      EXPECT_TRUE(b->Create(image.cols, image.rows, static_cast<int>(image.elemSize())).ok());
      EXPECT_TRUE(b->Upload(image).ok());
      return b;
    };
    const std::vector<cv::Mat> planes = Nv12Planes(grey);
    const CudFrame frame({buffer(planes[0]), buffer(planes[1])});
    // The cube is laid out three faces wide and two high: 60 x 40 for luma and, with faces of 10,
    // 30 x 20 for chroma.
    constexpr int kFace = 20;
    const CudFrame out({buffer(cv::Mat::zeros(2 * kFace, 3 * kFace, CV_8UC1)),
                        buffer(cv::Mat::zeros(kFace, 3 * kFace / 2, CV_8UC2))});
    // Without face textures of the right count, nothing is blended and the caller hears of it.
    EXPECT_NE(gpu.blendFrame(frame, out), 0);
    CudTextures faces, uv_faces;
    // Each of the two lists needs six textures, one for each face, with the chroma faces at half
    // the side. A texel holds two floats, the x and y of a position in the panorama.
    for (int f = 0; f < 6; ++f) {
      for (CudTextures* list : {&faces, &uv_faces}) {
        const int side = list == &faces ? kFace : kFace / 2;
        auto texture = std::make_shared<hqc::cud::CudTexture>();
        ASSERT_TRUE(texture->Create(side, side, CV_32FC2, hqc::cud::CudTexture::kSampled).ok());
        ASSERT_TRUE(
            texture->Upload(cv::Mat(side, side, CV_32FC2, cv::Scalar(position.x, position.y)))
                .ok());
        list->push_back(texture);
      }
    }
    gpu.setCube2PanoMapTex(faces, uv_faces);
    ASSERT_EQ(gpu.blendFrame(frame, out), 0);
    cv::Mat cube(2 * kFace, 3 * kFace, CV_8UC1);
    ASSERT_TRUE(out.planes[0]->Download(cube).ok());
    // at() takes the row first, so this reads column 123 of row 187 in the panorama that the CPU
    // blended.
    const double expected =
        pano[0].at<uchar>(static_cast<int>(position.y), static_cast<int>(position.x));
    double low, high;
    cv::minMaxLoc(cube, &low, &high);
    // As the lookup is the same for each texel, the minimum and the maximum of the whole luma cube
    // must both lie within 3 levels of that one pixel.
    EXPECT_NEAR(low, expected, 3);
    EXPECT_NEAR(high, expected, 3);
  }
#ifndef TELVANOR_CUDA_DEVICE
  EXPECT_EQ(hostcuda::LiveResourceCount(), 0u);
#endif
}

}  // namespace
}  // namespace tvq::stitcher
