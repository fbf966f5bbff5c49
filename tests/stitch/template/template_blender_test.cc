/*
 * Checks the template blender from its setters and init through to blended pictures, and the
 * fisheye-space alphas, masks and gains that the later passes use. Settings go in first, init
 * turns an offset text into the sphere map, the fisheye-to-sphere map, the alphas and the lens
 * mask, and blendImage reads those. The passes can also be called directly with maps and weights
 * made up by a test. Many tests rest on one layout: lens 0's data sits above lens 1's in maps and
 * alphas, while their pictures lie left and right in the frame. Refusals are checked both by
 * return code and by an output that keeps its old pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <opencv2/core.hpp>

#include "geometry/bilinear_samplers.h"
#include "scene.h"
#include "stitch/template/template_blender_formats.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

using testing::PairGeometry;

// At this size a column is 360 / 256 = 1.41 degrees. Lens 0 of the default pair looks at column 0
// and lens 1 at column 128, so columns 64 and 192 lie midway between them. The tests pick their
// probe pixels from this.
const cv::Size kMap(256, 128);

// Type 0 replaces the default type 4, which would drop a later request for colour adjustment. The
// last test of the file depends on being able to switch it on after init.
std::unique_ptr<TemplateBlenderBGR> Initialised(const PairGeometry& geometry = {}) {
  auto blender = std::make_unique<TemplateBlenderBGR>();
  blender->setBlenderType(0);
  blender->setMapSize(kMap.width, kMap.height);
  EXPECT_EQ(blender->init(geometry.Offset()).code, 0);
  return blender;
}

// Size and type are compared first because cv::norm raises an error for matrices that differ in
// them; the short circuit keeps it from being reached.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(TemplateBlenderBase, FreshBlenderAndItsSetters) {
  TemplateBlenderBGR blender;
  // These defaults matter to tests that skip a setter: without setMapSize the maps would be 800 x
  // 400 and not kMap.
  EXPECT_EQ(blender.getMapSize(), std::make_pair(800, 400));
  EXPECT_EQ(blender.blendAngle, 10.0f);
  EXPECT_EQ(blender.blenderType, 4);

  const struct {
    int type;
    bool kept;
  } cases[] = {{0, true}, {13, true}, {4, false}, {1, false}, {9, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    blender.setBlenderType(c.type);
    // The order counts: the request is judged by the type set at that moment, so the type goes
    // first. The loop reuses one blender, which also shows that a refused request clears a flag
    // kept by the case before.
    blender.setColorAdjustEnable(true);
    EXPECT_EQ(blender.colorAdjustEnable, c.kept);
  }

  // The first call raises the abort flag and reports 0; later calls find it raised and report -1.
  EXPECT_EQ(blender.abortBlend(), 0);
  EXPECT_EQ(blender.abortBlend(), -1);
  EXPECT_EQ(blender.abortBlend(), -1);

  CudBuffers none;
  // The type of the third argument picks the overload, a flag here and an output list on the next
  // line; both report that they are not implemented.
  EXPECT_EQ(blender.blendImage(none, none, false).code, hqc::kNotImplement);
  EXPECT_EQ(blender.blendImage(none, none, none).code, hqc::kNotImplement);
}

// A getter's output takes the matrix where it can hold it: a matrix by header, a fixed-size
// or fixed-type one only at its own size and type. Any other output is left as it was, with a
// log line that names the getter.
TEST(TemplateBlenderBase, AssignHostLeavesAnOutputThatCannotHoldTheMatrix) {
  const cv::Mat square = (cv::Mat_<float>(2, 2) << 1, 2, 3, 4);
  const cv::Mat three = cv::Mat::eye(3, 3, CV_32F) * 5;
  const cv::Mat doubles = cv::Mat::eye(3, 3, CV_64F) * 5;
  const cv::Matx33f seven = cv::Matx33f::all(7);
  const struct {
    const char* what;
    cv::Mat value;
  } refused[] = {{"a 2 x 2 matrix", square},
                 {"a 3 x 3 matrix of doubles", doubles},
                 {"an empty matrix", cv::Mat()}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    support::LogCapture log;
    cv::Matx33f out = seven;
    // A cv::Matx can be neither resized nor retyped, so a plain copy of a matrix that does not fit
    // would raise an OpenCV error. The check has to come before the copy.
    EXPECT_NO_THROW(AssignHost(out, c.value, "getter"));
    EXPECT_EQ(out, seven);
    EXPECT_TRUE(log.Contains("getter: the output cannot hold"));
  }
  cv::Matx33f out = seven;
  AssignHost(out, three, "getter");
  EXPECT_EQ(out, cv::Matx33f::eye() * 5);

  // A matrix of a fixed element type takes any size of that type, and no other type.
  cv::Mat_<float> floats(1, 1, 9.0f);
  {
    support::LogCapture log;
    AssignHost(floats, cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)), "getter");
    EXPECT_EQ(floats.type(), CV_32FC1);
    EXPECT_EQ(floats(0, 0), 9.0f);
    EXPECT_TRUE(log.Contains("getter: the output cannot hold"));
  }
  AssignHost(floats, square, "getter");
  EXPECT_TRUE(Same(floats, square));

  // A plain matrix shares the value's pixels; no output takes nothing.
  cv::Mat shared;
  AssignHost(shared, square, "getter");
  // Equal data pointers mean that no pixels were copied, so a write through either matrix is seen
  // in both.
  EXPECT_EQ(shared.data, square.data);
  EXPECT_NO_THROW(AssignHost(cv::noArray(), square, "getter"));
}

// The lens maps are regions of the fisheye-to-sphere map; one that the owner sets in its place
// may not hold them, and the getters then give nothing rather than raising OpenCV's error.
TEST(TemplateBlenderImpl, LensMapsOfAMapThatDoesNotHoldThem) {
  auto blender = Initialised();
  cv::Mat left, right;
  blender->getLeftMap(left);
  blender->getRightMap(right);
  ASSERT_EQ(left.size(), kMap);
  ASSERT_EQ(right.size(), kMap);
  // The three maps hold neither region, the first one alone, and nothing. Lens 0 needs rows 0 to
  // 127 and lens 1 rows 128 to 255, so a map of 128 rows still serves the left getter but not the
  // right.
  for (const cv::Mat& map : {cv::Mat(3, 3, CV_32FC2, cv::Scalar::all(0.5)),
                             cv::Mat(kMap.height, kMap.width, CV_32FC2), cv::Mat()}) {
    SCOPED_TRACE(map.size());
    blender->setFisheye2SphereMap(map);
    // The output starts out with pixels of its own, so an empty result proves that the getter
    // cleared it rather than left it alone.
    cv::Mat out(2, 2, CV_32FC2);
    EXPECT_NO_THROW(blender->getLeftMap(out));
    EXPECT_EQ(out.size(), map.rows >= kMap.height ? kMap : cv::Size());
    EXPECT_NO_THROW(blender->getRightMap(out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(TemplateBlenderBase, OffsetFillsThePerLensLists) {
  TemplateBlenderBGR blender;
  blender.setOffset(support::kPairOffsetV1);
  EXPECT_EQ(blender.lensCount, 2);
  EXPECT_EQ(blender.lensTypes, (std::vector<int>{41, 41}));
  EXPECT_EQ(blender.lensFov, (std::vector<float>{200, 200}));
  // The centres stay in the pixel units of the offset's own picture; the lists are not scaled to
  // the map size.
  EXPECT_EQ(blender.lensCircleX, (std::vector<float>{1520, 4560}));
  EXPECT_EQ(blender.lensRotX, (std::vector<float>{180, 0}));
  EXPECT_EQ(blender.cameraType, 12);
  EXPECT_EQ(blender.offsetVersion, 0);
}

TEST(TemplateBlenderInit, SphereMapFollowsThePanoramaConvention) {
  auto blender = Initialised();
  const cv::Mat sphere = blender->getSphereMap();
  ASSERT_EQ(sphere.size(), kMap);
  double worst = 0;
  for (int r = 0; r < kMap.height; ++r) {
    for (int c = 0; c < kMap.width; ++c) {
      // Rows divide by the height less one because the first and last row are the two poles
      // themselves. Columns divide by the full width, since the column after the last would be the
      // first again. Longitude runs backwards: column 64 is 270 degrees, which is the direction
      // -y.
      const double theta = r * CV_PI / (kMap.height - 1);
      const double phi = 2 * CV_PI - c * 2 * CV_PI / kMap.width;
      const cv::Vec3d exact(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta),
                            std::cos(theta));
      worst = std::max(worst, cv::norm(cv::Vec3d(sphere.at<cv::Vec3f>(r, c)) - exact));
    }
  }
  EXPECT_LT(worst, 1e-5);
  EXPECT_EQ(blender->lensRects.size(), 2u);
  // The regions of the two lenses are stacked, so a row r of lens 1 is row r + 128 of the maps and
  // alphas.
  EXPECT_EQ(blender->lensRects[1], cv::Rect(0, kMap.height, kMap.width, kMap.height));
  EXPECT_EQ(blender->getFisheye2SphereMap().size(), cv::Size(kMap.width, 2 * kMap.height));
  EXPECT_EQ(blender->colorGainMaps.size(), 3u);
}

TEST(TemplateBlenderInit, RefusesWhatIsNotALensPair) {
  const struct {
    const char* name;
    std::string offset;
  } cases[] = {
      {"one lens", support::kSingleOffsetV1},
      {"three lenses", support::kRingOffsetShort},
      {"not an offset", "2_abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemplateBlenderBGR blender;
    EXPECT_EQ(blender.init(c.offset).code, hqc::kInvalidParam);
    // The map is still empty, so the refusal comes before the maps are built.
    EXPECT_TRUE(blender.getSphereMap().empty());
  }
}

TEST(TemplateBlenderInit, GainMapListHasThreeEntriesAfterInit) {
  const cv::Mat gains(2 * kMap.height, kMap.width, CV_32FC3, cv::Scalar::all(0.5));
  for (const size_t given : {size_t{0}, size_t{2}, size_t{5}}) {
    SCOPED_TRACE(given);
    TemplateBlenderBGR blender;
    blender.setMapSize(kMap.width, kMap.height);
    if (given > 0) blender.setColorGainMap(std::vector<cv::Mat>(given, gains));
    ASSERT_EQ(blender.init(PairGeometry().Offset()).code, 0);
    ASSERT_EQ(blender.colorGainMaps.size(), 3u);
    // Two given maps are kept and followed by one empty entry; of five given maps the first three
    // stay. Code that indexes the list by plane can thus count on three entries.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(blender.colorGainMaps[i].empty(), i >= given);
  }
}

// A text that is no offset is refused before anything is touched: the lens lists, the offset text
// and every map and alpha of the last good offset stay, and a blend goes on as before.
TEST(TemplateBlenderInit, RefusedOffsetKeepsTheOldCalibration) {
  const PairGeometry geometry;
  auto blender = Initialised(geometry);
  const std::string offset = blender->offsetString;
  const auto radii = blender->lensCircleRadius;
  // Clones, because a plain cv::Mat copy would share pixels and follow a rewrite in place, and the
  // comparisons below would then pass whatever init did.
  const cv::Mat sphere = blender->getSphereMap().clone();
  const cv::Mat map = blender->getFisheye2SphereMap().clone();
  const cv::Mat alpha = blender->getBlendAlpha().clone();
  const auto scene = testing::RenderScene(geometry, kMap, kMap);
  // The second output starts at 7, so a blend that reported success without writing would differ
  // from the first picture.
  cv::Mat before(kMap, CV_8UC3), after(kMap, CV_8UC3, cv::Scalar::all(7));
  ASSERT_EQ(blender->blendImage(scene.fisheye, before), 0);

  // One text has too few fields, one is empty and one does not start with a number. They run on
  // the same blender one after another, so a refusal must not leave anything behind for the next.
  for (const char* refused : {"2_1_2", "", "x"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(blender->init(refused).code, hqc::kInvalidParam);
    EXPECT_EQ(blender->offsetString, offset);
    EXPECT_EQ(blender->lensCount, 2);
    EXPECT_EQ(blender->lensCircleRadius, radii);
    EXPECT_TRUE(Same(blender->getSphereMap(), sphere));
    EXPECT_TRUE(Same(blender->getFisheye2SphereMap(), map));
    EXPECT_TRUE(Same(blender->getBlendAlpha(), alpha));
    ASSERT_EQ(blender->blendImage(scene.fisheye, after), 0);
    EXPECT_TRUE(Same(after, before));
  }
}

// A blend angle that is not finite is refused like a text that is no offset: the maps and alphas
// of the last good set-up stay, and a blend goes on as before.
TEST(TemplateBlenderInit, RefusedBlendAngleKeepsTheOldCalibration) {
  const PairGeometry geometry;
  auto blender = Initialised(geometry);
  const cv::Mat map = blender->getFisheye2SphereMap().clone();
  const cv::Mat alpha = blender->getBlendAlpha().clone();
  const auto scene = testing::RenderScene(geometry, kMap, kMap);
  cv::Mat before(kMap, CV_8UC3), after(kMap, CV_8UC3, cv::Scalar::all(7));
  ASSERT_EQ(blender->blendImage(scene.fisheye, before), 0);
  blender->setBlendAngle(std::numeric_limits<float>::quiet_NaN());
  // The offset is the one accepted before, which leaves the angle as the sole reason for the
  // refusal. The NaN stays set in the blender, and the blend below must work from the maps already
  // built.
  EXPECT_EQ(blender->init(geometry.Offset()).code, hqc::kInvalidParam);
  EXPECT_TRUE(Same(blender->getFisheye2SphereMap(), map));
  EXPECT_TRUE(Same(blender->getBlendAlpha(), alpha));
  ASSERT_EQ(blender->blendImage(scene.fisheye, after), 0);
  EXPECT_TRUE(Same(after, before));
}

TEST(TemplateBlenderInit, SecondInitForgetsTheFirstOffset) {
  PairGeometry two_templates;
  // The offset text carries the camera code and not lens_type, so changing the code is enough for
  // init; lens_type would matter if the scene were rendered as well.
  two_templates.camera_code = 3072 + 33;  // lens type 33
  auto blender = Initialised(two_templates);
  EXPECT_TRUE(blender->twoTemplates);
  std::vector<cv::Mat> templates;
  blender->getAlphaTemplates(templates);
  EXPECT_EQ(templates.size(), 2u);

  // The same object is initialised again, so the two-template flag and the second template must be
  // reset and not just set when needed.
  EXPECT_EQ(blender->init(PairGeometry().Offset()).code, 0);
  EXPECT_FALSE(blender->twoTemplates);
  blender->getAlphaTemplates(templates);
  EXPECT_EQ(templates.size(), 1u);
}

TEST(TemplateBlenderInit, LaterOffsetVersionsLeaveTheMapToTheOwner) {
  TemplateBlenderBGR blender;
  blender.setMapSize(kMap.width, kMap.height);
  EXPECT_EQ(blender.init(support::kPairOffsetV2).code, 0);
  // Init succeeds but the map is all zeros, to be filled through setFisheye2SphereMap. reshape(1)
  // is needed because countNonZero takes a single channel.
  EXPECT_EQ(cv::countNonZero(blender.getFisheye2SphereMap().reshape(1)), 0);
}

TEST(TemplateBlenderInit, ArrangementsMoveTheMapIntoEachLensPicture) {
  std::vector<cv::Mat> maps;
  for (int arrangement : {kArrangeSideBySide, kArrangeStacked, kArrangeSeparate}) {
    TemplateBlenderBGR blender;
    blender.setMapSize(kMap.width, kMap.height);
    blender.setFisheyeArrangeType(arrangement);
    ASSERT_EQ(blender.init(PairGeometry().Offset()).code, 0);
    maps.push_back(blender.getFisheye2SphereMap().clone());
  }
  // An entry (x, y) of the side-by-side map, lens k, becomes (2 x - k, y) in a picture of one
  // lens, and (2 x - k, (y + k) / 2) with lens 1 below lens 0.
  for (int r = 0; r < maps[0].rows; r += 7) {
    // Take an entry (0.75, 0.5) of lens 1, the centre of its circle. In its own picture it becomes
    // 2 x 0.75 - 1 = 0.5 across, and in the stacked one it lies (0.5 + 1) / 2 = 0.75 down.
    const int k = r < kMap.height ? 0 : 1;
    for (int c = 0; c < maps[0].cols; c += 5) {
      const cv::Vec2f e = maps[0].at<cv::Vec2f>(r, c);
      // Entries without a positive position hold no place in the picture, so the conversion does
      // not apply to them.
      if (e[0] <= 0 || e[1] <= 0) continue;
      const cv::Vec2f separate = maps[2].at<cv::Vec2f>(r, c);
      const cv::Vec2f stacked = maps[1].at<cv::Vec2f>(r, c);
      EXPECT_NEAR(separate[0], 2 * e[0] - k, 1e-5);
      EXPECT_EQ(separate[1], e[1]);
      EXPECT_NEAR(stacked[0], 2 * e[0] - k, 1e-5);
      EXPECT_NEAR(stacked[1], (e[1] + k) / 2, 1e-6);
    }
  }
}

TEST(TemplateBlenderTemplates, LensMaskHoldsTheBitsOfPositiveAlphas) {
  auto blender = Initialised();
  cv::Mat left, right;
  blender->getLeftAlpha(left);
  blender->getRightAlpha(right);
  for (int r = 0; r < kMap.height; r += 3) {
    for (int c = 0; c < kMap.width; c += 3) {
      // Bit 1 stands for lens 0 and bit 2 for lens 1, so 3 marks a pixel that both lenses share.
      // The blend uses the mask to tell such pixels apart, and it must agree with the alphas: a
      // stale bit would drop or add a lens.
      const int bits = blender->lensMask.at<uchar>(r, c);
      EXPECT_EQ((bits & 1) != 0, left.at<float>(r, c) > 0);
      EXPECT_EQ((bits & 2) != 0, right.at<float>(r, c) > 0);
    }
  }
}

TEST(TemplateBlenderTemplates, TemplateModeNarrowsOnlyItsSide) {
  // Mode 2 makes the seam a hard step between -90 and -30 degrees latitude on side 1 only.
  auto plain = Initialised();
  auto narrowed = std::make_unique<TemplateBlenderBGR>();
  narrowed->setMapSize(kMap.width, kMap.height);
  narrowed->setTemplateMode(2);
  ASSERT_EQ(narrowed->init(PairGeometry().Offset()).code, 0);
  cv::Mat a, b;
  plain->getLeftAlpha(a);
  narrowed->getLeftAlpha(b);
  // Row 96 lies at 90 - 96 x 180 / 127 = -46 degrees, well inside the band that mode 2 changes.
  const int row = kMap.height * 3 / 4;  // 45 degrees south
  int changed_side0 = 0, changed_side1 = 0;
  for (int c = 0; c < kMap.width; ++c) {
    const float pa = a.at<float>(row, c);
    const float pb = b.at<float>(row, c);
    if (pa == pb) continue;
    // A hard step has no weights between 0 and 1, so a changed pixel must have gone to one of the
    // two ends. Columns below 128 belong to side 1.
    EXPECT_TRUE(pb == 0 || pb == 1) << c;
    (c < kMap.width / 2 ? changed_side1 : changed_side0)++;
  }
  EXPECT_GT(changed_side1, 0);
  EXPECT_EQ(changed_side0, 0);
}

TEST(TemplateBlenderSeam, RotationOnlyForTiltedPairsOfRotatedTypes) {
  const struct {
    const char* name;
    PairGeometry geometry;
    bool rotated;
  } cases[] = {
      {"back to back", {}, false},
      {"tilted", {{{4, -3, 178}, {-5, 2, 3}}}, true},
      {"tilted, type outside the set", {{{4, -3, 178}, {-5, 2, 3}}, 12, 3072 + 12}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat rotation;
    TemplateBlenderImpl::calcSeamRotationFromOffset(c.geometry.Offset(), rotation);
    // An empty matrix means that no rotation is wanted, which is the answer for the untilted pair
    // and for the lens type outside the set.
    ASSERT_EQ(!rotation.empty(), c.rotated);
    if (!c.rotated) continue;
    // R times its transpose being the identity would also hold for a mirror image; the determinant
    // of +1 rules that out.
    EXPECT_LT(cv::norm(rotation * rotation.t(), cv::Mat::eye(3, 3, CV_32F)), 1e-5);
    EXPECT_NEAR(cv::determinant(rotation), 1, 1e-5);
  }
}

TEST(TemplateBlend, RefusesWhatItCannotBlendAndLeavesTheOutputAlone) {
  auto blender = Initialised();
  const cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(90));
  const struct {
    const char* name;
    cv::Mat input;
    cv::Mat output;
  } cases[] = {
      {"output of one row", frame, cv::Mat(1, 64, CV_8UC3, cv::Scalar::all(3))},
      {"input of another type", frame, cv::Mat(64, 128, CV_16UC3, cv::Scalar::all(3))},
      {"unsupported output type", cv::Mat(256, 512, CV_32FC1, cv::Scalar(90)),
       cv::Mat(64, 128, CV_32FC1, cv::Scalar(3))},
      {"empty input", cv::Mat(), cv::Mat(64, 128, CV_8UC3, cv::Scalar::all(3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cloned because the case's own matrix is the reference that the output is compared with
    // afterwards.
    cv::Mat out = c.output.clone();
    EXPECT_EQ(blender->blendImage(c.input, out), -1);
    // The form with one picture per lens has to refuse the same cases.
    EXPECT_EQ(blender->blendImage(c.input, c.input, out), -1);
    EXPECT_TRUE(Same(out, c.output));
  }

  // Two left pictures and one right picture cannot be paired, so the list form refuses before
  // blending the pair it could have made.
  std::vector<cv::Mat> lefts = {frame, frame};
  std::vector<cv::Mat> rights = {frame};
  std::vector<cv::Mat> outs = {cv::Mat(64, 128, CV_8UC3), cv::Mat(64, 128, CV_8UC3)};
  EXPECT_EQ(blender->blendImage(lefts, rights, outs), -1);

  // Without init there are no maps to sample, which must end in a refusal and not in reading an
  // empty matrix.
  TemplateBlenderBGR never_initialised;
  cv::Mat out(64, 128, CV_8UC3, cv::Scalar::all(3));
  EXPECT_EQ(never_initialised.blendImage(frame, out), -1);
  EXPECT_EQ(cv::countNonZero(out.reshape(1) != 3), 0);
}

TEST(TemplateBlend, WrongInputKindIsLogged) {
  auto blender = Initialised();
  support::LogCapture log;
  cv::Mat out(64, 128, CV_8UC3);
  // A small fixed matrix is a valid OpenCV input argument but not one of the kinds that the
  // blender takes as a picture.
  const cv::Matx22f not_an_image;
  EXPECT_EQ(blender->blendImage(not_an_image, not_an_image, out), -1);
  EXPECT_EQ(blender->blend(not_an_image, out, 0), -1);
  EXPECT_EQ(blender->blendImage(not_an_image, out), 0);
  // The log joins the function name and the message without a space, and the text here has to
  // match that exactly.
  EXPECT_TRUE(log.Contains("tvq::stitcher::TemplateBlenderImpl::blendImagewrong input!"));
  EXPECT_TRUE(log.Contains("tvq::stitcher::TemplateBlenderImpl::blendwrong input!"));
}

TEST(TemplateBlend, AbortStopsEveryLaterBlend) {
  auto blender = Initialised();
  const cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(90));
  // Raised before the first blend and not lowered in between, so one abort has to hold for both
  // sizes and for both forms of the call.
  blender->abortBlend();
  // Off the map's grid and on it, where rows go in bands.
  for (const cv::Size size : {cv::Size(128, 64), kMap}) {
    cv::Mat out(size, CV_8UC3, cv::Scalar::all(3));
    EXPECT_EQ(blender->blendImage(frame, out), -1);
    EXPECT_EQ(blender->blendImage(frame, frame, out), 0);
    // The output keeps its 3s, so rows are not blended first and discarded later.
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 3), 0);
  }
}

TEST(TemplateBlend, ListsBlendEachPairIntoItsOutput) {
  auto blender = Initialised();
  std::vector<cv::Mat> lefts, rights, outs;
  for (int v : {40, 120, 200}) {
    // The three levels lie 80 apart, so a result that landed in the wrong output falls outside the
    // bounds checked below. Left and right share pixels, which is fine as they are just read.
    lefts.emplace_back(256, 512, CV_8UC3, cv::Scalar::all(v));
    rights.push_back(lefts.back());
    outs.emplace_back(64, 128, CV_8UC3, cv::Scalar::all(0));
  }
  EXPECT_EQ(blender->blendImage(lefts, rights, outs), 0);
  for (size_t i = 0; i < outs.size(); ++i) {
    // Flat inputs give a flat panorama; the samplers may truncate a flat value by one.
    double lo, hi;
    cv::minMaxLoc(outs[i].reshape(1), &lo, &hi);
    EXPECT_GE(lo, lefts[i].at<cv::Vec3b>(0, 0)[0] - 1.0);
    EXPECT_LE(hi, lefts[i].at<cv::Vec3b>(0, 0)[0]);
  }
}

TEST(TemplateBlend, SixteenBitOutputWithALogoStillGetsThePanorama) {
  auto blender = std::make_unique<TemplateBlenderBGR>();
  blender->setBlenderType(0);
  blender->setMapSize(kMap.width, kMap.height);
  // Colour adjustment has to be asked for before init, which sets it up; switching it on later
  // leaves the blend without it.
  blender->setColorAdjustEnable(true);
  blender->setColorAdjustMode(0);
  ASSERT_EQ(blender->init(PairGeometry().Offset()).code, 0);
  blender->setLogoImage(cv::Mat(50, 400, CV_8UC3, cv::Scalar(0, 0, 255)));
  // 30000 does not fit in a byte, so a pass through 8 bits would show. The 8-bit red logo would
  // show as well, since its values are far below the lower bound of 29998.
  const cv::Mat frame(256, 512, CV_16UC3, cv::Scalar::all(30000));
  cv::Mat out(64, 128, CV_16UC3, cv::Scalar::all(0));
  EXPECT_EQ(blender->blendImage(frame, out), 0);
  double lo, hi;
  cv::minMaxLoc(out.reshape(1), &lo, &hi);
  EXPECT_GE(lo, 29998);
  EXPECT_LE(hi, 30001);
}

TEST(TemplateBlend, LogoCoversTheBottomBand) {
  auto blender = std::make_unique<TemplateBlenderBGR>();
  blender->setBlenderType(0);
  blender->setMapSize(kMap.width, kMap.height);
  blender->setColorAdjustEnable(true);
  blender->setColorAdjustMode(0);
  ASSERT_EQ(blender->init(PairGeometry().Offset()).code, 0);
  // k = rows / (cols / 2) = 0.25 of the map's height.
  blender->setLogoImage(cv::Mat(32, 256, CV_8UC3, cv::Scalar(10, 20, 250)));
  const cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(100));
  cv::Mat out(128, 256, CV_8UC3);
  ASSERT_EQ(blender->blendImage(frame, out), 0);
  // The band is a quarter of 128 rows, so it covers rows 96 to 127. Rows 127 and 100 fall inside
  // it; rows 90 and 20 must still show the grey of the lenses.
  EXPECT_EQ(out.at<cv::Vec3b>(127, 10), cv::Vec3b(10, 20, 250));
  EXPECT_EQ(out.at<cv::Vec3b>(100, 10), cv::Vec3b(10, 20, 250));
  EXPECT_NEAR(out.at<cv::Vec3b>(90, 10)[0], 100, 1);
  EXPECT_NEAR(out.at<cv::Vec3b>(20, 200)[2], 100, 1);
}

// The band follows the map size the pass is given, not the blender's own (800 x 400 here).
TEST(TemplateBlend, LogoBandOfADirectPassFollowsItsMapSize) {
  const cv::Size map_size(64, 32);
  TemplateBlenderBGR blender;
  // The members are filled by hand in place of init, which leaves the blender's own map size at
  // its default and lets it differ from the size passed to the call.
  blender.lensRects = {{0, 0, 64, 32}, {0, 32, 64, 32}};
  blender.lensMask = cv::Mat(map_size, CV_8UC1, cv::Scalar(3));
  // Each lens reads one point, the middle of its half of the frame: u = 0.25 for lens 0 and 0.75
  // for lens 1. With a mask of 3 and equal weights the two samples of 100 mix to 100 again.
  cv::Mat map(64, 64, CV_32FC2, cv::Scalar(0.25f, 0.5f));
  map.rowRange(32, 64).setTo(cv::Scalar(0.75f, 0.5f));
  const cv::Mat alpha(64, 64, CV_32FC1, cv::Scalar(0.5f));
  const cv::Mat frame(16, 32, CV_8UC3, cv::Scalar::all(100));
  // k = rows / (cols / 2) = 1 / 4: the logo covers map rows 24 to 31.
  const cv::Mat logo(8, 64, CV_8UC3, cv::Scalar(10, 20, 250));
  const cv::Mat logo_mask(8, 64, CV_8UC1, cv::Scalar(255));
  cv::Mat out(map_size, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(blender.alphaBlendLogo({frame, frame}, out, map, alpha, cv::Mat(), blender.lensMask,
                                   cv::Mat(), cv::Mat(), logo, logo_mask, map_size.width,
                                   map_size.height, 2),
            0);
  cv::Mat expected(map_size, CV_8UC3, cv::Scalar::all(100));
  expected.rowRange(24, 32).setTo(cv::Scalar(10, 20, 250));
  // The difference must be exactly 0, which also fixes the band's first row: 32 - 32 / 4 = 24.
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
}

TEST(TemplateBlenderFormats, LogoPlanesPerFormat) {
  cv::Mat bgra(4, 8, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  bgra.colRange(0, 4).setTo(cv::Scalar(10, 20, 30, 0));
  TemplateBlenderBGR bgr;
  bgr.setLogoImage(bgra);
  ASSERT_EQ(bgr.logoImages.size(), 1u);
  EXPECT_EQ(bgr.logoImages[0].type(), CV_8UC3);
  // The left four columns are transparent, so 4 rows x 4 opaque columns = 16 pixels remain in the
  // mask.
  EXPECT_EQ(cv::countNonZero(bgr.logoMasks[0]), 16);

  TemplateBlenderNV12 nv12;
  nv12.setLogoImage(bgra);
  ASSERT_EQ(nv12.logoImages.size(), 2u);
  EXPECT_EQ(nv12.logoImages[0].type(), CV_8UC1);
  EXPECT_EQ(nv12.logoImages[1].type(), CV_8UC2);
  // The NV12 blender masks in the whole 4 x 8 logo, the transparent half included.
  EXPECT_EQ(cv::countNonZero(nv12.logoMasks[0]), 32);

  nv12.setLogoImage(cv::Mat(4, 8, CV_8UC1, cv::Scalar(77)));
  // Grey has no colour, so both chroma values sit at their neutral level of 128.
  EXPECT_EQ(nv12.logoImages[1].at<cv::Vec2b>(0, 0), cv::Vec2b(128, 128));

  support::LogCapture log;
  bgr.setLogoImage(cv::Mat(4, 8, CV_8UC2));
  EXPECT_TRUE(log.Contains("setLogoImage channels = 2, not supported!"));
  // The refused two-channel logo has not replaced the earlier one, whose three-channel plane is
  // still in place.
  EXPECT_EQ(bgr.logoImages[0].type(), CV_8UC3);
}

// Logos of a depth that the blend does not compose are refused and keep the logo set before;
// before, those that the colour conversions take no part of threw out of setLogoImage.
TEST(TemplateBlenderFormats, LogosThatAreNotEightBitAreRefused) {
  const cv::Mat logo(4, 8, CV_8UC3, cv::Scalar(10, 20, 30));
  TemplateBlenderBGR bgr;
  TemplateBlenderNV12 nv12;
  TemplateBlenderYUV420P yuv;
  TemplateBlenderImpl* const blenders[] = {&bgr, &nv12, &yuv};
  for (const int type : {CV_64FC1, CV_64FC3, CV_16SC1, CV_32SC3, CV_16UC3, CV_32FC4}) {
    SCOPED_TRACE(type);
    for (TemplateBlenderImpl* blender : blenders) {
      // Sets a good logo anew for each type, so that a failure with one type does not spoil the
      // starting point of the next.
      blender->setLogoImage(logo);
      const std::vector<cv::Mat> before = blender->logoImages;
      support::LogCapture log;
      EXPECT_NO_THROW(blender->setLogoImage(cv::Mat(4, 8, type, cv::Scalar::all(1))));
      EXPECT_TRUE(log.Contains("not supported!"));
      ASSERT_EQ(blender->logoImages.size(), before.size());
      for (size_t i = 0; i < before.size(); ++i) {
        // Comparing the pointers shows that the old planes were kept as they are, not converted
        // again into equal ones.
        EXPECT_EQ(blender->logoImages[i].data, before[i].data);
      }
    }
  }
}

}  // namespace
}  // namespace tvq::stitcher

namespace tvq::stitcher {
namespace {

// The panorama position of a fisheye pixel, looked up again in the panorama-to-fisheye map,
// must lead back to that pixel.
TEST(TemplateFisheyeAlpha, FisheyeToPanoramaAndBackIsTheSamePixel) {
  for (int type : {41, 39, 56, 63}) {
    SCOPED_TRACE(type);
    PairGeometry geometry;
    geometry.lens_type = type;
    geometry.camera_code = 3072 + type;
    auto blender = std::make_unique<TemplateBlenderBGR>();
    // A finer map than kMap keeps the interpolation error of the two lookups below the half pixel
    // allowed at the end.
    blender->setMapSize(1024, 512);
    ASSERT_EQ(blender->init(geometry.Offset()).code, 0);
    const cv::Mat sphere_map = blender->getFisheye2SphereMap();
    const int n = 100;
    double worst = 0;
    int checked = 0;
    for (int lens = 0; lens < 2; ++lens) {
      cv::Mat map;
      blender->buildFisheyeToPanoMap(map, -1, n, n, lens);
      ASSERT_EQ(map.size(), cv::Size(n, n));
      const cv::Mat region = sphere_map(blender->lensRects[lens]);
      const float half_width = geometry.width / 2.0f;
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          const cv::Vec2f p = map.at<cv::Vec2f>(i, j);
          // A negative entry marks a fisheye pixel that has no place in the panorama, such as the
          // corners outside the circle.
          if (p[0] < 0) continue;
          // Turns the grid position into a pixel of one lens's 256 x 256 picture: j = 50 of 100 is
          // x = 128, the centre.
          const float x = j * half_width / n;
          const float y = i * static_cast<float>(geometry.height) / n;
          const float dx = x - geometry.width / 4.0f, dy = y - geometry.height / 2.0f;
          const double radius = 1480.0 * geometry.height / 3040.0;
          // Inside 90 degrees and away from the rim, where the lookup meets unseen entries, and
          // away from the poles.
          const double inside = std::min(90.0, hqc::GetLensFov(type) / 2 - 2);
          // lensRadiusFromAngle has a scale of its own, so the ratio to its value at half the
          // field of view is taken; that angle lies on the circle of radius 1480 x 256 / 3040 =
          // 124.6 pixels.
          const double off_axis = lensRadiusFromAngle(inside, type) /
                                  lensRadiusFromAngle(hqc::GetLensFov(type) / 2, type) * radius;
          if (std::hypot(dx, dy) > off_axis - 1 || p[1] < 0.1f * 511 || p[1] > 0.9f * 511) {
            continue;
          }
          cv::Vec2f back(0, 0);
          // A longitude may reach or pass the map's width, so it is folded back below 1024 before
          // the wrapping lookup.
          sampleBilinearWrapVec2f(region, cv::Vec2f(std::fmod(p[0], 1024.0f), p[1]), back, 2);
          // Map entries are fractions of the whole frame, so lens 1's samples are moved left by
          // 256 to compare them with positions in its own picture.
          const float bx = back[0] * geometry.width - (lens == 1 ? half_width : 0.0f);
          const float by = back[1] * geometry.height;
          worst = std::max<double>(worst, std::hypot(bx - x, by - y));
          ++checked;
        }
      }
    }
    // The filters above could leave nothing to check, and worst would then be 0 and pass.
    EXPECT_GT(checked, 1000);
    EXPECT_LT(worst, 0.5);
  }
}

TEST(TemplateFisheyeAlpha, AlphasInFisheyeSpaceAndTheirMask) {
  auto blender = Initialised();
  std::vector<cv::Mat> alphas;
  cv::Mat mask;
  blender->calcFisheyeAlphav(alphas, mask, 64, 64);
  ASSERT_EQ(alphas.size(), 2u);
  // The cached map has a size of its own, 800 x 800 per lens and stacked, and does not depend on
  // the 64 x 64 asked for.
  EXPECT_EQ(blender->fisheyeToPanoMap.size(), cv::Size(800, 1600));
  for (const cv::Mat& a : alphas) {
    EXPECT_EQ(a.size(), cv::Size(64, 64));
    EXPECT_NEAR(a.at<float>(32, 32), 1, 1e-4);  // each lens's centre is its own
    EXPECT_EQ(a.at<float>(0, 0), 0);            // outside the circle
  }
  EXPECT_EQ(mask.size(), kMap);
  // 200 - 185: a blend of 15 degrees about 90 degrees off lens 0's axis (+x).
  EXPECT_EQ(mask.at<uchar>(kMap.height / 2, 0), 1);
  EXPECT_EQ(mask.at<uchar>(kMap.height / 2, kMap.width / 2), 2);
  EXPECT_EQ(mask.at<uchar>(kMap.height / 2, kMap.width / 4), 3);

  // A second call gets the same alphas from the cached maps, and another size is honoured.
  std::vector<cv::Mat> again = {cv::Mat(), cv::Mat(64, 32, CV_32FC1)};
  blender->calcFisheyeAlphav(again, mask, 64, 64);
  EXPECT_TRUE(Same(again[0], alphas[0]));
  EXPECT_EQ(again[1].size(), cv::Size(64, 64));
}

TEST(TemplateFisheyeAlpha, FisheyeAlphaPassTakesTheRestFromTheOtherLens) {
  auto blender = std::make_unique<TemplateBlenderBGR>();
  blender->setMapSize(kMap.width, kMap.height);
  // Init then fills fisheyeAlphas itself, and blendImage can weigh the lenses in fisheye space.
  // Set after init, the flag would come too late for that.
  blender->setCalcAlphaAtInit(true);
  ASSERT_EQ(blender->init(PairGeometry().Offset()).code, 0);
  ASSERT_EQ(blender->fisheyeAlphas.size(), 2u);
  cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(60));
  frame.colRange(256, 512).setTo(cv::Scalar::all(180));
  cv::Mat out(kMap, CV_8UC3);
  ASSERT_EQ(blender->blendImage(frame, out), 0);
  EXPECT_NEAR(out.at<cv::Vec3b>(kMap.height / 2, 0)[0], 60, 1);
  EXPECT_NEAR(out.at<cv::Vec3b>(kMap.height / 2, kMap.width / 2)[0], 180, 1);
}

TEST(TemplateLuminance, RimGainsOfTheMeasuredLenses) {
  PairGeometry geometry;
  geometry.lens_type = 39;
  geometry.camera_code = 3072 + 39;
  auto blender = Initialised(geometry);
  cv::Mat gains;
  blender->calcFisheyeLuminaceCompensateAlpha(gains, 7, 128, false);
  ASSERT_EQ(gains.size(), cv::Size(256, 128));
  EXPECT_EQ(gains.at<float>(64, 64), 1.0f);  // the centre: a curve below 1
  // Along the row through the centre, out to the rim: the lens-0 curve of type 39 from entry 90,
  // interpolated at the distance in percent of the radius (the offset's, at half its scale).
  constexpr float kCurve[] = {1.00704145f, 1.01079857f, 1.01534653f, 1.02031362f,
                              1.02500176f, 1.03118956f, 1.0392673f,  1.04784203f,
                              1.05790746f, 1.07073748f, 1.08617043f, 1.10532844f};
  // The offset text prints the radius with three decimals, hence 124.632. The gains are 256 x 128
  // for a frame of 512 x 256, which halves it to 62.316.
  const float radius = 0.5f * 124.632f;
  int checked = 0;
  for (int column = 64; column < 128; ++column) {
    // Column 121 is 57 pixels from the centre: 57 x 100 / 62.316 = 91.47 percent, so entries 91
    // and 92 are mixed with weights 0.53 and 0.47.
    const float o = static_cast<float>(column - 64) * (100 / radius);
    if (o < 90) continue;
    // At 101 the index i + 1 - 90 would be 12, one past the last of the twelve values copied here.
    // Column 127 is at 101.1, so columns 121 to 126 are the ones checked.
    if (!(o < 101)) break;
    const int i = static_cast<int>(o);
    const float expected = (o - i) * kCurve[i + 1 - 90] + (i + 1 - o) * kCurve[i - 90];
    EXPECT_NEAR(gains.at<float>(64, column), expected, 2e-6) << "column " << column;
    ++checked;
  }
  EXPECT_GE(checked, 5);
  EXPECT_EQ(gains.at<float>(0, 0), 1.0f);  // beyond the circle

  cv::Mat untouched;
  // The default type 41 has no rim gains here, and the output matrix is then not even allocated.
  Initialised()->calcFisheyeLuminaceCompensateAlpha(untouched, 256, 128, false);
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace tvq::stitcher

namespace tvq::stitcher {
namespace {

TEST(TemplateBlendAI, ExternalImageWhereItCoversTheLensesElsewhere) {
  auto blender = Initialised();
  const cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(90));
  const cv::Mat ai(64, 128, CV_8UC3, cv::Scalar(0, 0, 250));
  cv::Mat out(64, 128, CV_8UC3, cv::Scalar::all(1));
  // Both the map and the mask are still to be set; the call is refused and the output keeps its
  // 1s.
  EXPECT_EQ(blender->blendImageAI(frame, frame, ai, out), -1);  // no AI map yet
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 1, 1));

  // An identity map into the AI image; the mask covers the left half, and the top rows of the
  // left half point beyond the image.
  cv::Mat map(64, 128, CV_32FC2);
  for (int r = 0; r < 64; ++r) {
    // The entries are pixel positions in the AI picture, unlike the fisheye maps, which hold
    // fractions. Row 200 lies below its 64 rows.
    for (int c = 0; c < 128; ++c) map.at<cv::Vec2f>(r, c) = {float(c), r < 8 ? 200.0f : float(r)};
  }
  cv::Mat mask(64, 128, CV_8UC1, cv::Scalar(0));
  mask.colRange(0, 64).setTo(255);
  blender->setAIMap(map);
  blender->setAIMask(mask);
  // The full circle, so that the range does not hide any column and the mask alone decides.
  blender->setAILongitudeRange(-180, 180);
  ASSERT_EQ(blender->blendImageAI(frame, frame, ai, out), 0);
  // Three outcomes: masked and mapped inside gives the AI picture; outside the mask gives the
  // lenses; masked but mapped beyond the picture also falls back to the lenses.
  EXPECT_EQ(out.at<cv::Vec3b>(32, 10), cv::Vec3b(0, 0, 250));
  EXPECT_NEAR(out.at<cv::Vec3b>(32, 100)[0], 90, 1);
  EXPECT_NEAR(out.at<cv::Vec3b>(2, 10)[0], 90, 1);

  cv::Mat grey(64, 128, CV_8UC1);
  // A one-channel AI picture does not match the three-channel frames and output.
  EXPECT_EQ(blender->blendImageAI(frame, frame, grey, out), -1);
}

}  // namespace
}  // namespace tvq::stitcher

namespace tvq::stitcher {
namespace {

// The columns of the row through the lens centre where the mask is positive and where it is 1.
std::pair<cv::Range, cv::Range> CentreRowExtent(const cv::Mat& mask, int row) {
  // Both ranges end at the last matching column itself, unlike the usual cv::Range whose end is
  // one past it. With no match both ends stay -1.
  int first = -1, last = -1, first_full = -1, last_full = -1;
  for (int c = 0; c < mask.cols; ++c) {
    const float v = mask.at<float>(row, c);
    if (v > 0) {
      if (first < 0) first = c;
      last = c;
    }
    if (v >= 1) {
      if (first_full < 0) first_full = c;
      last_full = c;
    }
  }
  return {cv::Range(first, last), cv::Range(first_full, last_full)};
}

TEST(TemplateFisheyeMasks, EdgesLieOnThePolynomialRadius) {
  const struct {
    int type;
    float left_angle, right_angle;  // field angles of lens 0's left and right edge
    float feather;
  } cases[] = {
      {39, 93, 93, 15.1f},    // a circle at half the field of view less 2 degrees
      {41, 98, 90.5f, 4.1f},  // the side profile trims lens 0 towards lens 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PairGeometry geometry;
    geometry.lens_type = c.type;
    geometry.camera_code = 3072 + c.type;
    auto blender = Initialised(geometry);
    std::vector<cv::Mat> masks;
    blender->calcFisheyeMaskv(masks, 256, 256, 0, -1);
    EXPECT_TRUE(masks.empty());  // no camera code yet
    // The build mode can still be changed after init, because calcFisheyeMaskv reads it when
    // called.
    blender->setMapBuildMode(1);
    blender->calcFisheyeMaskv(masks, 256, 256, 0, -1);
    ASSERT_EQ(masks.size(), 2u);
    ASSERT_EQ(masks[0].size(), cv::Size(256, 256));
    ASSERT_EQ(masks[0].type(), CV_32FC1);
    const double radius = 1480.0 * 256 / 3040;
    const double fov = hqc::GetLensFov(c.type);
    // Converts a field angle to pixels from the centre: half the field of view gives the full
    // radius of 124.6, and smaller angles follow the lens polynomial, not a straight line.
    const auto rim = [&](double degrees) {
      return lensRadiusFromAngle(degrees, c.type) / lensRadiusFromAngle(fov / 2, c.type) * radius;
    };
    const auto [positive, full] = CentreRowExtent(masks[0], 128);
    EXPECT_NEAR(128 - positive.start, rim(c.left_angle), 2);
    EXPECT_NEAR(positive.end - 128, rim(c.right_angle), 2);
    // Between its outer edge and the region of full weight the mask ramps up over `feather`
    // pixels, 4.1 for type 41 and 15.1 for type 39.
    EXPECT_NEAR(128 - full.start, rim(c.left_angle) - c.feather, 2);
    EXPECT_NEAR(full.end - 128, rim(c.right_angle) - c.feather, 2);
  }
}

TEST(TemplateFisheyeMasks, RegionAlphaFollowsTheMasks) {
  auto blender = std::make_unique<TemplateBlenderBGR>();
  blender->setMapSize(kMap.width, kMap.height);
  // Both settings are needed ahead of init: without the build mode no masks come out, and without
  // the flag init does not ask for them.
  blender->setMapBuildMode(1);
  blender->setCalcMaskAtInit(true);
  ASSERT_EQ(blender->init(PairGeometry().Offset()).code, 0);
  ASSERT_EQ(blender->fisheyeMasks.size(), 2u);
  const cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(70));
  cv::Mat out(kMap, CV_8UC3);
  ASSERT_EQ(blender->blendImage(frame, out), 0);
  const cv::Mat region0 = blender->regionAlpha(blender->lensRects[0]);
  const cv::Mat region1 = blender->regionAlpha(blender->lensRects[1]);
  // The second share must be one less the first at every pixel, also where a mask is 0, or the
  // picture would turn darker there.
  cv::Mat sum = region0 + region1;
  double lo, hi;
  cv::minMaxLoc(sum, &lo, &hi);
  EXPECT_NEAR(lo, 1, 1e-6);
  EXPECT_NEAR(hi, 1, 1e-6);
  // Lens 0's side trim moves its share to lens 1 inside the blend band on that side.
  EXPECT_EQ(region0.at<float>(kMap.height / 2, 0), 1);
  EXPECT_EQ(region0.at<float>(kMap.height / 2, kMap.width / 2), 0);
}

// An entry that crosses the middle of the side-by-side frame still belongs to its own lens: it
// reads that lens's mask at its near edge (clamped), never at the far edge.
TEST(TemplateFisheyeMasks, MapEntriesUnpackByTheirLens) {
  const struct {
    const char* what;
    int lens;  // whose entries cross the middle
    float u;
  } cases[] = {{"lens 1 below the middle", 1, 0.45f}, {"lens 0 above the middle", 0, 0.55f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto blender = Initialised();
    // The crossing lens's mask is 1 on its near half and 0 on its far half; the other's is 1.
    cv::Mat crossing(64, 64, CV_32FC1, cv::Scalar(0));
    // Lens 1's near edge is its left one and lens 0's its right one. With u = 0.45, lens 1's
    // position is 2 x 0.45 - 1 = -0.1, clamped to 0, where the mask is 1. Unpacked by the half of
    // the frame instead, it would be 0.9, where the mask is 0.
    crossing.colRange(c.lens == 1 ? 0 : 32, c.lens == 1 ? 32 : 64).setTo(1);
    blender->fisheyeMasks = {cv::Mat(64, 64, CV_32FC1, cv::Scalar(1)),
                             cv::Mat(64, 64, CV_32FC1, cv::Scalar(1))};
    blender->fisheyeMasks[c.lens] = crossing;
    cv::Mat map = blender->fisheye2SphereMap.clone();
    map(blender->lensRects[c.lens]).setTo(cv::Scalar(c.u, 0.5f));
    cv::Mat region;
    ASSERT_EQ(
        blender->runOnTemplateRegions(map, blender->blendAlpha, region, kMap.width, kMap.height, 2),
        0);
    // Both masks read 1, so the region alpha is lens 0's share of the plain weights.
    const cv::Mat w0 = blender->blendAlpha(blender->lensRects[0]);
    const cv::Mat w1 = blender->blendAlpha(blender->lensRects[1]);
    int band = 0, wrong = 0;
    for (int y = 0; y < kMap.height; ++y) {
      for (int x = 0; x < kMap.width; ++x) {
        const float a = w0.at<float>(y, x), b = w1.at<float>(y, x);
        // Where one lens has the pixel to itself there is no share to compare, so those pixels are
        // left out.
        if (!(a > 0 && b > 0)) continue;
        ++band;
        wrong += std::abs(region.at<float>(y, x) - a / (a + b)) > 1e-6f;
      }
    }
    // Makes sure that the overlap was really visited; otherwise a count of 0 wrong pixels would
    // mean nothing.
    EXPECT_GT(band, 100);
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace tvq::stitcher

namespace tvq::stitcher {
namespace {

TEST(TemplateFisheyeMasks, MaskBlendWeighsEachLensByItsMask) {
  auto blender = Initialised();
  cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(60));
  frame.colRange(256, 512).setTo(cv::Scalar::all(180));
  const std::vector<cv::Mat> pair = {frame, frame};
  // Runs the same pair through the pass with masks or the one without, so that a difference
  // between two pictures comes from the masks alone.
  const auto run = [&](bool masked) {
    cv::Mat out(kMap, CV_8UC3, cv::Scalar::all(0));
    if (masked) {
      EXPECT_EQ(blender->alphaBlendWithFishmask(
                    pair, out, blender->fisheye2SphereMap, blender->blendAlpha, blender->lensMask,
                    blender->sphereMap, cv::Mat(), kMap.width, kMap.height, 2),
                0);
    } else {
      EXPECT_EQ(blender->alphaBlend(pair, out, blender->fisheye2SphereMap, blender->blendAlpha,
                                    blender->lensMask, blender->sphereMap, cv::Mat(), kMap.width,
                                    kMap.height, 2),
                0);
    }
    return out;
  };
  cv::Mat none(1, 1, CV_8UC3);
  EXPECT_EQ(blender->alphaBlendWithFishmask(
                pair, none, blender->fisheye2SphereMap, blender->blendAlpha, blender->lensMask,
                blender->sphereMap, cv::Mat(), kMap.width, kMap.height, 2),
            -1);  // no masks yet
  blender->fisheyeMasks = {cv::Mat(64, 64, CV_32FC1, cv::Scalar(1)),
                           cv::Mat(64, 64, CV_32FC1, cv::Scalar(1))};
  // Masks of 1 are neutral: the weights keep their ratio and the picture matches the plain blend
  // bit for bit.
  EXPECT_TRUE(Same(run(true), run(false)));
  blender->fisheyeMasks[0].setTo(0);
  const cv::Mat masked = run(true);
  // Column 64 is 90 degrees from both axes, so the lenses weigh the same there and the plain blend
  // gives (60 + 180) / 2 = 120.
  const int seam = kMap.width / 4;
  EXPECT_NEAR(run(false).at<cv::Vec3b>(kMap.height / 2, seam)[0], 120, 2);
  // With its mask at 0, lens 0 loses its share and lens 1's 180 is left undiluted.
  EXPECT_EQ(masked.at<cv::Vec3b>(kMap.height / 2, seam)[0], 180);
  // Lens 0 alone sees this pixel, so it is taken whole despite the mask of 0; masks shift weight
  // just where both lenses see.
  EXPECT_EQ(masked.at<cv::Vec3b>(kMap.height / 2, 0)[0], 60);
}

// The mask and fisheye-alpha blends unpack their entries as the region alpha does: with the
// crossing lens's mask or alpha read at its near edge, where it is 1, the pictures equal those of
// masks and alphas that are 1 everywhere.
TEST(TemplateFisheyeMasks, MaskAndAlphaBlendsUnpackEntriesByTheirLens) {
  const struct {
    int lens;  // whose entries cross the middle
    float u;
  } cases[] = {{1, 0.45f}, {0, 0.55f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lens);
    auto blender = Initialised();
    cv::Mat crossing(64, 64, CV_32FC1, cv::Scalar(0));
    crossing.colRange(c.lens == 1 ? 0 : 32, c.lens == 1 ? 32 : 64).setTo(1);
    const std::vector<cv::Mat> ones = {cv::Mat(64, 64, CV_32FC1, cv::Scalar(1)),
                                       cv::Mat(64, 64, CV_32FC1, cv::Scalar(1))};
    std::vector<cv::Mat> crossed = {ones[0].clone(), ones[1].clone()};
    crossed[c.lens] = crossing;
    cv::Mat map = blender->fisheye2SphereMap.clone();
    map(blender->lensRects[c.lens]).setTo(cv::Scalar(c.u, 0.5f));
    // A ramp across the frame, so that the two lenses' samples differ in the band.
    cv::Mat ramp(256, 512, CV_8UC1);
    // The grey rises by one every two columns, from 0 to 255 over the 512 columns. On a flat frame
    // both lenses would give the same value and a wrong weight would go unseen.
    for (int x = 0; x < ramp.cols; ++x) ramp.col(x).setTo(x / 2);
    for (const int type : {CV_8UC1, CV_8UC3}) {
      SCOPED_TRACE(type);
      cv::Mat frame;
      cv::merge(std::vector<cv::Mat>(CV_MAT_CN(type), ramp), frame);
      const std::vector<cv::Mat> pair = {frame, frame};
      const auto masked = [&](const std::vector<cv::Mat>& masks) {
        blender->fisheyeMasks = masks;
        cv::Mat out(kMap, type, cv::Scalar::all(0));
        EXPECT_EQ(blender->alphaBlendWithFishmask(pair, out, map, blender->blendAlpha,
                                                  blender->lensMask, blender->sphereMap, cv::Mat(),
                                                  kMap.width, kMap.height, 2),
                  0);
        return out;
      };
      EXPECT_TRUE(Same(masked(crossed), masked(ones)));
      // The fisheye-alpha pass is compared for three channels, while the mask pass runs for one
      // and three.
      if (type != CV_8UC3) continue;
      const auto alpha_blended = [&](const std::vector<cv::Mat>& alphas) {
        cv::Mat out(kMap, type, cv::Scalar::all(0));
        EXPECT_EQ(blender->alphaBlendWithFishAlpha(pair, out, map, alphas, blender->lensMask,
                                                   blender->sphereMap, cv::Mat(), kMap.width,
                                                   kMap.height, 2),
                  0);
        return out;
      };
      EXPECT_TRUE(Same(alpha_blended(crossed), alpha_blended(ones)));
    }
  }
}

TEST(TemplateMaps, LensPanoramasShowEachLensAlone) {
  auto blender = Initialised();
  cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(60));
  frame.colRange(256, 512).setTo(cv::Scalar::all(180));
  cv::Mat out0, out1;
  // The outputs go in empty and come back at the map's size. Each holds one lens without blending,
  // so it is checked near that lens's axis: column 2 for lens 0 and column 128 for lens 1.
  TemplateBlenderImpl::renderLensPanoramas(*blender, {frame, frame}, out0, out1);
  ASSERT_EQ(out0.size(), kMap);
  ASSERT_EQ(out1.size(), kMap);
  EXPECT_NEAR(out0.at<cv::Vec3b>(kMap.height / 2, 2)[0], 60, 1);
  EXPECT_NEAR(out1.at<cv::Vec3b>(kMap.height / 2, kMap.width / 2)[0], 180, 1);
}

}  // namespace
}  // namespace tvq::stitcher

namespace tvq::stitcher {
namespace {

// Steps whose companion was never made are logged and skipped; the frame is still blended.
TEST(TemplateBlend, MissingCompanionsAreSkipped) {
  const cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(80));
  cv::Mat plain(64, 128, CV_8UC3);
  // The reference picture comes from a blender whose settings were not touched after init.
  Initialised()->blendImage(frame, plain);

  const struct {
    const char* name;
    std::function<void(TemplateBlenderImpl&)> after_init;
    const char* message;
  } cases[] = {
      {"seam finder switched on after init",
       [](TemplateBlenderImpl& b) { b.setSeamFinderEnable(true); }, "no seam finder"},
      {"raw colour mode on a BGR blender",
       [](TemplateBlenderImpl& b) {
         b.setColorAdjustEnable(true);
         b.setColorAdjustMode(5);
       },
       "no raw colour gains"},
      {"colour adjustment switched on after init",
       [](TemplateBlenderImpl& b) {
         b.setColorAdjustEnable(true);
         b.setColorAdjustMode(0);
       },
       "colour adjustment was not set up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto blender = Initialised();
    c.after_init(*blender);
    // Capturing starts after the settings are changed, so the message has to come from the blend
    // itself.
    support::LogCapture log;
    cv::Mat out(64, 128, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(blender->blendImage(frame, out), 0);
    EXPECT_TRUE(log.Contains(c.message));
    // A skipped step must leave the plain panorama, give or take a rounding step.
    EXPECT_LE(cv::norm(out, plain, cv::NORM_INF), 1);
  }
}

}  // namespace
}  // namespace tvq::stitcher
