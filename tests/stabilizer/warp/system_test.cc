/*
 * Checks the maps that a multi-lens system computes for a stabilised view, where a cell holds the
 * place in a lens's picture that shows the cell's direction. Most tests set up the fixture's
 * system, set its public readout time and extra rotation, compute through a view onto the
 * fixture's matrix, and compare the cells with a reference lens and the returned orientation with
 * a known motion. That comparison reads the map and orientation left by the last computation, so
 * the computation has to come first. Other tests remap synthetic photographs, or feed in refused
 * input and expect the cells to stay blank.
 */
#include <array>
#include <opencv2/imgproc.hpp>
#include <span>

#include "fixtures.h"
#include "stabilizer/warp/lens_setup.h"

namespace calmtrack {
namespace {

using Eigen::AngleAxisd;
using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;

// One time per lens. Both lenses share the moment 1 s, so the mean of their orientations is simply
// the motion at 1 s.
constexpr double kPairTimes[] = {1, 1};
// A line read 12 ms off the middle at 1 rad/s sees 0.012 rad further.
const Expectation kRollingShutter{.tolerance = 0.1, .rim_band = 0.025};

// Holds a system for two lenses together with the map and orientation its calls write to.
// GoogleTest builds a new fixture for each test, so settings such as readout_time do not carry
// over.
class WarpSystem : public testing::Test {
 protected:
  // One stabilizer serves both lenses here; the overload below takes one per lens.
  int InitPair(StabilizerPtr stabilizer, bool normalize = true) {
    return system_.InitWithStabilizer(support::kPairOffsetV2, kMapSize, kMapSize, kImageSize,
                                      std::move(stabilizer), normalize);
  }
  int InitPair(Stabilizers stabilizers) {
    return system_.InitWithStabilizers(support::kPairOffsetV2, kMapSize, kMapSize, kImageSize,
                                       std::move(stabilizers), true);
  }

  // Whether a block of the pair's map is the fixed point for the view of `orientation_`.
  testing::AssertionResult IsSettled(int index, const Motion& motion, double time, double readout,
                                     bool along_y, Expectation expectation = kRollingShutter) {
    // The reference lens comes from the same offset that InitPair uses, so this check only fits a
    // system set up through InitPair.
    const ReferenceLens lens(LensesOf(support::kPairOffsetV2), index);
    // Undoing the view's orientation turns a cell's direction into one fixed in the world. Where
    // that lands on the picture depends on when its line is read, and the line depends on where it
    // lands, hence a fixed point rather than a plain projection.
    const auto direction_at = [&](int column, int row) {
      return lens.WhenRead(orientation_.conjugate() * DirectionOf(column, row), motion, time,
                           readout, along_y);
    };
    return Shows(BlockOf(map_, index), lens, direction_at, expectation);
  }

  MultiCalmtrackSystem system_;
  cv::Mat2f map_ = BlankMap(2);
  // Shares the cells of map_, so what the system writes through the view is read back from map_.
  // It has to be declared after map_, because members are initialised in order of declaration.
  MapView view_ = MapView::Of(map_);
  // Starts as the identity so that a refused call can be seen to have left it alone.
  Quaterniond orientation_ = Quaterniond::Identity();
};

TEST_F(WarpSystem, WithoutReadoutAMapIsTheProjectionOfTheGrid) {
  // The mirrored lens is the first of its camera only, so the flag has to be applied per lens.
  auto mirrored = LensesOf(support::kPairOffsetV1);
  mirrored[0].mirrorFlag = 1;
  const tvq::LensOffsets cameras[] = {
      mirrored, LensesOf(support::kPairOffsetV2), LensesOf(support::kPairOffsetV3),
      LensesOf(support::kSingleOffsetV2), LensesOf(support::kRingOffsetShort)};
  const Motion motion = SteadyTurn(1);
  // With the extra rotation the system starts with, the view is the camera's orientation followed
  // by a half turn about z.
  const AngleAxisd half_turn(M_PI, Vector3d::UnitZ());
  // With no readout every line is read at the frame's own time. The motion then cancels between
  // view and lens, and the expected direction at a cell is the half turn alone, which is its own
  // inverse.
  system_.readout_time = 0;
  for (const auto& lenses : cameras) {
    for (const bool normalize : {true, false}) {
      SCOPED_TRACE(testing::Message() << "camera " << &lenses - cameras << ", " << normalize);
      ASSERT_EQ(system_.Init(lenses, kMapSize, kMapSize, kImageSize, TrackOf(motion), normalize),
                0);
      cv::Mat2f map = BlankMap(lenses.size());
      // One time per lens, all equal, so the mean orientation is the motion at 0.5 s.
      const std::vector<double> times(lenses.size(), 0.5);
      ASSERT_EQ(system_.ComputeMaps(times, kAlongY, MapView::Of(map), orientation_), 0);
      EXPECT_LT(orientation_.angularDistance(half_turn * motion(0.5)), 1e-9);
      for (size_t i = 0; i < lenses.size(); ++i) {
        EXPECT_TRUE(Shows(BlockOf(map, i), ReferenceLens(lenses, i),
                          [&](int column, int row) { return half_turn * DirectionOf(column, row); },
                          {.normalized = normalize}));
      }
    }
  }
}

TEST_F(WarpSystem, RollingShutterReachesItsFixedPoint) {
  // A negative readout reads the lines in reverse. In the last case the lines of the second lens
  // run up to 1.987 + 0.012 = 1.999 s.
  const struct {
    double readout, time;
    bool normalize;
  } cases[] = {{0.024, 1, true}, {-0.024, 1, true}, {0.024, 1.987, false}};
  // The axis has to have unit length, as AngleAxis does not normalise it: 0.36 + 0.64 = 1.
  system_.extra_rotation = AngleAxisd(0.4, Vector3d(0.6, 0.8, 0));
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    const Motion motion = SteadyTurn(1);
    ASSERT_EQ(InitPair(TrackOf(motion), c.normalize), 0);
    system_.readout_time = c.readout;
    // The lenses differ in both time and readout direction, so mixing up their entries would show
    // in the maps.
    const double times[] = {c.time - 0.01, c.time};
    const uint8_t flags[] = {1, 0};
    system_.CalcMap(orientation_, times, flags, view_);

    // The turn is steady, so the mean of the two orientations is the orientation at the mean time:
    // for 0.99 and 1 s that is 0.995 s.
    const Quaterniond middle = system_.extra_rotation.conjugate() * motion(c.time - 0.005);
    EXPECT_LT(orientation_.angularDistance(middle), 1e-9);
    Expectation expectation = kRollingShutter;
    expectation.normalized = c.normalize;
    for (const int i : {0, 1}) {
      EXPECT_TRUE(IsSettled(i, motion, times[i], c.readout, flags[i], expectation));
    }
  }
}

// The lenses' times need not ascend: the second lens may be read several track entries before the
// first, and its orientation still counts at its own time.
TEST_F(WarpSystem, TheViewIsTheMeanOfTheLensesOrientationsInEitherOrder) {
  const Motion motion = SteadyTurn(1);
  ASSERT_EQ(InitPair(TrackOf(motion)), 0);
  system_.readout_time = 0;
  // Both orders have the same mean time, 0.995 s, and so must give the same view.
  for (const auto& times : {std::array{1.0, 0.99}, std::array{0.99, 1.0}}) {
    SCOPED_TRACE(times[0]);
    ASSERT_EQ(system_.ComputeMaps(times, kAlongY, view_, orientation_), 0);
    EXPECT_LT(orientation_.angularDistance(system_.extra_rotation.conjugate() * motion(0.995)),
              1e-9);
  }
}

TEST_F(WarpSystem, AlternatingReadoutReversesTheEvenLens) {
  const Motion motion = SteadyTurn(1);
  ASSERT_EQ(InitPair(TrackOf(motion)), 0);
  // The same 0.024 s readout is applied backwards to lens 0 and forwards to lens 1.
  system_.CalcMapAlternatingReadout(orientation_, kPairTimes, kAlongY, view_);
  EXPECT_TRUE(IsSettled(0, motion, 1, -0.024, true));
  EXPECT_TRUE(IsSettled(1, motion, 1, 0.024, true));
}

TEST_F(WarpSystem, EachLensCanFollowItsOwnStabilizer) {
  const Motion motions[] = {SteadyTurn(1), SteadyTurn(0.8)};
  ASSERT_EQ(InitPair({TrackOf(motions[0]), TrackOf(motions[1])}), 0);
  // Without the extra rotation the returned orientation is the plain mean of the two motions.
  system_.extra_rotation.setIdentity();
  system_.CalcMapMultiStabilizer(orientation_, kPairTimes, kAlongY, view_);
  // After 1 s the motions have turned by 1 and 0.8 rad, which average to 0.9 rad. Each lens's map
  // still has to follow its own motion, not this mean.
  EXPECT_LT(orientation_.angularDistance(SteadyTurn(0.9)(1)), 1e-9);
  for (const int i : {0, 1}) EXPECT_TRUE(IsSettled(i, motions[i], 1, 0.024, true));
}

TEST_F(WarpSystem, OneLensCanBeComputedForAnyView) {
  const Motion motion = SteadyTurn(1);
  // Before any Init there is no first lens to look along, and the identity is returned.
  EXPECT_TRUE(system_.GetFirstLensViewRotation().isApprox(Quaterniond::Identity()));
  ASSERT_EQ(InitPair(TrackOf(motion)), 0);
  const Quaterniond view_rotation = system_.GetFirstLensViewRotation();
  const ReferenceLens first(LensesOf(support::kPairOffsetV2), 0);
  // The view's negative x axis has to land 105 degrees inside the rim of the first lens, which the
  // distance beyond the rim gives as a negative angle.
  EXPECT_NEAR(first.BeyondRim(view_rotation * Vector3d(-1, 0, 0)), -105 * M_PI / 180, 1e-7);

  // Only the second lens's block is handed over, so the first must stay blank. The rotation passed
  // in goes from the view to the world.
  ASSERT_EQ(system_.CalcLensMap(1, false, view_rotation, view_.Block(1, kMapSize.height), 1), 0);
  // IsSettled expects the opposite direction, from the world to the view, and so needs the
  // conjugate.
  orientation_ = view_rotation.conjugate();
  EXPECT_TRUE(IsBlank(BlockOf(map_, 0)));
  EXPECT_TRUE(IsSettled(1, motion, 1, 0.024, false));
}

// What a lens records of bright spots on the sky, line by line while the camera moves.
cv::Mat1f Photograph(const tvq::GeometryWrapperBase& model, const Quaterniond& lens_rotation,
                     const std::function<Quaterniond(double)>& orientation_at_fraction,
                     std::span<const Vector3d> markers) {
  constexpr double kSpotRadians = 0.02;
  cv::Mat1f picture(cv::Size(model.GetImageSize().x(), model.GetImageSize().y()), 0);
  for (int y = 0; y < picture.rows; ++y) {
    // A row shares one orientation, taken at its fraction of the readout: of 300 rows, row 0 is at
    // 0 and row 299 at 1. The conjugate leads from the lens back to the world, where the markers
    // are fixed.
    const Quaterniond to_world =
        (lens_rotation * orientation_at_fraction(y / (picture.rows - 1.0))).conjugate();
    for (int x = 0; x < picture.cols; ++x) {
      Vector3d ray;
      model.Unproject(Vector2d(x, y), ray);
      // Only rays in front of the lens are recorded. Written as a negation so that a NaN ray is
      // skipped too.
      if (!(ray.z() > 0)) continue;
      for (const Vector3d& marker : markers) {
        // A spot fades with the squared distance from its marker: 1 at the centre, about 0.37 at
        // 0.02 rad and 0.02 at 0.04 rad.
        picture(y, x) += std::exp(-((to_world * ray - marker) / kSpotRadians).squaredNorm());
      }
    }
  }
  return picture;
}

TEST_F(WarpSystem, RemappingAShakenPairPutsMarkersBack) {
  constexpr double kTime = 1.1;
  constexpr double kReadout = 0.15;  // Slow enough to bend the picture by several cells.
  const cv::Size picture_size(300, 300);
  // Any two places are at least 17 cells apart in x or in y, so the windows measured below do not
  // overlap, and all keep 8 cells clear of the left and top edges.
  const cv::Point places[] = {{10, 25}, {22, 60}, {88, 75}, {115, 30}, {100, 52}, {185, 72}};
  const auto motion = support::CameraMotion::Shaky();
  std::vector<Vector3d> markers;
  for (const cv::Point& place : places) {
    // A marker sits in the world where the view at kTime shows it at its place. The stabilised
    // panorama has that same view, so each spot should return to its place.
    markers.push_back(motion.Orientation(kTime).conjugate() * DirectionOf(place.x, place.y));
  }

  const auto stabilizer = EmptyTrack();
  ASSERT_EQ(stabilizer->Process(motion.Samples(2, 500), false, false), 0);
  const auto lenses = LensesOf(support::kPairOffsetV3);
  // The map must hold pixels rather than normalised positions, since cv::remap reads it as it is.
  ASSERT_EQ(system_.Init(lenses, kMapSize, kMapSize, picture_size, stabilizer, false), 0);
  system_.extra_rotation.setIdentity();
  const auto orientation_at = [&](double read) {
    // The frame's time is the middle of the readout: the lines are read from 1.1 - 0.075 = 1.025 s
    // to 1.175 s.
    return motion.Orientation(kTime + (read - 0.5) * kReadout);
  };
  std::vector<cv::Mat1f> pictures;
  for (const int i : {0, 1}) {
    pictures.push_back(Photograph(*CreateLensModel(lenses[i], picture_size),
                                  LensRotation(lenses, i), orientation_at, markers));
  }

  const auto worst_error = [&](double readout_time) {
    system_.readout_time = readout_time;
    EXPECT_EQ(system_.ComputeMaps({{kTime, kTime}}, kAlongY, view_, orientation_), 0);
    cv::Mat1f panorama(kMapSize, 0), half;
    for (const int i : {0, 1}) {
      // Off the picture remap fills in 0 by default, so the two halves can be added. A spot seen
      // by both lenses only gets brighter, which leaves its centroid in place.
      cv::remap(pictures[i], half, BlockOf(map_, i), cv::noArray(), cv::INTER_LINEAR);
      panorama += half;
    }
    double worst = 0;
    for (const cv::Point& place : places) {
      // The 17 by 17 window is centred on the place, so a spot that is back where it belongs has
      // its centroid at (8, 8).
      const cv::Moments spot = cv::moments(panorama(cv::Rect(place.x - 8, place.y - 8, 17, 17)));
      // A lost spot has to be caught here: its centroid would be NaN, and std::max would keep the
      // earlier worst.
      EXPECT_GT(spot.m00, 0.5) << place;
      worst = std::max(worst, std::hypot(spot.m10 / spot.m00 - 8, spot.m01 / spot.m00 - 8));
    }
    return worst;
  };
  EXPECT_LT(worst_error(kReadout), 0.25);
  // The same pictures without the readout correction must be clearly off, which proves that the
  // bound above depends on it.
  EXPECT_GT(worst_error(0), 1.5);
}

TEST_F(WarpSystem, BadArgumentsWriteNoCell) {
  // Nothing has been set up yet.
  EXPECT_EQ(system_.ComputeMaps(kPairTimes, kAlongY, view_, orientation_), kFailed);
  ASSERT_EQ(InitPair(TrackOf(SteadyTurn(1))), 0);
  // Three times, and then a single flag, do not match two lenses.
  EXPECT_EQ(system_.ComputeMaps({{1, 1, 1}}, kAlongY, view_, orientation_), kFailed);
  EXPECT_EQ(system_.ComputeMaps(kPairTimes, {kAlongY, 1}, view_, orientation_), kFailed);
  // The system was given a single stabilizer, so this form refuses two times; with one time it
  // gets as far as the map size below.
  EXPECT_EQ(system_.ComputeMapsMultiStabilizer(kPairTimes, kAlongY, view_, orientation_), kFailed);
  for (const int lens : {-1, 2}) {
    EXPECT_EQ(system_.CalcLensMap(1, true, orientation_, view_, lens), kFailed);
  }
  MapView row_short = view_, column_short = view_;
  --row_short.rows;
  --column_short.cols;
  EXPECT_EQ(system_.ComputeMaps(kPairTimes, kAlongY, row_short, orientation_), kWrongMapSize);
  // ComputeMaps refuses a wrong size before it reports an orientation. The form for several
  // stabilizers reports it first, so the order of these checks matters.
  EXPECT_EQ(orientation_, Quaterniond::Identity());
  EXPECT_EQ(system_.ComputeMapsMultiStabilizer({{1}}, kAlongY, column_short, orientation_),
            kWrongMapSize);
  EXPECT_NE(orientation_, Quaterniond::Identity());
  EXPECT_EQ(system_.ComputeMaps({}, {}, view_, orientation_), 0);

  // Set-up accepts a track without samples and even a null stabilizer; it is computing the map
  // that fails.
  for (const StabilizerPtr& useless : {EmptyTrack(), StabilizerPtr()}) {
    ASSERT_EQ(InitPair(useless), 0);
    EXPECT_EQ(system_.ComputeMaps(kPairTimes, kAlongY, view_, orientation_), kFailed);
  }
  EXPECT_EQ(system_.ComputeMapsMultiStabilizer({{1}}, kAlongY, view_, orientation_), kFailed);
  EXPECT_TRUE(IsBlank(map_));
}

// A frame at no moment, or under no rotation, has no map: the stabiliser would answer for
// another moment, or the view would be NaN, and the map would pass for this frame's.
TEST_F(WarpSystem, NonFiniteFramesWriteNoCell) {
  ASSERT_EQ(InitPair(TrackOf(SteadyTurn(1))), 0);
  const std::function<void(MultiCalmtrackSystem&)> spoils[] = {
      [](auto& s) { s.readout_time = NAN; },
      [](auto& s) { s.readout_time = INFINITY; },
      [](auto& s) { s.extra_rotation = Quaterniond(NAN, 0, 0, 0); },
      [](auto& s) { s.extra_rotation = Quaterniond(0, 0, 0, 0); },
  };
  const double kNoTime[] = {1, NAN};
  // Each pair has one finite entry, so a single bad time must refuse the whole frame.
  const double kEndless[] = {-INFINITY, 1};
  for (const auto& times : {std::span<const double>(kNoTime), std::span<const double>(kEndless)}) {
    EXPECT_EQ(system_.ComputeMaps(times, kAlongY, view_, orientation_), kFailed);
    EXPECT_EQ(system_.ComputeMapsAlternatingReadout(times, kAlongY, view_, orientation_), kFailed);
    EXPECT_EQ(system_.ComputeMapsMultiStabilizer(times, kAlongY, view_, orientation_), kFailed);
    // The sum is NaN for the first pair and minus infinity for the second, so the single-lens call
    // sees both kinds.
    EXPECT_EQ(system_.CalcLensMap(times[0] + times[1], true, orientation_, view_, 0), kFailed);
  }
  for (const auto& spoil : spoils) {
    SCOPED_TRACE(&spoil - spoils);
    MultiCalmtrackSystem& system = system_;
    // Each spoil is undone after use, so that every case fails for its own reason alone.
    const auto saved_readout = system.readout_time;
    const auto saved_extra = system.extra_rotation;
    spoil(system);
    EXPECT_EQ(system.ComputeMaps(kPairTimes, kAlongY, view_, orientation_), kFailed);
    // Without any times there is no lens to compute, yet a spoilt setting must still be refused.
    EXPECT_EQ(system.ComputeMapsMultiStabilizer({}, {}, view_, orientation_), kFailed);
    system.readout_time = saved_readout;
    system.extra_rotation = saved_extra;
  }
  EXPECT_EQ(system_.CalcLensMap(1, true, Quaterniond(0, 0, 0, 0), view_, 1), kFailed);
  EXPECT_EQ(orientation_, Quaterniond::Identity());
  EXPECT_TRUE(IsBlank(map_));
  // The edge of the refusal: the largest times and a readout that runs backwards are frames.
  const double kFar[] = {1e300, -1e300};
  system_.readout_time = -0.024;
  EXPECT_EQ(system_.ComputeMaps(kFar, kAlongY, view_, orientation_), 0);
  EXPECT_FALSE(IsBlank(map_));
}

// An average of no orientations has no weight to find a direction by: the camera's own orientation
// is then the identity, whichever form is asked.
TEST_F(WarpSystem, WithoutTimesTheOrientationIsTheExtraRotationAlone) {
  const auto track = TrackOf(SteadyTurn(1));
  ASSERT_EQ(InitPair(Stabilizers{track, track}), 0);
  system_.extra_rotation = AngleAxisd(0.4, Vector3d(0.6, 0.8, 0));
  const Quaterniond expected = system_.extra_rotation.conjugate();
  EXPECT_EQ(system_.ComputeMaps({}, {}, view_, orientation_), 0);
  EXPECT_LT(orientation_.angularDistance(expected), 1e-12);
  // Cleared so that the second form cannot pass on the first one's result.
  orientation_.setIdentity();
  EXPECT_EQ(system_.ComputeMapsMultiStabilizer({}, {}, view_, orientation_), 0);
  EXPECT_LT(orientation_.angularDistance(expected), 1e-12);
  EXPECT_TRUE(IsBlank(map_));
}

TEST_F(WarpSystem, FailedInitLeavesNoLensesUnlessTheOffsetHasNone) {
  const auto track = TrackOf(SteadyTurn(1));
  const auto lenses = LensesOf(support::kPairOffsetV2);
  auto second_unknown = lenses;
  // Only the second lens is bad, so the good first one must not be kept either.
  second_unknown[1].modelType = tvq::kNoCameraModel;
  const std::function<int()> failures[] = {
      [&] { return InitPair(Stabilizers{track}); },
      [&] { return system_.Init(second_unknown, kMapSize, kMapSize, kImageSize, track, true); },
      [&] {
        return system_.Init(lenses, {200, 1}, kMapSize, kImageSize, track, true);
      },
      [&] {
        return system_.Init(lenses, kMapSize, kMapSize, {1, 1}, track, true);
      },
      [&] {
        // This has to stay the last case: the compute type is not reset, and the InitPair that
        // opens each round would fail with it.
        system_.compute_type = kComputeMetal;
        return InitPair(track);
      },
  };
  for (const auto& fail : failures) {
    SCOPED_TRACE(&fail - failures);
    ASSERT_EQ(InitPair(track), 0);
    // An offset that yields no lenses is refused before the present set-up is touched, so both
    // lenses remain. The failures after it leave none.
    EXPECT_EQ(system_.InitWithStabilizer("2_1_2", kMapSize, kMapSize, kImageSize, track, true),
              kFailed);
    EXPECT_EQ(system_.lens_count(), 2u);
    EXPECT_EQ(fail(), kFailed);
    EXPECT_EQ(system_.lens_count(), 0u);
    EXPECT_EQ(system_.ComputeMaps({{1}}, kAlongY, view_, orientation_), kFailed);
  }
}

TEST_F(WarpSystem, ValueTableIsContinuedBeyondItsEnds) {
  // An empty table gives 0, and a single entry holds for every position.
  EXPECT_EQ(system_.LookupHalfScaledValue(1), 0);
  system_.value_table = {{0, 1}};
  EXPECT_EQ(system_.LookupHalfScaledValue(9), 500);
  // Results are 500 times the table's value. At 2, halfway from 3 to 2, it is 2.5 and gives 1250;
  // at 5 the last slope of -0.5 leads on to 1 and gives 500; at -1 the first slope of 2 leads back
  // to -1 and gives -500.
  system_.value_table = {{0, 1}, {1, 3}, {3, 2}};
  // The first pair is spelled out because the braced ones after it cannot give the list its
  // element type.
  for (const auto& [x, value] :
       {std::pair(-1., -500), {0.5, 1000}, {1, 1500}, {2, 1250}, {5, 500}}) {
    EXPECT_DOUBLE_EQ(system_.LookupHalfScaledValue(x), value) << x;
  }
}

}  // namespace
}  // namespace calmtrack
