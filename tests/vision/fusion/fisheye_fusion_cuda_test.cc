/*
 * Checks the CUDA path of the fisheye fusion against three references: the CPU path on the same
 * noise, hand-worked pixels, and the colour matrices computed afresh in integers. Pictures are
 * built on the host as NV12 planes, uploaded to device buffers and passed either through the
 * facade or straight to the remap kernel. Ratio and bias maps come back as host matrices, while
 * the remapped BGR regions are read back after a request has filled them. A facade has to be
 * opened and initialised before it takes maps, and the maps and pixel format have to be set before
 * a request can sample a picture.
 */
#include "vision/fusion/fisheye_fusion_cuda.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/cuda.h"
#include "support/log_capture.h"
#include "vision/fusion/fisheye_fusion.h"
#include "vision/fusion/fisheye_remap_kernel.h"

namespace hqc {
namespace {

using Planes = FisheyeImageFusion::DevicePlanes;

// The element size in bytes becomes the pixel size of the buffer, so one helper serves luma (1
// byte), chroma (2), BGR (3) and float2 maps (8). The checks are EXPECT because ASSERT needs a
// function returning void; a failed upload is reported and the caller goes on.
std::shared_ptr<cud::CudBuffer2D> Device(const cv::Mat& plane) {
  auto buffer = std::make_shared<cud::CudBuffer2D>();
  EXPECT_TRUE(buffer->Create(plane.cols, plane.rows, static_cast<int>(plane.elemSize())).ok());
  EXPECT_TRUE(buffer->Upload(plane).ok());
  return buffer;
}

// Entries are normalised positions of pixel centres. The half pixel keeps them strictly between 0
// and 1, and away from pixel borders where float rounding could pick the neighbour: at width 800,
// column 0 holds 0.000625 and column 799 holds 0.999375.
cv::Mat IdentityMap(int w, int h) {
  cv::Mat map(h, w, CV_32FC2);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) map.at<cv::Vec2f>(i, j) = {(j + 0.5f) / w, (i + 0.5f) / h};
  }
  return map;
}

// A smooth NV12 picture of the whole panorama, on the host.
struct Nv12 {
  // The extra brightness goes into luma alone. Luma spans 50 to 150, or 70 to 170 with 20 added,
  // so nothing saturates and the gap between two such pictures stays the same across the frame.
  // Width and height must be even for the chroma plane to match.
  Nv12(int w, int h, int brighter = 0) : y(h, w, CV_8UC1), uv(h / 2, w / 2, CV_8UC2) {
    for (int i = 0; i < h; ++i) {
      for (int j = 0; j < w; ++j) {
        y.at<uint8_t>(i, j) = cv::saturate_cast<uint8_t>(
            100 + brighter + 30 * std::sin(j * 2 * M_PI / w) + 20 * std::cos(i * M_PI / h));
      }
    }
    for (int i = 0; i < h / 2; ++i) {
      for (int j = 0; j < w / 2; ++j) {
        uv.at<cv::Vec2b>(i, j) = {static_cast<uint8_t>(120 + j % 16),
                                  static_cast<uint8_t>(136 - i % 8)};
      }
    }
  }
  // Uploads new buffers on each call, so two requests for the same picture share pixel values but
  // not device memory.
  Planes OnDevice() const { return {Device(y), Device(uv)}; }
  std::vector<cv::Mat> OnHost() const { return {y, uv}; }
  cv::Mat y, uv;
};

// The order matters: maps are refused before Init, and their size has to equal the one given to
// Init. A test that wants other maps sets them again afterwards.
std::shared_ptr<FisheyeImageFusion> Open(eComputeType type, int w = 800, int h = 400) {
  auto facade = std::make_shared<FisheyeImageFusion>();
  EXPECT_TRUE(facade->Open(ImageFusion2::ALGO_MGP, type).ok());
  EXPECT_TRUE(facade->Init(w, h).ok());
  facade->SetPixelFormat(ePixelFormat::kNv12);
  EXPECT_TRUE(facade->SetFish2SphereMap(IdentityMap(w, h), IdentityMap(w, h)).ok());
  return facade;
}

// Seeded noise in both planes, the chroma independent of the luma: a sample read a pixel off, or
// chroma read at the luma's scale, lands on an unrelated value.
struct NoisyNv12 {
  NoisyNv12(int w, int h, uint64_t seed) : y(h, w, CV_8UC1), uv(h / 2, w / 2, CV_8UC2) {
    cv::RNG random(seed);
    // The upper bound of a uniform integer fill is exclusive, which gives luma 16 to 235 and
    // chroma 16 to 240, the limited range of the format.
    random.fill(y, cv::RNG::UNIFORM, 16, 236);
    random.fill(uv, cv::RNG::UNIFORM, 16, 241);
  }
  Planes OnDevice() const { return {Device(y), Device(uv)}; }
  std::vector<cv::Mat> OnHost() const { return {y, uv}; }
  cv::Mat y, uv;
};

// A map that bends and squeezes the picture, inside (0, 1) everywhere, with neighbouring band
// entries several picture pixels apart.
cv::Mat WarpedMap(int w, int h, double phase) {
  // Horizontal positions stay within 0.08 to 0.92 and vertical ones within 0.1 to 0.9, so no
  // clamping or invalid entry takes part. The phase shifts only the horizontal position, which is
  // enough to give the two lenses different maps.
  cv::Mat map(h, w, CV_32FC2);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const double x = 2 * M_PI * j / w, y = M_PI * i / h;
      map.at<cv::Vec2f>(i, j) = {static_cast<float>(0.5 + 0.42 * std::sin(3 * x + 2 * y + phase)),
                                 static_cast<float>(0.5 + 0.4 * std::cos(2 * x - 3 * y))};
    }
  }
  return map;
}

TEST(FisheyeImageFusionCuda, RegionImagesAgreeWithTheCpuRemap) {
  support::UseCudaDevice();
  const NoisyNv12 left(640, 480, 1), right(640, 480, 2);
  for (const int range : {0, 1, 2}) {
    for (const int encode : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << range << " " << encode);
      auto gpu = Open(eComputeType::kCuda);
      auto cpu = Open(eComputeType::kCpu);
      for (const auto& facade : {gpu, cpu}) {
        facade->SetColorRange(range);
        facade->SetYuvEncode(encode);
        // Replaces the identity maps that Open installed. The phases 0 and 1 differ so that a lens
        // reading the other one's map would show up in its region.
        ASSERT_TRUE(facade->SetFish2SphereMap(WarpedMap(800, 400, 0), WarpedMap(800, 400, 1)).ok());
      }
      cv::Mat lm, rm;
      // The ratio maps are not compared here. The requests are made because they remap the
      // pictures into the region images read below.
      ASSERT_TRUE(gpu->GetColorRatioMap(left.OnDevice(), right.OnDevice(), lm, rm).ok());
      ASSERT_TRUE(cpu->GetColorRatioMap(left.OnHost(), right.OnHost(), lm, rm).ok());
      cv::Mat gl, gr, cl, cr;
      gpu->GetFusionRegionImages(gl, gr);
      cpu->GetFusionRegionImages(cl, cr);
      for (const auto& [ours, theirs] : {std::pair{gl, cl}, {gr, cr}}) {
        cv::Mat difference;
        cv::absdiff(ours, theirs, difference);
        // The CPU truncates luma and rounds chroma product by product where the kernel rounds
        // each sample once: a few levels apart at most, under one on average. A map or plane read
        // a pixel off moves the noise by tens of levels.
        EXPECT_LE(cv::norm(difference, cv::NORM_INF), 6);
        // The mean is taken over one channel after reshape, so blue, green and red samples count
        // alike in a single average.
        EXPECT_LE(cv::mean(difference.reshape(1))[0], 1);
      }
    }
  }
}

// The kernel over a grid of 3 x 2 pixels, each reading one entry of a 3 x 2 map, in a 1920 x 1080
// picture that is black in limited range except at the pixels that the entries should reach.
TEST(FisheyeImageFusionCuda, RemapKernelReadsTheEdgesOfMapsAndPlanes) {
  support::UseCudaDevice();
  using fusion::RemapPlanes;
  const cv::Vec3b white(255, 255, 255), red(130, 27, 255);
  // Each case pairs a map entry with the luma and chroma pixels it has to reach. Positions scale
  // by each plane's own size: 0.25 across is luma column 480 of 1920 and chroma column 240 of 960.
  // An entry of 1 would give column 1920, so it has to be held at 1919.
  const struct {
    const char* what;
    cv::Vec2f at;
    cv::Point luma, chroma;
    uint8_t y;
    cv::Vec2b uv;
    cv::Vec3b bgr;
  } cases[] = {
      {"the last column and row", {1, 1}, {1919, 1079}, {959, 539}, 235, {128, 128}, white},
      {"column 0, clamped", {-0.2f, 0.5f}, {0, 540}, {0, 270}, 128, {128, 255}, red},
      {"chroma at its own half width", {0.5f, 0.5f}, {960, 540}, {480, 270}, 128, {128, 255}, red},
      {"the last column of row 0", {1, 0}, {1919, 0}, {959, 0}, 235, {128, 128}, white},
      {"column 0 of the last row", {0, 1}, {0, 1079}, {0, 539}, 128, {128, 255}, red},
      {"a quarter across, three quarters down",
       {0.25f, 0.75f},
       {480, 810},
       {240, 405},
       235,
       {128, 128},
       white},
  };
  // Luma 16 with neutral chroma converts to black, so a read that misses its marked pixel in
  // either plane gives a colour other than the expected one.
  cv::Mat y(1080, 1920, CV_8UC1, cv::Scalar(16)), uv(540, 960, CV_8UC2, cv::Scalar(128, 128));
  cv::Mat left_map(2, 3, CV_32FC2), right_map(2, 3, CV_32FC2);
  for (int i = 0; i < 6; ++i) {
    y.at<uint8_t>(cases[i].luma) = cases[i].y;
    uv.at<cv::Vec2b>(cases[i].chroma) = cases[i].uv;
    left_map.at<cv::Vec2f>(i / 3, i % 3) = cases[i].at;
    // Columns run in reverse here: case 0 sits at column 0 for the left lens and column 2 for the
    // right. Swapped maps would therefore exchange white and red results.
    right_map.at<cv::Vec2f>(i / 3, 2 - i % 3) = cases[i].at;  // The right lens reads its own map.
  }
  const auto luma = Device(y), chroma = Device(uv), left = Device(left_map),
             right = Device(right_map);
  // Outputs larger than the grid: what lies beyond it keeps its 7s.
  const cv::Mat sevens(3, 5, CV_8UC3, cv::Scalar::all(7));
  const auto left_out = Device(sevens), right_out = Device(sevens);
  const RemapPlanes planes{luma->GetDev<unsigned char>(), chroma->GetDev<uchar2>()};
  // One block of 8 x 4 threads covers a grid of 3 x 2, so most threads fall outside and must write
  // nothing. A single pitch describes both outputs, which is why the two buffers are created with
  // the same dimensions.
  fusion::LaunchFish2PanoRemap(
      dim3(1, 1), dim3(8, 4), planes, planes, left->GetDev<float2>(), right->GetDev<float2>(),
      static_cast<uchar3*>(left_out->data()), static_cast<uchar3*>(right_out->data()),
      static_cast<int>(left_out->pitch()), 3, 2, fusion::RemapColourFor(1, 0));
  // A launch returns before the kernel has finished. Waiting first makes the outputs complete for
  // the download and lets errors raised while the kernel ran surface here.
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  cv::Mat ours[2] = {sevens.clone(), sevens.clone()};
  ASSERT_TRUE(left_out->Download(ours[0]).ok());
  ASSERT_TRUE(right_out->Download(ours[1]).ok());
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(ours[0].at<cv::Vec3b>(i / 3, i % 3), cases[i].bgr);
    EXPECT_EQ(ours[1].at<cv::Vec3b>(i / 3, 2 - i % 3), cases[i].bgr);
  }
  for (const cv::Mat& out : ours) {
    // Columns 3 and 4 and row 2 lie outside the grid but inside the buffers, so a missing bounds
    // check would overwrite their 7s.
    EXPECT_EQ(cv::norm(out.colRange(3, 5), sevens.colRange(3, 5), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(out.row(2), sevens.row(2), cv::NORM_INF), 0);
  }
}

TEST(FisheyeImageFusionCuda, ConvertsWithTheFixedPointConstants) {
  support::UseCudaDevice();
  // Expected colours are in blue, green, red order. In the last case, full range with encoding 1,
  // blue is 100 + 72 * 1.8556, about 234, while red is 100 - 78 * 1.5748, which is negative and
  // clamps to 0.
  const struct {
    int range, encode, y, u, v;
    cv::Vec3b bgr;
  } cases[] = {{1, 0, 16, 128, 128, {0, 0, 0}},
               {1, 0, 235, 128, 128, {255, 255, 255}},
               {1, 0, 128, 128, 255, {130, 27, 255}},
               {0, 0, 128, 128, 128, {128, 128, 128}},
               {0, 1, 100, 200, 50, {234, 123, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << " " << c.u << " " << c.v);
    auto facade = Open(eComputeType::kCuda);
    facade->SetColorRange(c.range);
    facade->SetYuvEncode(c.encode);
    // Flat planes make the result independent of where the map samples, so only the colour
    // conversion is under test.
    const cv::Mat y(64, 64, CV_8UC1, cv::Scalar(c.y)), uv(32, 32, CV_8UC2, cv::Scalar(c.u, c.v));
    cv::Mat lm, rm, left, right;
    // The overload with one picture uses it for both lenses, so both regions have to show the same
    // colour.
    ASSERT_TRUE(facade->GetColorRatioMap(Planes{Device(y), Device(uv)}, lm, rm).ok());
    facade->GetFusionRegionImages(left, right);
    EXPECT_EQ(left.at<cv::Vec3b>(7, 400), c.bgr);
    EXPECT_EQ(right.at<cv::Vec3b>(15, 799), c.bgr);
  }
}

// Every coefficient of the four sets, from the standards' luma weights: the Y'CbCr to R'G'B'
// matrix in units of 1/16384, chroma scaled by 255/224 and luma by 255/219 in limited range. Every
// pair of U and V, each beside its own luma, so that a coefficient one unit off moves some result.
TEST(FisheyeImageFusionCuda, EachColourSetIsTheStandardsMatrixInFixedPoint) {
  support::UseCudaDevice();
  constexpr int kLevels = 256;
  // Output pixel (v, u) reads map entry (v, u), chroma pixel (v, u) and luma pixel (2v, 2u).
  cv::Mat y(2 * kLevels, 2 * kLevels, CV_8UC1), uv(kLevels, kLevels, CV_8UC2);
  cv::Mat map(kLevels, kLevels, CV_32FC2);
  // Luma changes from one chroma pair to the next, so the luma scale is exercised together with
  // the chroma terms instead of at one fixed level.
  const auto luma_at = [](int v, int u) { return (v * 7 + u * 13) % 256; };
  for (int v = 0; v < kLevels; ++v) {
    for (int u = 0; u < kLevels; ++u) {
      y(cv::Rect(2 * u, 2 * v, 2, 2)).setTo(luma_at(v, u));
      uv.at<cv::Vec2b>(v, u) = {static_cast<uint8_t>(u), static_cast<uint8_t>(v)};
      // Dividing by 256 is exact in float, and scaling back by 256 or 512 gives exactly u or 2u.
      // No sample can slip to a neighbour through rounding.
      map.at<cv::Vec2f>(v, u) = {static_cast<float>(u) / kLevels, static_cast<float>(v) / kLevels};
    }
  }
  const auto luma = Device(y), chroma = Device(uv), table = Device(map);
  const fusion::RemapPlanes planes{luma->GetDev<unsigned char>(), chroma->GetDev<uchar2>()};
  const cv::Mat zeros(kLevels, kLevels, CV_8UC3, cv::Scalar::all(0));
  const struct {
    int encode;
    double kr, kb;
  } standards[] = {{0, 0.299, 0.114}, {1, 0.2126, 0.0722}};
  for (const auto& standard : standards) {
    for (const int range : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "encoding " << standard.encode << ", range " << range);
      const double kg = 1 - standard.kr - standard.kb;
      const double chroma_scale = range == 1 ? 255.0 / 224 : 1;
      const auto fixed = [](double value) { return static_cast<int>(std::lround(value * 16384)); };
      // For encoding 0 in limited range this is 1.402 * 255 / 224 * 16384, which rounds to 26149.
      const int v_to_r = fixed(2 * (1 - standard.kr) * chroma_scale);
      const int u_to_b = fixed(2 * (1 - standard.kb) * chroma_scale);
      // Green follows from solving the luma equation Y = kr R + kg G + kb B for G, hence the
      // division by kg and the negative sign.
      const int v_to_g = fixed(-2 * (1 - standard.kr) * standard.kr / kg * chroma_scale);
      const int u_to_g = fixed(-2 * (1 - standard.kb) * standard.kb / kg * chroma_scale);
      const int luma_scale = fixed(range == 1 ? 255.0 / 219 : 1);
      const int luma_offset = range == 1 ? 16 : 0;

      const auto left_out = Device(zeros), right_out = Device(zeros);
      // Blocks of 32 x 8 in a grid of 8 x 32 cover the 256 x 256 output exactly.
      fusion::LaunchFish2PanoRemap(
          dim3(kLevels / 32, kLevels / 8), dim3(32, 8), planes, planes, table->GetDev<float2>(),
          table->GetDev<float2>(), static_cast<uchar3*>(left_out->data()),
          static_cast<uchar3*>(right_out->data()), static_cast<int>(left_out->pitch()), kLevels,
          kLevels, fusion::RemapColourFor(range, standard.encode));
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      ASSERT_EQ(cudaGetLastError(), cudaSuccess);
      cv::Mat ours = zeros.clone();
      ASSERT_TRUE(right_out->Download(ours).ok());
      cv::Mat expected(zeros.size(), CV_8UC3);
      for (int v = 0; v < kLevels; ++v) {
        for (int u = 0; u < kLevels; ++u) {
          // Adding 8192, half of 1 << 14, makes the shift round to nearest. For limited range luma
          // 235 the scale is 19077, so 219 * 19077 + 8192 shifts down to 255. The chroma terms are
          // added before the shift, so each channel is rounded only once, and then clamped to a
          // byte.
          const int c = (luma_at(v, u) - luma_offset) * luma_scale + 8192;
          expected.at<cv::Vec3b>(v, u) = {
              cv::saturate_cast<uint8_t>((c + (u - 128) * u_to_b) >> 14),
              cv::saturate_cast<uint8_t>((c + (u - 128) * u_to_g + (v - 128) * v_to_g) >> 14),
              cv::saturate_cast<uint8_t>((c + (v - 128) * v_to_r) >> 14)};
        }
      }
      cv::Mat difference;
      cv::absdiff(ours, expected, difference);
      // Equality is exact because both sides are integer arithmetic. countNonZero takes a single
      // channel, hence the reshape.
      EXPECT_EQ(cv::countNonZero(difference.reshape(1)), 0);
    }
  }
}

TEST(FisheyeImageFusionCuda, RefusesWhatItCannotRemap) {
  support::UseCudaDevice();
  const Nv12 picture(64, 32);
  const Planes good = picture.OnDevice();
  FisheyeImageFusionCuda fusion(ImageFusion2::ALGO_MGP);
  cv::Mat lm, rm;
  EXPECT_EQ(fusion.GetColorRatioMap(good, lm, rm).message, "!initialized_");
  ASSERT_TRUE(fusion.Init(800, 400).ok());
  EXPECT_EQ(fusion.GetColorRatioMap(good, lm, rm).message, "ePixelFormat::NV12 != pixel_format_");
  // Set directly on the implementation, since this test works without the facade.
  fusion.pixel_format_ = ePixelFormat::kNv12;
  const Planes one = {good[0]};
  const Planes no_right_chroma = {good[0], nullptr};
  const Planes no_left_luma = {nullptr, good[1]};
  // This buffer exists but was never created on the device, so it passes the null test and has to
  // be caught by a later one.
  const Planes empty = {std::make_shared<cud::CudBuffer2D>(), good[1]};
  // The cases also fix the order of the checks: the number of planes comes first, then null planes
  // with the right lens ahead of the left, then planes without pixels.
  const struct {
    Planes left, right;
    const char* message;
  } cases[] = {{one, one, "Only support nv12"},
               {one, good, "Only support nv12"},
               {no_left_luma, no_right_chroma, "right 1 nullptr"},
               {no_left_luma, good, "left 0 nullptr"},
               {empty, good, "plane without device pixels"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Status status = fusion.GetColorRatioMap(c.left, c.right, lm, rm);
    EXPECT_EQ(status.code, kInvalidParam);
    EXPECT_EQ(status.message, c.message);
  }
  cv::Mat a, b, c, d;
  // A bias request takes one or two pictures; none and three are both refused, the latter with an
  // empty message.
  EXPECT_EQ(fusion.GetNV12BiasMapFast({}, a, b, c, d, false).code, kInvalidParam);
  EXPECT_EQ(fusion.GetNV12BiasMapFast({good, good, good}, a, b, c, d, false).message, "");
}

TEST(FisheyeImageFusionCuda, ANewInitStartsFromZeroedDeviceMaps) {
  support::UseCudaDevice();
  auto facade = Open(eComputeType::kCuda);
  const Nv12 picture(800, 400);
  cv::Mat lm, rm, left, right;
  ASSERT_TRUE(facade->GetColorRatioMap(picture.OnDevice(), lm, rm).ok());
  // Without a new map every region pixel samples position (0, 0), not the previous maps.
  ASSERT_TRUE(facade->Init(800, 400).ok());
  // Init keeps the pixel format, so this request succeeds without setting it again.
  ASSERT_TRUE(facade->GetColorRatioMap(picture.OnDevice(), lm, rm).ok());
  facade->GetFusionRegionImages(left, right);
  for (const cv::Mat& region : {left, right}) {
    // The region is compared with a flat image of its own first pixel. The picture varies along
    // its width, so maps left over from before Init would make the region uneven.
    const cv::Mat corner(region.size(), CV_8UC3, cv::Scalar(region.at<cv::Vec3b>(0, 0)));
    EXPECT_EQ(cv::norm(region, corner, cv::NORM_INF), 0);
  }
}

TEST(FisheyeImageFusionCuda, CachesAndBiasMapsThroughTheFacade) {
  support::UseCudaDevice();
  auto facade = Open(eComputeType::kCuda);
  const Nv12 left(800, 400), right(800, 400, 20);
  cv::Mat l1, r1, l2, r2;
  ASSERT_TRUE(facade->GetColorRatioMap(left.OnDevice(), right.OnDevice(), l1, r1).ok());
  // The same pixels arrive in newly uploaded buffers, and the result has to be identical to the
  // first one.
  ASSERT_TRUE(facade->GetColorRatioMap(left.OnDevice(), right.OnDevice(), l2, r2).ok());
  EXPECT_EQ(cv::norm(l1, l2, cv::NORM_INF), 0);
  // Rules out maps that are merely all ones. A ratio acts on level + 255, so raising level 100 by
  // 10 takes 365 / 355, about 1.028.
  EXPECT_GT(cv::norm(l1 - cv::Scalar::all(1), cv::NORM_INF), 0.01);
  cv::Mat ly, luv, ry, ruv;
  ASSERT_TRUE(
      facade->GetNV12BiasMapFast({left.OnDevice(), right.OnDevice()}, ly, luv, ry, ruv, true).ok());
  // The final true asks for chroma bias at half size: luma bias covers the full 800 x 400 map and
  // the signed 16-bit pairs cover 400 x 200.
  EXPECT_EQ(ly.size(), cv::Size(800, 400));
  EXPECT_EQ(luv.type(), CV_16SC2);
  EXPECT_EQ(luv.size(), cv::Size(400, 200));
  double lmax;
  cv::minMaxLoc(ly, nullptr, &lmax);
  // The left lens is 20 luma levels darker, so somewhere its bias has to lift it by a clear part
  // of that gap.
  EXPECT_GE(lmax, 5);
  // Naming the vector type selects the overload for host pictures, which a CUDA facade refuses;
  // the CPU facade below refuses device planes in the same way.
  const Status wrong = facade->GetColorRatioMap(std::vector<cv::Mat>{left.y, left.uv}, l1, r1);
  EXPECT_EQ(wrong.code, kUnsupported);
  EXPECT_EQ(wrong.message, "eComputeType::CPU != compute_type_");
  auto cpu = Open(eComputeType::kCpu);
  EXPECT_EQ(cpu->GetColorRatioMap(left.OnDevice(), l1, r1).message,
            "eComputeType::CUDA != compute_type_");
}

}  // namespace
}  // namespace hqc
