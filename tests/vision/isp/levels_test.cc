/*
 * Feeds damaged and extreme recording parameters to the raw and colour stages, the demosaicers and
 * the automatic curve, and checks the status codes and what is left in the outputs. The first test
 * crosses a table of stages with a table of damages: each stage is a closure behind one signature,
 * and a bit mask decides which damages apply to it. Every run starts from a freshly built good
 * record and a prefilled output, so no case depends on an earlier one. The second test passes its
 * bad values directly as arguments, with no record involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "vision/isp/curve/auto_curve.h"
#include "vision/isp/curve/exposure.h"
#include "vision/isp/curve/gain_map.h"
#include "vision/isp/curve/histogram.h"
#include "vision/isp/demosaic/demosaic.h"
#include "vision/isp/raw_params.h"
#include "vision/isp/white_balance/auto_white_balance.h"
#include "vision/isp/white_balance/black_level.h"
#include "vision/isp/white_balance/raw_process.h"
#include "vision/isp/white_balance/white_balance.h"

namespace hqc::isp {
namespace {

// Comparisons such as x < 0 or x > limit are false for a NaN, so a range check written as a pair
// of rejections lets it through. That is why it is tested apart from values that are merely out of
// range.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The good record that each case then alters in one respect. It has to be acceptable to every
// stage, or a refusal would say nothing about the damaged field.
RawParams Recording() {
  RawParams params;
  params.rawType = 1;
  std::fill(params.blackLevel, params.blackLevel + 4, 64.0F);
  params.whiteLevel = 4095;
  params.asShotNeutral[0] = 2;
  params.asShotNeutral[2] = 1.5F;
  // Four gain planes of 2 x 2 stacked vertically, so row 5 of the map is the second row of the
  // third plane. The matrix is allocated anew on each call; copies of a cv::Mat share their
  // pixels, so a static one would carry a damaged gain into later cases.
  params.vignetteMap = cv::Mat(8, 2, CV_32FC1, cv::Scalar(1.2));
  return params;
}

// The seed is fixed, so each call returns the same samples. The upper bound of a uniform integer
// fill is exclusive: values run from 0 to 4095, the white level of the good record.
cv::Mat Mosaic() {
  cv::Mat raw(16, 16, CV_16UC1);
  cv::RNG(5).fill(raw, cv::RNG::UNIFORM, 0, 4096);
  return raw;
}

cv::Mat Colour() {
  cv::Mat image(16, 16, CV_16UC3);
  cv::RNG(6).fill(image, cv::RNG::UNIFORM, 0, 4096);
  return image;
}

// What a stage reads of the record, and how it runs: it writes into `out`, which is allocated
// at the size and type that the stage gives, so that a refusal can be seen to leave it alone.
enum Reads { kBlack = 1, kWhite = 2, kBalance = 4, kGainMap = 8 };
// `reads` is an OR of the flags above. A flag missing here silently skips the damages of that
// field for the stage, while a surplus one demands a refusal of a value the stage does not look
// at.
struct Stage {
  const char* name;
  int reads;
  std::function<Status(const RawParams&, cv::Mat& out)> run;
  int out_type = CV_16UC1;
};

std::vector<Stage> Stages() {
  // Adapts a function taking source, destination and record to the signature of `run`, supplying
  // the mosaic as source. The inner lambda captures `f` by value because it outlives this call
  // inside the returned table.
  const auto raw = [](auto f) {
    return [f](const RawParams& p, cv::Mat& out) { return f(Mosaic(), out, p); };
  };
  return {
      {"RawSubtractBlack", kBlack, raw([](auto&&... a) { return RawSubtractBlack(a...); })},
      {"RawAddBackBlack", kBlack | kWhite, raw([](auto&&... a) { return RawAddBackBlack(a...); })},
      {"RawFillBlack", kBlack, raw([](auto&&... a) { return RawFillBlack(a...); })},
      {"RawBlackAbsDiff", kBlack, raw([](auto&&... a) { return RawBlackAbsDiff(a...); })},
      {"RawWhiteBalancing", kBlack | kWhite | kBalance,
       raw([](const cv::Mat& s, cv::Mat& d, const RawParams& p) {
         return RawWhiteBalancing(s, d, p);
       })},
      {"InvRawWhiteBalancing", kBlack | kWhite | kBalance,
       raw([](const cv::Mat& s, cv::Mat& d, const RawParams& p) {
         return InvRawWhiteBalancing(s, d, p);
       })},
      {"BgrWhiteBalancing", kBlack | kWhite | kBalance,
       [](const RawParams& p, cv::Mat& out) { return BgrWhiteBalancing(Colour(), out, p); },
       CV_16UC3},
      {"RawAutoWhiteBalancingApply", kBlack | kWhite,
       raw([](auto&&... a) { return RawAutoWhiteBalancingApply(a...); })},
      {"RawAutoWhiteBalancing", kBlack | kWhite,
       [](const RawParams& p, cv::Mat& out) {
         // The ratios are the output here, held in the first row.
         return RawAutoWhiteBalancing(Mosaic(), p, out.ptr<float>());
       },
       CV_32FC1},
      {"RawGainMap", kBlack | kWhite | kGainMap, raw([](auto&&... a) { return RawGainMap(a...); })},
      {"BgrGainMap", kWhite | kGainMap,
       [](const RawParams& p, cv::Mat& out) { return BgrGainMap(out, p); }, CV_16UC3},
      {"RawExposureComp", kBlack | kWhite,
       raw([](const cv::Mat& s, cv::Mat& d, const RawParams& p) {
         return RawExposureComp(s, d, p, 1.5F);
       })},
      {"RawAutoExposure", kBlack | kWhite,
       raw([](const cv::Mat& s, cv::Mat& d, const RawParams& p) {
         RawParams out_params;
         return RawAutoExposure(s, d, p, out_params, 0.01F);
       })},
      {"RawProcess", kBlack, raw([](const cv::Mat& s, cv::Mat& d, const RawParams& p) {
         return RawProcess(s, d, p, cv::noArray(), {true, false, true});
       })},
      {"MakeHistogram", kBlack | kWhite,
       [](const RawParams& p, cv::Mat& out) {
         Curve<uint32_t> histogram;
         const Status status = MakeHistogram(Mosaic(), p, histogram, 2);
         // This stage yields a curve, not an image, so its success is made visible by writing to
         // `out`. Doing so only on success keeps the check for an untouched output meaningful.
         if (status.ok()) out.setTo(histogram.size());
         return status;
       }},
  };
}

// Levels and white-balance values that no recording has (each put where the stage reads it):
// every stage that reads them refuses them before writing anything, where a NaN or an infinity used
// to reach a conversion to an integer. The levels at the ends of the ranges are taken.
TEST(Levels, StagesRefuseLevelsNoRecordingHas) {
  // Each row breaks a single field, so a refusal can be put down to that field. `field` is the
  // flag matched against the mask of a stage.
  const struct {
    const char* what;
    int field;
    std::function<void(RawParams&)> damage;
  } damages[] = {
      {"black NaN", kBlack, [](RawParams& p) { p.blackLevel[0] = kNan; }},
      {"black infinite", kBlack, [](RawParams& p) { p.blackLevel[3] = kInf; }},
      {"black negative", kBlack, [](RawParams& p) { p.blackLevel[1] = -1; }},
      {"black past 16 bits", kBlack, [](RawParams& p) { p.blackLevel[1] = 65536; }},
      {"white NaN", kWhite, [](RawParams& p) { p.whiteLevel = kNan; }},
      {"white 0", kWhite, [](RawParams& p) { p.whiteLevel = 0; }},
      {"white negative", kWhite, [](RawParams& p) { p.whiteLevel = -5; }},
      {"white infinite", kWhite, [](RawParams& p) { p.whiteLevel = kInf; }},
      {"white past 2^24", kWhite, [](RawParams& p) { p.whiteLevel = 1e30F; }},
      {"balance 0", kBalance, [](RawParams& p) { p.asShotNeutral[1] = 0; }},
      {"balance NaN", kBalance, [](RawParams& p) { p.asShotNeutral[2] = kNan; }},
      {"balance negative", kBalance, [](RawParams& p) { p.asShotNeutral[0] = -1; }},
      {"balance infinite", kBalance, [](RawParams& p) { p.asShotNeutral[0] = kInf; }},
      {"gain NaN", kGainMap, [](RawParams& p) { p.vignetteMap.at<float>(5, 1) = kNan; }},
      {"gain infinite", kGainMap, [](RawParams& p) { p.vignetteMap.at<float>(0, 0) = kInf; }},
  };
  for (const Stage& stage : Stages()) {
    for (const auto& d : damages) {
      // A stage with kBlack | kWhite has mask 3: a white damage gives 3 & 2 = 2 and runs, a
      // balance damage gives 3 & 4 = 0 and is skipped.
      if ((stage.reads & d.field) == 0) continue;
      SCOPED_TRACE(testing::Message() << stage.name << ", " << d.what);
      RawParams params = Recording();
      d.damage(params);
      cv::Mat out(16, 16, stage.out_type, cv::Scalar::all(7));
      // A deep copy is needed, as plain assignment would share the pixels and the comparison below
      // would hold whatever the stage wrote.
      const cv::Mat before = out.clone();
      EXPECT_EQ(stage.run(params, out).code, kInvalidParam);
      // The infinity norm is the largest absolute difference of any element, so a single changed
      // sample is enough to fail.
      EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0);
    }
    const struct {
      const char* what;
      float black, white;
    } edges[] = {{"black 0", 0, 4095}, {"black 65535", 65535, 65535}, {"white 2^24", 64, 1 << 24}};
    for (const auto& e : edges) {
      SCOPED_TRACE(testing::Message() << stage.name << ", " << e.what);
      RawParams params = Recording();
      std::fill(params.blackLevel, params.blackLevel + 4, e.black);
      params.whiteLevel = e.white;
      cv::Mat out(16, 16, stage.out_type, cv::Scalar::all(7));
      // Asks only that the levels are not refused as invalid; another status code would still
      // pass. All edges go to every stage, whatever its mask.
      EXPECT_NE(stage.run(params, out).code, kInvalidParam);
    }
  }
}

// The demosaicers and the automatic curve count in integers up to the largest value, and the
// curve takes a clip share in percent.
TEST(Levels, LargestValuesAndClipSharesOutsideTheirRanges) {
  const cv::Mat raw = Mosaic();
  for (const float max_value : {kNan, kInf, -1.0F, 1e30F}) {
    SCOPED_TRACE(max_value);
    for (int algorithm = 0; algorithm < 5; ++algorithm) {
      cv::Mat out(raw.size(), CV_16UC3, cv::Scalar::all(7));
      EXPECT_EQ(DemosaicOnce(raw, out, 1, max_value, algorithm, 0).code, kInvalidParam);
      // countNonZero takes single-channel input, so the 16 x 16 three-channel image is viewed as
      // 16 rows of 48 values. The comparison marks each value that is no longer 7.
      EXPECT_EQ(cv::countNonZero(out.reshape(1) != 7), 0);
    }
  }
  cv::Mat out;
  // The largest 16-bit value is still accepted, here with an output that starts out empty.
  EXPECT_TRUE(DemosaicOnce(raw, out, 1, 65535, 0, 0).ok());

  Curve<uint32_t> histogram;
  histogram.Reset(256);
  // Counts cycle from 10 to 16, so no bin is empty and a refusal cannot be blamed on the
  // histogram.
  for (int i = 0; i < 256; ++i) histogram[i] = 10 + i % 7;
  // Clip shares of 0 and 100 are both accepted and the nearest whole numbers outside, -1 and 101,
  // are refused. Each refused row has just one bad value, so the two checks are exercised
  // separately.
  const struct {
    float max_value, clip;
    int code;
  } cases[] = {{255, 0.5F, kOk},
               {255, 0, kOk},
               {255, 100, kOk},
               {255, -1, kInvalidParam},
               {255, kNan, kInvalidParam},
               {255, kInf, kInvalidParam},
               {255, 101, kInvalidParam},
               {kNan, 0.5F, kInvalidParam},
               {-1, 0.5F, kInvalidParam},
               {1e30F, 0.5F, kInvalidParam}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_value << ", " << c.clip);
    // Starting at 5, which differs from the values expected after a refusal, shows that the call
    // itself wrote them.
    float ev = 5, strength = 5, contrast = 5, white = 5;
    EXPECT_EQ(
        AutoCurveParams(histogram, 100, c.max_value, c.clip, 0, &ev, &strength, &contrast, &white)
            .code,
        c.code);
    if (c.code != kOk) {
      // Unlike the stages above, a refused call does write its outputs: `ev` becomes 0 and `white`
      // becomes 1.
      EXPECT_EQ(ev, 0);
      EXPECT_EQ(white, 1);
    }
  }
}

}  // namespace
}  // namespace hqc::isp
