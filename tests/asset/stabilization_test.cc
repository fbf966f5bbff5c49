/*
 * Checks which gyro, stabilization and filter types are chosen for a camera, and how the rotation
 * of slow-motion video is found from gravity. The fixture writes a trailer built from records to a
 * temporary file and opens it as a video asset, so the choices run on parsed metadata. The
 * rotation tests also synthesize gyro samples, and the rounding to quarter turns is tested on bare
 * angles as well.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "asset/asset_info.h"
#include "asset/calibration/gyro_type.h"
#include "asset/video/plane_rotation.h"
#include "asset/video/video_asset.h"
#include "fixtures.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using AssetUtil::ResolvePomuCameraSlowMotionVideoPlaneRotationDegree;

std::string OneLens(int lens_type) {
  return "1_1400_1500_1500_0_0_0_3000_3000_" + std::to_string(lens_type);
}

class Stabilization : public testing::Test {
 protected:
  // The same path is written on each call, so finish with one asset before opening the next. The
  // parse is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<VideoAsset> Open(const std::vector<TrailerRecord>& records) {
    auto asset = std::make_unique<VideoAsset>(
        support::WriteFile(dir_ / "a.tvqv", support::ChainedTrailer(records)), kNoNetworkId);
    EXPECT_TRUE(asset->Parse(kParseTrailer));
    return asset;
  }

  // Only the middle sample feels `acc`, which is in g.
  std::unique_ptr<VideoAsset> SlowMotion(std::array<double, 3> acc, bool raw, int rate = 100) {
    // Raw samples hold unsigned counts, 4096 to the g around 0x8000: -1 g becomes 0x7000.
    const auto count = [](double g) { return static_cast<uint16_t>(0x8000 + g * 4096); };
    const auto sample = [&](double x, double y, double z) {
      return raw ? Pack(1l, count(x), count(y), count(z), count(0), count(0), count(0))
                 : Pack(1l, x, y, z, 0., 0., 0.);
    };
    std::string others;
    // Half a head's worth of samples, rounded up, goes on either side, so the one that matters is
    // in the middle of the record. The others feel the opposite pull, so picking one of them would
    // turn the result by 180 degrees.
    for (size_t i = 0; i < (kGyroHeadSize / sample(0, 0, 0).size() + 1) / 2; ++i) {
      others += sample(-acc[0], -acc[1], -acc[2]);
    }
    return Open({Metadata(Camera("Pomu")
                              .Bytes(kOffsetField, OneLens(30))
                              .Varint(kFrameRateField, rate)
                              .Varint(kRawGyroField, raw)),
                 Binary(TrailerRecord::kGyro, others + sample(acc[0], acc[1], acc[2]) + others)});
  }

  static std::optional<int32_t> ReportedRotation(const Asset& asset) {
    AssetInfo info;
    EXPECT_TRUE(asset.GetAssetInfo(info));
    return info.planeRotationDegree;
  }

  const support::TempDir dir_;
};

TEST_F(Stabilization, GyroTypeGoesByTheOffsetOrElseByTheCamera) {
  const struct {
    std::string offset, camera;
    int type;
  } cases[] = {{"", "Dorvel", 16},
               {"", "Kestle", 17},
               {"junk", "Nebb", 50},
               {"", "Corra", -1},
               {"", "mott", -1},
               {OffsetOfLens(70, 4), "Dorvel", 145},
               {OffsetOfLens(70, 2), "Dorvel", -1}};
  // An offset that names a lens settles the matter: lens 70 of version 2 gives -1 even for Dorvel,
  // which gives 16 without an offset. Only an empty or unreadable offset falls back to the camera.
  for (const auto& c : cases) {
    EXPECT_EQ(OffsetUtil::ResolveGyroTypeFromOffset(c.offset, "Telvanor " + c.camera), c.type)
        << c.camera << ' ' << c.offset;
  }
}

TEST_F(Stabilization, TypesSuitTheCameraAndTheMode) {
  const struct {
    const char* camera;
    int mode;
    std::string offset;
    int for_full, for_off, as_still, filter;  // Asked for 2 and -1 as a video, and 2 as none.
  } cases[] = {
      {"Tarn", 0, OffsetOfLens(13), 2, -1, 2, 10},
      {"Tarn", kVideoTimelapse, OffsetOfLens(13), 2, -1, 2, 10},
      {"Tarn", kVideoStaticTimelapse, OffsetOfLens(13), 2, -1, 2, 6},
      {"Twyla", 0, OneLens(50), 9, -1, 9, 10},
      {"Nebb", kVideoTimelapse, OneLens(81), 9, -1, 9, 6},
      {"Kestle", 0, OneLens(58), 4, -1, 2, 10},
      {"Kestle", 0, OffsetOfLens(33), 2, -1, 2, 10},
      {"Corra", 0, OneLens(70), 9, 9, 9, 10},
      {"Vossa", 0, OffsetOfLens(41), 2, -1, 2, 10},
      {"Vossa", kVideoBulletTime, OneLens(41), 5, 5, 9, 10},
      {"Dorvel", 0, OffsetOfLens(19), 2, -1, 2, 6},
      {"Dorvel", kVideoBulletTime, OffsetOfLens(19), 5, 5, 2, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.camera << " in mode " << c.mode << ", " << c.offset);
    const auto video =
        Open({Metadata(CameraInMode(c.camera, c.mode).Bytes(kOffsetField, c.offset))});
    EXPECT_EQ(ExtraInfoAsset::ResolveStabType(*video, 2), c.for_full);
    EXPECT_EQ(ExtraInfoAsset::ResolveStabType(*video, -1), c.for_off);
    EXPECT_EQ(ExtraInfoAsset::ResolveStabFilterType(*video), c.filter);
    // From here the video answers 1 whatever the camera, while the still asset inside it keeps the
    // type from the table.
    video->SetExtraMetadata("zibb_status_mode", extra_info::MetadataValue(1));
    EXPECT_EQ(ExtraInfoAsset::ResolveStabType(*video, 2), 1);
    EXPECT_EQ(ExtraInfoAsset::ResolveStabType(*video->GetExtraInfoAsset(), 2), c.as_still);
  }
}

// With this calibration the lens looks along the sensor's z, and upright it reads -1 g on y.
TEST_F(Stabilization, FlatSlowMotionTurnsToTheNearestQuarter) {
  const std::pair<double, int> cases[] = {{0, 0},     {44, 0},    {46, 90},   {134, 90},
                                          {180, 180}, {226, 270}, {314, 270}, {316, 0}};
  for (const bool raw : {false, true}) {
    for (const auto& [roll, degrees] : cases) {
      const double radians = roll * std::numbers::pi / 180;
      // Roll 0 gives (0, -1, 0.1), the upright reading, and roll 90 gives (-1, 0, 0.1). The 0.1 is
      // a slight tilt of the lens that must not affect the quarter.
      const auto video = SlowMotion({-std::sin(radians), -std::cos(radians), 0.1}, raw);
      EXPECT_EQ(ReportedRotation(*video), degrees) << roll;
      EXPECT_FLOAT_EQ(AssetUtil::ResolvePomuCameraSlowMotionVideoPlaneRotationRadian(*video),
                      degrees * std::numbers::pi / 180);
    }
  }
}

TEST(PlaneRotation, WholeTurnsComeOffBeforeTheQuarterIsChosen) {
  constexpr double kPi = std::numbers::pi;
  const struct {
    double radians;
    int32_t degrees;
    bool valid;
  } cases[] = {
      {1.6, 90, true},      {3.0, 180, true},    {4.8, 270, true},
      {6.0, 0, true},       {8.0, 90, true},     {-0.5, 0, true},
      {-1.57, 0, false},    {kPi / 4, 0, false}, {4 * kPi + 3.0, 180, true},
      {INFINITY, 0, false}, {NAN, 0, false},     {-2 * kPi - 0.1, 0, true},
      {8e9, 270, true},  // More than 2^30 turns; 4.619 radians remain.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.radians);
    const support::LogCapture log;
    // 8.0 less one turn is 1.717, so 90. Negative angles keep their sign: -0.5 is nearest to 0,
    // but -1.57 is nearest to a negative quarter and is refused, as is the exact tie at pi / 4.
    // Refusals also return 0, so only the log tells them from a true 0.
    EXPECT_EQ(AssetUtil::NearestQuarterTurn(AssetUtil::WrapTurns(c.radians)), c.degrees);
    EXPECT_EQ(log.Contains("invalid radians:"), !c.valid);
  }
}

TEST_F(Stabilization, RotationThatCannotBeToldIsZero) {
  const support::LogCapture log;
  // Gravity pulls mostly along the lens axis here, which says too little about the roll. At 30
  // frames per second, below, no rotation is reported at all.
  EXPECT_EQ(ReportedRotation(*SlowMotion({0.3, 0, 1}, false)), 0);
  EXPECT_TRUE(log.Contains("invalid radians:"));
  EXPECT_EQ(ReportedRotation(*SlowMotion({1, 0, 0}, false, /*rate=*/30)), std::nullopt);
  EXPECT_EQ(ResolvePomuCameraSlowMotionVideoPlaneRotationDegree(
                *SlowMotion({1, 0, 0}, false)->GetExtraInfoAsset()),
            0);

  const auto calibrated = Metadata(Camera("Pomu").Bytes(kOffsetField, OneLens(30)));
  // Each case lacks one thing: the calibration, the gyro record, or a whole sample in it. The last
  // supplies its own start and sample so that parsing need not read the head of the four-byte
  // record.
  const std::pair<std::vector<TrailerRecord>, const char*> cases[] = {
      {{Metadata(Camera("Pomu"))}, "Invalid Offset:"},
      {{calibrated}, "GyroRawData is not FixGyroData type!"},
      {{Metadata(WithStartAndSample(Camera("Pomu").Bytes(kOffsetField, OneLens(30)))),
        Binary(TrailerRecord::kGyro, "stub")},
       "RawGyroDataBuffer size is 0!"}};
  // The log is shared by the whole test, which works because the three messages differ.
  for (const auto& [records, message] : cases) {
    EXPECT_EQ(ResolvePomuCameraSlowMotionVideoPlaneRotationDegree(*Open(records)), 0);
    EXPECT_TRUE(log.Contains(message)) << message;
  }
}

}  // namespace
}  // namespace qelrender
