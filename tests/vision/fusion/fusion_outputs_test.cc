// The maps of every engine and of the CPU fisheye fusion on one fixed pair of panoramas, held to
// the values they had when these tests were written: a change of arithmetic or of the order of the
// shared steps shows here even where the maps still look plausible.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/cuda.h"
#include "support/digest.h"
#include "vision/fusion/fisheye_fusion.h"
#include "vision/fusion/membrane_engine.h"
#include "vision/fusion/mgp_engine.h"
#include "vision/fusion/poisson_engine.h"

namespace hqc {
namespace {

// A textured panorama; `shift` brightens it and casts it, as a second lens would.
cv::Mat Panorama(int w, int h, cv::Scalar shift) {
  cv::Mat pano(h, w, CV_8UC3);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const double s = std::sin(j * 2 * M_PI / w) * 30 + std::cos(i * 3 * M_PI / h) * 20;
      pano.at<cv::Vec3b>(i, j) = cv::Vec3b(cv::saturate_cast<uint8_t>(80 + s + shift[0]),
                                           cv::saturate_cast<uint8_t>(120 - s + shift[1]),
                                           cv::saturate_cast<uint8_t>(100 + s / 2 + shift[2]));
    }
  }
  cv::Mat noise(h, w, CV_8UC3);
  cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 12);
  return pano + noise;
}

TEST(FusionEngines, RatioMapsOfAFixedPairKeepTheirValues) {
  const cv::Mat left = Panorama(200, 100, cv::Scalar::all(0));
  const cv::Mat right = Panorama(200, 100, cv::Scalar(18, 25, 9));
  const struct {
    const char* name;
    std::shared_ptr<ImageFusionBase> engine;
    uint64_t digest;
  } cases[] = {
      {"poisson", std::make_shared<ImageFusionMLPCpu>(), 0xa7809ab643d4fdbfull},
      {"gradient", std::make_shared<ImageFusionMGPCpu>(), 0x26a16776cbc2266aull},
      {"membrane", std::make_shared<ImageFusionMVCCpu>(), 0x9789b11f29972c8cull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.engine->Init(200, 100).ok());
    cv::Mat l, r;
    ASSERT_TRUE(c.engine->GetRatioMap(left, right, l, r).ok());
    ASSERT_EQ(l.type(), CV_32FC3);
    ASSERT_EQ(r.size(), cv::Size(200, 100));
    // Not all ones: the pair is 9 to 25 levels apart, so the maps move both sides.
    EXPECT_GT(cv::norm(l - cv::Scalar::all(1), cv::NORM_INF), 0.01);
    EXPECT_GT(cv::norm(r - cv::Scalar::all(1), cv::NORM_INF), 0.01);
    EXPECT_EQ(support::DigestAll({l, r}), c.digest) << std::hex << support::DigestAll({l, r});
  }
}

// A size no request could be served at is refused by Init, and the engine keeps the one it had.
TEST(FusionEngines, InitRefusesASizeNoRequestCouldTake) {
  const cv::Mat left = Panorama(200, 100, cv::Scalar::all(0));
  const cv::Mat right = Panorama(200, 100, cv::Scalar(18, 25, 9));
  const struct {
    const char* name;
    std::shared_ptr<ImageFusionBase> engine;
    std::vector<cv::Size> refused;
  } cases[] = {
      {"poisson", std::make_shared<ImageFusionMLPCpu>(), {}},
      {"gradient", std::make_shared<ImageFusionMGPCpu>(), {}},
      // The membrane is evaluated per 2 x 2 block.
      {"membrane", std::make_shared<ImageFusionMVCCpu>(), {{82, 41}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.engine->Init(200, 100).ok());
    std::vector<cv::Size> refused = {{150, 100}, {250, 100}, {201, 100}, {200, 0}};
    refused.insert(refused.end(), c.refused.begin(), c.refused.end());
    for (const cv::Size size : refused) {
      SCOPED_TRACE(testing::Message() << size);
      EXPECT_EQ(c.engine->Init(size.width, size.height).code, kInvalidParam);
    }
    cv::Mat l, r;
    ASSERT_TRUE(c.engine->GetRatioMap(left, right, l, r).ok());
    EXPECT_EQ(l.size(), cv::Size(200, 100));
    EXPECT_GT(cv::norm(l - cv::Scalar::all(1), cv::NORM_INF), 0.01);
  }
}

// Each lens picture is the panorama itself.
cv::Mat IdentityMap(int w, int h) {
  cv::Mat map(h, w, CV_32FC2);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) map.at<cv::Vec2f>(i, j) = {(j + 0.5f) / w, (i + 0.5f) / h};
  }
  return map;
}

constexpr int kWidth = 800, kHeight = 400;

// The facade of the gradient engine for `type`, fed `format` through identity maps.
std::unique_ptr<FisheyeImageFusion> OpenFacade(eComputeType type, ePixelFormat format) {
  auto facade = std::make_unique<FisheyeImageFusion>();
  EXPECT_TRUE(facade->Open(ImageFusion2::ALGO_MGP, type).ok());
  EXPECT_TRUE(facade->Init(kWidth, kHeight).ok());
  facade->SetPixelFormat(format);
  EXPECT_TRUE(
      facade->SetFish2SphereMap(IdentityMap(kWidth, kHeight), IdentityMap(kWidth, kHeight)).ok());
  return facade;
}

TEST(FisheyeImageFusion, MapsOfAFixedPairKeepTheirValues) {
  const auto facade = OpenFacade(eComputeType::kCpu, ePixelFormat::kBgr24);
  const cv::Mat left = Panorama(kWidth, kHeight, cv::Scalar::all(0));
  const cv::Mat right = Panorama(kWidth, kHeight, cv::Scalar(18, 25, 9));
  cv::Mat lm, rm;
  ASSERT_TRUE(
      facade->GetColorRatioMap(std::vector<cv::Mat>{left}, std::vector<cv::Mat>{right}, lm, rm)
          .ok());
  EXPECT_EQ(support::DigestAll({lm, rm}), 0x93075a74b6759f87ull)
      << std::hex << support::DigestAll({lm, rm});
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "half chroma" : "full chroma");
    cv::Mat ly, luv, ry, ruv;
    ASSERT_TRUE(facade->GetYUVBiasMapFast({{left}, {right}}, ly, luv, ry, ruv, half).ok());
    EXPECT_GT(cv::norm(ly, cv::NORM_INF), 0);
    EXPECT_EQ(support::DigestAll({ly, luv, ry, ruv}),
              half ? 0x36a6429380606d56ull : 0x8616fba5cc1911d0ull)
        << std::hex << support::DigestAll({ly, luv, ry, ruv});
  }
}

// The panorama as NV12 planes in device memory.
FisheyeImageFusion::DevicePlanes Nv12OnDevice(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int h = bgr.rows;
  const cv::Mat y = i420.rowRange(0, h);
  const cv::Mat u = i420.rowRange(h, h + h / 4).reshape(1, h / 2);
  const cv::Mat v = i420.rowRange(h + h / 4, h + h / 2).reshape(1, h / 2);
  cv::Mat uv;
  cv::merge(std::vector<cv::Mat>{u, v}, uv);
  FisheyeImageFusion::DevicePlanes planes;
  for (const cv::Mat* plane : std::initializer_list<const cv::Mat*>{&y, &uv}) {
    auto buffer = std::make_shared<cud::CudBuffer2D>();
    EXPECT_TRUE(buffer->Create(plane->cols, plane->rows, static_cast<int>(plane->elemSize())).ok());
    EXPECT_TRUE(buffer->Upload(*plane).ok());
    planes.push_back(buffer);
  }
  return planes;
}

TEST(FisheyeImageFusionCuda, MapsOfAFixedPairKeepTheirValues) {
  support::UseCudaDevice();
  const auto facade = OpenFacade(eComputeType::kCuda, ePixelFormat::kNv12);
  const auto left = Nv12OnDevice(Panorama(kWidth, kHeight, cv::Scalar::all(0)));
  const auto right = Nv12OnDevice(Panorama(kWidth, kHeight, cv::Scalar(18, 25, 9)));
  cv::Mat lm, rm;
  ASSERT_TRUE(facade->GetColorRatioMap(left, right, lm, rm).ok());
  EXPECT_GT(cv::norm(lm - cv::Scalar::all(1), cv::NORM_INF), 0.01);
  EXPECT_EQ(support::DigestAll({lm, rm}), 0x3d6b00e960ae73d8ull)
      << std::hex << support::DigestAll({lm, rm});
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "half chroma" : "full chroma");
    cv::Mat ly, luv, ry, ruv;
    ASSERT_TRUE(facade->GetNV12BiasMapFast({left, right}, ly, luv, ry, ruv, half).ok());
    EXPECT_GT(cv::norm(ly, cv::NORM_INF), 0);
    EXPECT_EQ(support::DigestAll({ly, luv, ry, ruv}),
              half ? 0x126ed4a5e7b789a2ull : 0xc130fe5f5e427506ull)
        << std::hex << support::DigestAll({ly, luv, ry, ruv});
  }
}

}  // namespace
}  // namespace hqc
