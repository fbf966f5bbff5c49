#include "vision/fusion/fisheye_fusion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <tbb/global_control.h>

#include <opencv2/imgproc.hpp>

#include "support/log_capture.h"
#include "vision/fusion/cached_map_wide.h"
#include "vision/fusion/fisheye_fusion_cpu.h"
#include "vision/fusion/fisheye_remap.h"
#include "vision/fusion/mgp_engine.h"
#include "vision/fusion/sphere_rotation.h"

namespace hqc {
namespace {

using Mats = std::vector<cv::Mat>;

// Counts the engine's requests and, when asked to, throws from them.
class CountingEngine : public ImageFusionMGPCpu {
 public:
  Status GetRatioMapFast(cv::InputArray l, cv::InputArray r, cv::OutputArray lm, cv::OutputArray rm,
                         const cv::Mat& mask) override {
    ++calls;
    if (fail) throw std::runtime_error("engine failed");
    return ImageFusionMGPCpu::GetRatioMapFast(l, r, lm, rm, mask);
  }
  Status GetYUVBiasMapFast(cv::InputArray l, cv::InputArray r, cv::OutputArray ly,
                           cv::OutputArray lu, cv::OutputArray lv, cv::OutputArray ry,
                           cv::OutputArray ru, cv::OutputArray rv, const cv::Mat& mask,
                           bool half) override {
    ++calls;
    if (fail) throw std::runtime_error("engine failed");
    return ImageFusionMGPCpu::GetYUVBiasMapFast(l, r, ly, lu, lv, ry, ru, rv, mask, half);
  }
  int calls = 0;
  bool fail = false;
};

// Each lens picture is the panorama itself: the maps address every pixel's centre.
cv::Mat IdentityMap(int w, int h) {
  cv::Mat map(h, w, CV_32FC2);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) map.at<cv::Vec2f>(i, j) = {(j + 0.5f) / w, (i + 0.5f) / h};
  }
  return map;
}

// A smooth scene with some texture, and the same seen by a lens 20 levels brighter with a cast.
cv::Mat Scene(int w, int h, cv::Scalar shift = cv::Scalar::all(0)) {
  cv::Mat scene(h, w, CV_8UC3);
  cv::RNG rng(11);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const double s = std::sin(j * 2 * M_PI / w) * 20 + std::cos(i * M_PI / h) * 15;
      scene.at<cv::Vec3b>(i, j) = cv::Vec3b(cv::saturate_cast<uint8_t>(90 + s + shift[0]),
                                            cv::saturate_cast<uint8_t>(110 + s + shift[1]),
                                            cv::saturate_cast<uint8_t>(100 - s + shift[2]));
    }
  }
  cv::Mat noise(h, w, CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 6);
  return scene + noise;
}

struct Opened {
  std::shared_ptr<FisheyeImageFusion> facade = std::make_shared<FisheyeImageFusion>();
  std::shared_ptr<CountingEngine> engine = std::make_shared<CountingEngine>();

  explicit Opened(int w = 800, int h = 400) { Reinit(w, h); }

  void Reinit(int w, int h) {
    facade->Open(ImageFusion2::ALGO_MGP, eComputeType::kCpu);
    EXPECT_TRUE(facade->Init(w, h).ok());
    facade->SetPixelFormat(ePixelFormat::kBgr24);
    EXPECT_TRUE(facade->SetFish2SphereMap(IdentityMap(w, h), IdentityMap(w, h)).ok());
    engine = std::make_shared<CountingEngine>();
    EXPECT_TRUE(engine->Init(w, h).ok());
    facade->impl()->set_fusion(std::make_shared<ImageFusion2>(engine));
  }
};

TEST(FisheyeImageFusion, OpenAcceptsOnlyTheGradientFusionOnTheCpu) {
  EXPECT_TRUE(FisheyeImageFusion::IsComputeTypeSupported(eComputeType::kCpu));
  for (const auto type :
       {eComputeType::kSimd, eComputeType::kMetal, eComputeType::kOpenCl, eComputeType::kOpenGl}) {
    EXPECT_FALSE(FisheyeImageFusion::IsComputeTypeSupported(type));
  }
  FisheyeImageFusion facade;
  for (const auto algo : {ImageFusion2::ALGO_MLP, ImageFusion2::ALGO_MVC}) {
    const Status status = facade.Open(algo, eComputeType::kCpu);
    EXPECT_EQ(status.code, kInvalidParam);
    EXPECT_EQ(status.message, "ImageFusion2::Algo::ALGO_MGP != fusion_algo");
    EXPECT_EQ(facade.impl(), nullptr);
  }
  {
    support::LogCapture log;
    const Status status = facade.Open(ImageFusion2::ALGO_MGP, eComputeType::kVulkan);
    EXPECT_EQ(status.code, kUnsupported);
    EXPECT_EQ(status.message, "");
    EXPECT_EQ(log.text(), "");
  }
  ASSERT_TRUE(facade.Open(ImageFusion2::ALGO_MGP, eComputeType::kCpu).ok());
  const auto impl = facade.impl();
  EXPECT_TRUE(facade.Open(ImageFusion2::ALGO_MGP, eComputeType::kCuda).ok());
  EXPECT_EQ(facade.impl(), impl);
  EXPECT_EQ(facade.Open(ImageFusion2::ALGO_MVC, eComputeType::kCpu).code, kInvalidParam);
  EXPECT_EQ(facade.impl(), impl);
}

TEST(FisheyeImageFusion, RequestsBeforeOpenOrInitFail) {
  FisheyeImageFusion facade;
  support::LogCapture log;
  facade.SetPixelFormat(ePixelFormat::kNv12);
  EXPECT_TRUE(log.Contains("hqc: hqc::FisheyeImageFusion::SetPixelFormat: !impl_"));
  EXPECT_EQ(facade.Init(800, 400).message, "!impl_");
  EXPECT_EQ(facade.Init(800, 400).code, kUninited);
  cv::Mat a, b, c, d, e, f;
  EXPECT_EQ(facade.GetColorRatioMap(Mats{}, a, b).code, kUninited);
  EXPECT_EQ(facade.GetYUVBiasMapFast({}, a, b, c, d, e, f, false).code, kUninited);
  EXPECT_EQ(facade.GetYUVBiasMapFast({}, a, b, c, d, false).code, kUninited);
  cv::Mat mask(3, 3, CV_8UC1, cv::Scalar(9));
  facade.GetInvalidMask(mask);
  EXPECT_EQ(mask.at<uint8_t>(0, 0), 9);

  ASSERT_TRUE(facade.Open(ImageFusion2::ALGO_MGP, eComputeType::kCpu).ok());
  const Status map_status = facade.SetFish2SphereMap(IdentityMap(800, 400), IdentityMap(800, 400));
  EXPECT_EQ(map_status.code, kUninited);
  EXPECT_EQ(map_status.message, "!initialized_");
  EXPECT_EQ(facade.GetColorRatioMap(Mats{}, a, b).message, "!initialized_");
  for (const int height : {0, 24, 25}) EXPECT_EQ(facade.Init(800, height).code, kInvalidParam);
}

// The engine cannot serve a map that is not twice as wide as high: Init says so, where it used to
// succeed and leave every request to be refused.
TEST(FisheyeImageFusion, InitRefusesAMapSizeNoRequestCouldTake) {
  FisheyeImageFusion facade;
  ASSERT_TRUE(facade.Open(ImageFusion2::ALGO_MGP, eComputeType::kCpu).ok());
  facade.SetPixelFormat(ePixelFormat::kBgr24);
  const cv::Mat scene = Scene(800, 400);
  cv::Mat lm, rm;
  // Too few rows are refused before anything changes: the earlier size still serves.
  const struct {
    cv::Size size;
    const char* text;
    bool keeps_earlier;
  } cases[] = {{{800, 300}, "width != 2 * height", false},
               {{600, 400}, "width != 2 * height", false},
               {{50, 25}, "width <= 0 || height < 26", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size);
    ASSERT_TRUE(facade.Init(800, 400).ok());
    ASSERT_TRUE(facade.SetFish2SphereMap(IdentityMap(800, 400), IdentityMap(800, 400)).ok());
    support::LogCapture log;
    const Status status = facade.Init(c.size.width, c.size.height);
    EXPECT_EQ(status.code, kInvalidParam);
    EXPECT_EQ(status.message, c.text);
    EXPECT_TRUE(log.Contains(c.text)) << log.text();
    const Status request = facade.GetColorRatioMap(Mats{scene}, lm, rm);
    if (c.keeps_earlier) {
      EXPECT_TRUE(request.ok()) << request;
      EXPECT_EQ(lm.size(), cv::Size(800, 400));
    } else {
      EXPECT_EQ(request.message, "!initialized_");
    }
  }
  ASSERT_TRUE(facade.Init(800, 400).ok());
  ASSERT_TRUE(facade.SetFish2SphereMap(IdentityMap(800, 400), IdentityMap(800, 400)).ok());
  EXPECT_TRUE(facade.GetColorRatioMap(Mats{scene}, lm, rm).ok());
}

TEST(FisheyeImageFusionBase, BandOfTheMapHeight) {
  const struct {
    int height, first, rows;
  } cases[] = {{400, 192, 16}, {1000, 480, 40}, {960, 461, 38}, {1920, 922, 76}, {26, 12, 2}};
  for (const auto& c : cases) {
    FisheyeImageFusionCpu impl(ImageFusion2::ALGO_MGP);
    ASSERT_TRUE(impl.Init(2 * c.height, c.height).ok()) << c.height;
    EXPECT_EQ(impl.fusion_rect(), cv::Rect(0, c.first, 2 * c.height, c.rows)) << c.height;
    EXPECT_EQ(impl.left_region_image().size(), cv::Size(800, 16));
  }
}

TEST(FisheyeImageFusionBase, MapsAreCheckedAndMarkedAfresh) {
  FisheyeImageFusionCpu impl(ImageFusion2::ALGO_MGP);
  ASSERT_TRUE(impl.Init(800, 400).ok());
  const cv::Mat good = IdentityMap(800, 400);
  const struct {
    cv::Mat left, right;
    const char* text;
  } refusals[] = {
      {IdentityMap(700, 400), good, "left_map.cols != map_width_"},
      {IdentityMap(800, 300), good, "left_map.rows != map_height_"},
      {good, IdentityMap(800, 300), "right_map.rows != map_height_"},
      {good, IdentityMap(900, 400), "right_map.cols != map_width_"},
      {cv::Mat(400, 800, CV_32FC1, cv::Scalar(0.5)), good,
       "CV_32FC2 != left_map.type() || CV_32FC2 != right_map.type()"},
  };
  for (const auto& c : refusals) {
    const Status status = impl.SetFish2SphereMap(c.left, c.right);
    EXPECT_EQ(status.code, kInvalidParam);
    EXPECT_EQ(status.message, c.text);
  }
  cv::Mat outside = good.clone();
  outside.setTo(cv::Scalar(1.001f, 0.5f));
  ASSERT_TRUE(impl.SetFish2SphereMap(outside, good).ok());
  EXPECT_EQ(cv::countNonZero(impl.invalid_mask()), 800 * 16);
  // Marks of an earlier call do not survive; exact 0 and 1 are inside, NaN is outside.
  cv::Mat edges = good.clone();
  edges.setTo(cv::Scalar(1.0f, 0.0f));
  ASSERT_TRUE(impl.SetFish2SphereMap(edges, good).ok());
  EXPECT_EQ(cv::countNonZero(impl.invalid_mask()), 0);
  cv::Mat nan_map = good.clone();
  nan_map.setTo(cv::Scalar(NAN, 0.5f));
  ASSERT_TRUE(impl.SetFish2SphereMap(good, nan_map).ok());
  EXPECT_EQ(cv::countNonZero(impl.invalid_mask()), 800 * 16);
}

TEST(FisheyeImageFusionBase, ChangeTestCountsMovesAboveThreeLevels) {
  class Probe : public FisheyeImageFusionCpu {
   public:
    using FisheyeImageFusionCpu::FisheyeImageFusionCpu;
    cv::Mat& left() { return left_region_image_; }
  };
  Probe probe(ImageFusion2::ALGO_MGP);
  ASSERT_TRUE(probe.Init(800, 400).ok());
  probe.left().setTo(cv::Scalar::all(100));
  EXPECT_TRUE(probe.IsFusionRegionChanged());
  EXPECT_FALSE(probe.IsFusionRegionChanged());
  // 3 levels over the first 16 x 266 strip moves its mean by exactly 3.
  probe.left()(cv::Rect(0, 0, 266, 16)).setTo(cv::Scalar(103, 100, 100));
  EXPECT_FALSE(probe.IsFusionRegionChanged());
  probe.left()(cv::Rect(0, 0, 266, 16)).setTo(cv::Scalar(100, 100, 104));
  EXPECT_TRUE(probe.IsFusionRegionChanged());
}

// Before Init there are no regions and no references: every change test answers true and stores
// nothing, where it raised OpenCV's error on the empty region images.
TEST(FisheyeImageFusionBase, ChangeTestBeforeInitAnswersChanged) {
  FisheyeImageFusionCpu impl(ImageFusion2::ALGO_MGP);
  EXPECT_TRUE(impl.IsFusionRegionChanged());
  EXPECT_TRUE(impl.IsFusionRegionChanged());
  ASSERT_TRUE(impl.Init(800, 400).ok());
  EXPECT_TRUE(impl.IsFusionRegionChanged());
  EXPECT_FALSE(impl.IsFusionRegionChanged());
}

// Lens pictures 20 levels apart with a cast: applied, the maps close the step at the seam.
TEST(FisheyeImageFusion, RatioMapsEvenOutTheSeam) {
  Opened opened;
  const cv::Mat left = Scene(800, 400);
  const cv::Mat right = Scene(800, 400, cv::Scalar(20, 26, 14));
  cv::Mat lm, rm;
  ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{left}, Mats{right}, lm, rm).ok());
  ASSERT_EQ(lm.type(), CV_32FC3);
  ASSERT_EQ(lm.size(), cv::Size(800, 400));
  cv::Mat fx, fy;
  GetSphereRotateMap(0, kQuarterTurn, 0, cv::Size(800, 400), fx, fy);
  cv::Scalar before, after, left_move;
  int count = 0;
  for (int j = 100; j < 700; j += 3) {
    const int x = static_cast<int>(std::lround(fx.at<float>(200, j) - 1)) % 800;
    const int y = static_cast<int>(std::lround(fy.at<float>(200, j)));
    for (int ch = 0; ch < 3; ++ch) {
      const float l = left.at<cv::Vec3b>(y, x)[ch], r = right.at<cv::Vec3b>(y, x)[ch];
      const float lf = lm.at<cv::Vec3f>(y, x)[ch] * (l + 255) - 255;
      const float rf = rm.at<cv::Vec3f>(y, x)[ch] * (r + 255) - 255;
      before[ch] += r - l;
      after[ch] += rf - lf;
      left_move[ch] += lf - l;
    }
    ++count;
  }
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_LE(std::abs(after[ch] / count), 2.0) << ch;
    const double share = left_move[ch] / before[ch];
    EXPECT_GT(share, 0.3) << ch;
    EXPECT_LT(share, 0.7) << ch;
  }
  // Far from the seam (this direction turns into a pole) the maps leave the lenses alone.
  EXPECT_EQ(lm.at<cv::Vec3f>(200, 400), cv::Vec3f(1, 1, 1));
  EXPECT_EQ(rm.at<cv::Vec3f>(200, 400), cv::Vec3f(1, 1, 1));
}

TEST(FisheyeImageFusion, EqualLensesGiveUnitRatios) {
  Opened opened;
  const cv::Mat scene = Scene(800, 400);
  cv::Mat lm, rm;
  ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{scene}, lm, rm).ok());
  EXPECT_LE(cv::norm(lm - cv::Scalar::all(1), cv::NORM_INF), 0.005);
  EXPECT_LE(cv::norm(rm - cv::Scalar::all(1), cv::NORM_INF), 0.005);
}

TEST(FisheyeImageFusion, SteadyFramesComeFromTheCacheAndChangesRecompute) {
  Opened opened;
  const cv::Mat left = Scene(800, 400);
  const cv::Mat right = Scene(800, 400, cv::Scalar::all(20));
  cv::Mat l1, r1, l2, r2;
  ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{left}, Mats{right}, l1, r1).ok());
  ASSERT_EQ(opened.engine->calls, 1);
  ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{left}, Mats{right}, l2, r2).ok());
  EXPECT_EQ(opened.engine->calls, 1);
  EXPECT_EQ(cv::norm(l1, l2, cv::NORM_INF), 0);
  l2.setTo(cv::Scalar::all(0));  // A deep copy: the cache is not touched.
  cv::Mat l3, r3;
  ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{left}, Mats{right}, l3, r3).ok());
  EXPECT_EQ(cv::norm(l1, l3, cv::NORM_INF), 0);
  // Kept outputs that a caller wrote into are mended in place: a row, single values in the even
  // middle of the map and at its rim, and a whole output.
  const uchar* kept = l3.data;
  l3.row(200).setTo(cv::Scalar::all(3));
  l3.at<cv::Vec3f>(150, 401)[1] = 0.5f;
  l3.at<cv::Vec3f>(0, 0)[0] = -1;
  l3.at<cv::Vec3f>(399, 799)[2] = 2;
  r3.setTo(cv::Scalar::all(0));
  ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{left}, Mats{right}, l3, r3).ok());
  EXPECT_EQ(opened.engine->calls, 1);
  EXPECT_EQ(l3.data, kept);
  EXPECT_EQ(cv::norm(l1, l3, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(r1, r3, cv::NORM_INF), 0);

  // A bias request after ratio requests computes its own maps.
  cv::Mat ly, luv, ry, ruv;
  ASSERT_TRUE(opened.facade->GetYUVBiasMapFast({{left}, {right}}, ly, luv, ry, ruv, true).ok());
  EXPECT_EQ(opened.engine->calls, 2);
  EXPECT_EQ(ly.size(), cv::Size(800, 400));
  EXPECT_EQ(luv.type(), CV_16SC2);
  EXPECT_EQ(luv.size(), cv::Size(400, 200));
  // The other chroma size is another cache.
  ASSERT_TRUE(opened.facade->GetYUVBiasMapFast({{left}, {right}}, ly, luv, ry, ruv, false).ok());
  EXPECT_EQ(opened.engine->calls, 3);
  EXPECT_EQ(luv.size(), cv::Size(800, 400));

  // A brighter left lens moves the references; the ratio cache made before is stale.
  const cv::Mat brighter = left + cv::Scalar::all(5);
  ASSERT_TRUE(
      opened.facade->GetYUVBiasMapFast({{brighter}, {right}}, ly, luv, ry, ruv, false).ok());
  EXPECT_EQ(opened.engine->calls, 4);
  ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{brighter}, Mats{right}, l3, r3).ok());
  EXPECT_EQ(opened.engine->calls, 5);
}

// The change test's strip means are cv::mean's to the last bit, on regions of any width and
// alignment within a larger image.
TEST(RegionMean, IsCvMeanExactly) {
  cv::Mat image(20, 811, CV_8UC3);
  cv::RNG rng(11);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  const cv::Rect rects[] = {{0, 0, 266, 16}, {266, 0, 266, 16}, {532, 3, 266, 16}, {1, 1, 17, 5},
                            {5, 2, 16, 1},   {7, 0, 1, 20},     {0, 0, 811, 20},   {3, 4, 0, 0}};
  for (const cv::Rect& rect : rects) {
    SCOPED_TRACE(testing::Message() << rect);
    const cv::Scalar ours = RegionMean(image(rect)), theirs = cv::mean(image(rect));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(ours[c], theirs[c]) << c;
  }
  const cv::Mat grey(5, 7, CV_8UC1, cv::Scalar(9));
  EXPECT_EQ(RegionMean(grey), cv::mean(grey));
  // Sums far beyond 16 bits, of the brightest bytes.
  const cv::Mat white(40, 700, CV_8UC3, cv::Scalar::all(255));
  EXPECT_EQ(RegionMean(white), cv::mean(white));
}

// The cached maps reach the outputs as cv::Mat::copyTo takes them there, on one thread or several:
// an output of the map's size and type is written in place, whatever it held before, any other
// is made anew, and an empty map empties it.
TEST(CopyCachedMap, GivesWhatCopyToGives) {
  cv::Mat map(37, 11, CV_32FC3);
  cv::RNG(5).fill(map, cv::RNG::UNIFORM, 0.5, 2.0);
  for (const int threads : {1, 3}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    SCOPED_TRACE(testing::Message() << threads << " threads");
    cv::Mat holder(40, 20, CV_32FC3, cv::Scalar::all(9));
    cv::Mat shared(37, 11, CV_32FC3, cv::Scalar::all(4));
    struct {
      const char* output;
      cv::Mat to;
      bool in_place;
    } cases[] = {
        {"empty", cv::Mat(), false},
        {"another size", cv::Mat(3, 3, CV_32FC3), false},
        {"another type", cv::Mat(37, 11, CV_16SC3), false},
        {"a region of a larger image", holder(cv::Rect(4, 2, 11, 37)), true},
        {"the map already", map.clone(), true},
        {"the map with two rows changed", map.clone(), true},
        {"a header sharing another's data", shared, true},
        {"the map itself", map, true},
    };
    cases[5].to.row(0).setTo(cv::Scalar::all(0));
    cases[5].to.at<cv::Vec3f>(36, 10)[2] = 7;
    for (auto c : cases) {
      SCOPED_TRACE(c.output);
      const uchar* before = c.to.data;
      CopyCachedMap(map, c.to);
      ASSERT_EQ(c.to.type(), CV_32FC3);
      ASSERT_EQ(c.to.size(), map.size());
      EXPECT_EQ(cv::norm(c.to, map, cv::NORM_INF), 0);
      EXPECT_EQ(c.to.data == before, c.in_place);
    }
    EXPECT_EQ(cv::norm(holder(cv::Rect(4, 2, 11, 37)), map, cv::NORM_INF), 0);
    EXPECT_EQ(holder.at<cv::Vec3f>(1, 4), cv::Vec3f::all(9));
    EXPECT_EQ(cv::norm(shared, map, cv::NORM_INF), 0);
    cv::Mat emptied = map.clone();
    CopyCachedMap(cv::Mat(), emptied);
    EXPECT_TRUE(emptied.empty());
  }
}

// A map stored in the cache reaches an output as CopyCachedMap takes it there, on maps that are
// even in stretches as the engine's are, whatever the output held: every byte of a stretch, of the
// blocks between stretches and of a row's tail is checked.
TEST(CachedMap, CopiesAsCopyCachedMap) {
  const auto evened = [](int rows, int cols, int type) {
    cv::Mat map(rows, cols, type);
    cv::RNG(7).fill(map, cv::RNG::UNIFORM, 0, 100);
    // The middle half of every row even but for a pixel here and there, an even last row.
    map.colRange(cols / 4, cols * 3 / 4).reshape(1).setTo(1);
    map.ptr(rows / 4)[map.elemSize() * cols / 2] ^= 1;
    map.ptr(rows / 2)[map.elemSize() * (cols * 3 / 4 - 1)] ^= 1;
    map.row(rows - 1).reshape(1).setTo(3);
    return map;
  };
  const struct {
    const char* map;
    cv::Mat value;
  } maps[] = {
      {"ratio-like, 12-byte pixels", evened(40, 83, CV_32FC3)},
      {"bias-like, 2-byte samples", evened(40, 811, CV_16SC1)},
      {"single bytes, rows of a block and less", evened(20, 95, CV_8UC1)},
      {"five-byte pixels", evened(20, 241, CV_8UC(5))},
      {"all even", cv::Mat(16, 64, CV_32FC3, cv::Scalar::all(1))},
  };
  for (const auto& [threads, wide] : {std::pair{1, true}, {3, true}, {1, false}}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    fusion_internal::EnableWideMend(wide);
    for (const auto& m : maps) {
      SCOPED_TRACE(testing::Message()
                   << m.map << ", " << threads << " threads" << (wide ? "" : ", baseline form"));
      CachedMap cache;
      cache.Store(m.value);
      ASSERT_EQ(cv::norm(cache.map(), m.value, cv::NORM_INF), 0);
      const size_t row_bytes = m.value.cols * m.value.elemSize();
      cv::Mat changed_everywhere = m.value.clone();
      // One byte in each row-sized stride of every row: in stretches, between them, in the tail.
      for (int r = 0; r < m.value.rows; ++r) {
        for (size_t b = r % 7; b < row_bytes; b += 37) changed_everywhere.ptr(r)[b] ^= 0x40;
      }
      cv::Mat last_byte = m.value.clone();
      last_byte.ptr(m.value.rows - 1)[row_bytes - 1] ^= 1;
      cv::Mat holder(m.value.rows + 2, m.value.cols + 3, m.value.type()),
          ones(m.value.size(), m.value.type());
      holder.reshape(1).setTo(9);
      ones.reshape(1).setTo(1);
      const cv::Rect inner(1, 2, m.value.cols, m.value.rows);
      cv::Mat framed = holder.clone();
      m.value.copyTo(framed(inner));
      const cv::Mat outputs[] = {
          m.value.clone(), changed_everywhere,           last_byte, ones, holder(inner),
          cv::Mat(),       cv::Mat(3, 3, m.value.type())};
      for (size_t k = 0; k < std::size(outputs); ++k) {
        SCOPED_TRACE(k);
        cv::Mat ours = outputs[k].clone(), theirs = outputs[k].clone();
        if (k == 4) ours = outputs[k];  // In place within the larger image.
        const uchar* before = ours.data;
        cache.CopyTo(ours);
        CopyCachedMap(m.value, theirs);
        ASSERT_EQ(ours.size(), theirs.size());
        ASSERT_EQ(ours.type(), theirs.type());
        for (int r = 0; r < ours.rows; ++r) {
          ASSERT_EQ(std::memcmp(ours.ptr(r), theirs.ptr(r), row_bytes), 0) << "row " << r;
        }
        EXPECT_EQ(ours.data == before, !outputs[k].empty() && outputs[k].size() == m.value.size());
      }
      // Around the output the larger image is as it was.
      EXPECT_EQ(cv::norm(holder.reshape(1), framed.reshape(1), cv::NORM_INF), 0);
      // A single byte off in each row, at one place after another closer than a vector's width: a
      // comparison that skips any one of its vectors leaves one of them as it was.
      for (size_t b = 0; b < row_bytes; b += 11) {
        cv::Mat ours = m.value.clone();
        for (int r = 0; r < ours.rows; ++r) ours.ptr(r)[b] ^= 0x10;
        cache.CopyTo(ours);
        for (int r = 0; r < ours.rows; ++r) {
          ASSERT_EQ(std::memcmp(ours.ptr(r), m.value.ptr(r), row_bytes), 0)
              << "byte " << b << " of row " << r;
        }
      }
    }
  }
  fusion_internal::EnableWideMend(fusion_internal::HasWideMend());
  CachedMap cache;
  cache.Store(maps[0].value);
  cache.Store(cv::Mat());
  cv::Mat emptied = maps[0].value.clone();
  cache.CopyTo(emptied);
  EXPECT_TRUE(emptied.empty());
}

TEST(FisheyeImageFusion, AFailingEngineLeavesOutputsCachesAndReferences) {
  Opened opened;
  const cv::Mat left = Scene(800, 400);
  const cv::Mat right = Scene(800, 400, cv::Scalar::all(20));
  opened.engine->fail = true;
  cv::Mat lm(2, 2, CV_32FC3, cv::Scalar::all(7)), rm = lm.clone();
  const Status status = opened.facade->GetColorRatioMap(Mats{left}, Mats{right}, lm, rm);
  EXPECT_EQ(status.code, kException);
  EXPECT_EQ(lm.size(), cv::Size(2, 2));
  // The next request has no references to lean on and computes.
  opened.engine->fail = false;
  ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{left}, Mats{right}, lm, rm).ok());
  EXPECT_EQ(opened.engine->calls, 2);
  EXPECT_EQ(lm.size(), cv::Size(800, 400));
}

TEST(FisheyeImageFusion, ANewInitServesMapsOfTheNewSize) {
  Opened opened;
  const cv::Mat scene = Scene(800, 400);
  cv::Mat lm, rm;
  ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{scene}, lm, rm).ok());
  for (const cv::Size size : {cv::Size(600, 300), cv::Size(1600, 800)}) {
    SCOPED_TRACE(size.width);
    opened.Reinit(size.width, size.height);
    cv::Mat same_scene;
    cv::resize(scene, same_scene, size);
    ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{same_scene}, lm, rm).ok());
    EXPECT_EQ(opened.engine->calls, 1);
    EXPECT_EQ(lm.size(), size);
  }
}

TEST(FisheyeImageFusion, BlackFramesAndFormatsGiveMapsOrFailures) {
  Opened opened;
  const cv::Mat black = cv::Mat::zeros(400, 800, CV_8UC3);
  cv::Mat lm, rm;
  ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{black}, Mats{black}, lm, rm).ok());
  EXPECT_LE(cv::norm(lm - cv::Scalar::all(1), cv::NORM_INF), 1e-6);
  opened.facade->SetPixelFormat(ePixelFormat::kNv21);
  support::LogCapture log;
  const Status status = opened.facade->GetColorRatioMap(Mats{black}, lm, rm);
  EXPECT_EQ(status.code, kInvalidParam);
  EXPECT_EQ(status.message, "PixelFormat was not set or incorrect");
  opened.facade->SetPixelFormat(ePixelFormat::kNv12);
  cv::Mat y(400, 800, CV_8UC1, cv::Scalar(100)), uv(199, 400, CV_8UC2, cv::Scalar(128, 128));
  EXPECT_EQ(opened.facade->GetColorRatioMap(Mats{y, uv}, lm, rm).message,
            "src[0].rows != 2 * src[1].rows");
  cv::Mat a, b, c, d, e, f;
  EXPECT_EQ(
      opened.facade->GetYUVBiasMapFast({{black}, {black}, {black}}, a, b, c, d, e, f, false).code,
      kInvalidParam);
}

// The remap keeps where region pixels sample from while the band maps stay as they are; a new
// pair of maps of the same size, and a new Init of the same size, both rewrite the band maps in
// place, and the next request must sample through what they hold then.
TEST(FisheyeImageFusion, RegionsFollowBandMapsRewrittenInPlace) {
  Opened opened;
  const auto& impl = *opened.facade->impl();
  const cv::Mat left = Scene(800, 400), right = Scene(800, 400, cv::Scalar(20, 5, -10));
  cv::Mat lm, rm;
  // The region images a request must leave: the plain remap of each lens through its band map,
  // over what the regions held before.
  const auto expect_regions = [&](const char* step) {
    SCOPED_TRACE(step);
    cv::Mat expected[2] = {impl.left_region_image().clone(), impl.right_region_image().clone()};
    const cv::Mat* maps[2] = {&impl.left_fusion_map(), &impl.right_fusion_map()};
    const cv::Mat* pictures[2] = {&left, &right};
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(
          InterpRemapToBGRPacked(ePixelFormat::kBgr24, 1, 0, {*pictures[k]}, *maps[k], expected[k])
              .ok());
    }
    ASSERT_TRUE(opened.facade->GetColorRatioMap(Mats{left}, Mats{right}, lm, rm).ok());
    EXPECT_EQ(cv::norm(impl.left_region_image(), expected[0], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(impl.right_region_image(), expected[1], cv::NORM_INF), 0);
  };
  expect_regions("identity maps");
  const uchar* band_data = impl.left_fusion_map().data;

  // Each lens mirrored, and its right quarter out of sight.
  cv::Mat mirrored = IdentityMap(800, 400);
  for (int i = 0; i < mirrored.rows; ++i) {
    for (int j = 0; j < mirrored.cols; ++j) {
      cv::Vec2f& uv = mirrored.at<cv::Vec2f>(i, j);
      uv = j >= 600 ? cv::Vec2f(-1, -1) : cv::Vec2f(1 - uv[0], uv[1]);
    }
  }
  ASSERT_TRUE(opened.facade->SetFish2SphereMap(mirrored, mirrored).ok());
  ASSERT_EQ(impl.left_fusion_map().data, band_data);
  expect_regions("mirrored maps");

  // A new Init zeroes the band maps, so no pixel is sampled until maps are set again.
  ASSERT_TRUE(opened.facade->Init(800, 400).ok());
  ASSERT_EQ(impl.left_fusion_map().data, band_data);
  expect_regions("after a new Init");
  EXPECT_EQ(cv::countNonZero(impl.left_region_image().reshape(1)), 0);
}

TEST(FisheyeImageFusion, RegionImagesAfterInit) {
  FisheyeImageFusion facade;
  ASSERT_TRUE(facade.Open(ImageFusion2::ALGO_MGP, eComputeType::kCpu).ok());
  ASSERT_TRUE(facade.Init(800, 400).ok());
  cv::Mat left, right, mask;
  facade.GetFusionRegionImages(left, right);
  EXPECT_EQ(left.size(), cv::Size(800, 16));
  EXPECT_EQ(right.type(), CV_8UC3);
  facade.GetInvalidMask(mask);
  EXPECT_EQ(mask.size(), cv::Size(800, 16));
  // Pixels that no map sample reaches start black, not with whatever memory held.
  EXPECT_EQ(cv::countNonZero(left.reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(right.reshape(1)), 0);
}

TEST(FisheyeImageFusion, CpuBiasRequestsRefuseACudaFacade) {
  FisheyeImageFusion facade;
  ASSERT_TRUE(facade.Open(ImageFusion2::ALGO_MGP, eComputeType::kCuda).ok());
  cv::Mat a, b, c, d, e, f;
  const Status six = facade.GetYUVBiasMapFast({}, a, b, c, d, e, f, false);
  EXPECT_EQ(six.code, kUnsupported);
  EXPECT_EQ(six.message, "eComputeType::CPU != compute_type_");
  EXPECT_EQ(facade.GetYUVBiasMapFast({}, a, b, c, d, true).code, kUnsupported);
}

}  // namespace
}  // namespace hqc
