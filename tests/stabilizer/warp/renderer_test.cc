/*
 * Checks the rendering of maps and meshes for a single lens, from the interpolation of
 * orientations during readout up to the complete calls. The Renderer fixture gives
 * CalmtrackRender2 a projection and a track, both of which CalcMap needs, while each LensFrame
 * carries the time, readout and lens rotation of one picture. Expected pixels come from
 * ReferenceLens, with the readout either settled by iteration or corrected once, depending on the
 * call under test.
 */
#include "fixtures.h"
#include "stabilizer/warp/lens_setup.h"

namespace calmtrack {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;

TEST(Readout, InterpolatesSphericallyAndHoldsItsEnds) {
  // On either side of the angle up to which a series stands in for the sines.
  for (const double step : {0.0, 0.008, 0.01, 0.5}) {
    const Motion motion = SteadyTurn(step);
    std::vector<Quaterniond> samples;
    for (int k = 0; k < kReadoutSamples; ++k) samples.push_back(motion(k));
    // The negated quaternion is the same rotation. At x = 10.2 the interpolation must notice the
    // opposite sign, or it would take the long way round.
    samples[11].coeffs() *= -1;
    const Readout readout({.readout_along_y = false}, {0.02, 1}, samples[25], samples);
    // The factor 0.02 turns x = 50 into 1, the end of the readout, so x counts samples here: 10.2
    // lies a fifth of the way from sample 10 to 11. 1e300 fits no integer, so it must be limited
    // before it becomes an index.
    for (const double x : {-3.0, 0.0, 0.3, 10.2, 49.8, 50.0, 1e300}) {
      const Quaterniond q = readout.RotationAt({x, 0});
      EXPECT_LT(q.angularDistance(motion(std::clamp(x, 0.0, 50.0))), 1e-10) << step << " " << x;
      EXPECT_NEAR(q.norm(), 1, 1e-10);
    }
    // A NaN position gets the first sample, exactly.
    EXPECT_EQ(readout.RotationAt({NAN, 0}), samples.front());
  }
}

TEST(Stretch, ScalesTheRectangleAndBendsItsInside) {
  const Stretch::Rectangle rectangle{0, 0, 40, 20};
  const Stretch wide(rectangle, {20, 10}, 2, 3);
  EXPECT_TRUE(wide({20, 10}).isApprox(Vector2d(20, 10)));
  // Going from ratio 2 to 3 scales x by 1.5 about the centre: 20 becomes 30, hence 50. The bend is
  // zero at the centre and at the edge.
  EXPECT_TRUE(wide({40, 0}).isApprox(Vector2d(50, 0)));
  // Half way out the sine is 1 and the cubic -0.375.
  EXPECT_TRUE(wide({30, 15}).isApprox(Vector2d(36.97914963, 14.70883205), 1e-9));
  const Stretch tall(rectangle, {20, 10}, 2, 0.5);
  // Here y is the axis that grows, by 2 / 0.5 = 4. The bend is the same as above: the growing axis
  // gets a factor of 1.1319 (5 * 4 * 1.1319 = 22.64), the other 0.9418.
  EXPECT_TRUE(tall({30, 15}).isApprox(Vector2d(29.41766410, 32.63886617), 1e-9));
}

// The second lens of a pair, in pixels, on a camera that turns at 3 rad/s.
class Renderer : public testing::Test {
 protected:
  Renderer() {
    renderer_.SetProjection(CreateLensModel(lenses_[1], kImageSize),
                            GridSteps::Sphere(kMapSize.width, kMapSize.height), kImageSize,
                            kMapSize, /*normalize=*/false);
    renderer_.SetStabilizer(TrackOf(motion_));
  }

  // The direction after the readout time has settled, for calls that refine their result.
  Vector3d Settled(const Vector2d& node) const {
    return lens_.WhenRead(DirectionOf(node.x(), node.y()), motion_, frame_.time,
                          frame_.readout_time, true);
  }
  // A single correction from the mid-frame pixel. It divides by the height, not by height - 1 as
  // WhenRead does: row 600 gives 0.25 and, in the default frame, the time 1 - 0.006 = 0.994.
  Vector3d CorrectedOnce(const Vector2d& node) const {
    const Vector3d world = DirectionOf(node.x(), node.y());
    const double read = lens_.Pixel(motion_(frame_.time) * world).y() / kImageSize.height;
    return motion_(frame_.time + (read - 0.5) * frame_.readout_time) * world;
  }

  // The order of these members matters: lens_ and frame_ are initialized from lenses_.
  const tvq::LensOffsets lenses_ = LensesOf(support::kPairOffsetV2);
  const ReferenceLens lens_{lenses_, 1};
  const Motion motion_ = SteadyTurn(3);
  LensFrame frame_{.lens_rotation = LensRotation(lenses_, 1), .time = 1, .readout_time = 0.024};
  CalmtrackRender2 renderer_;
};

TEST_F(Renderer, OffsetGoesOnlyToCellsThatSeeTheLens) {
  cv::Mat2f plain = BlankMap(1), moved = BlankMap(1);
  ASSERT_EQ(renderer_.CalcMap(MapView::Of(plain), frame_), 0);
  ASSERT_EQ(renderer_.CalcMapMultiStabilizer(MapView::Of(moved), frame_, {3, -5}), 0);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), moved.begin(), [](cv::Vec2f a, cv::Vec2f b) {
    // A miss must stay (-1, -1); with the offset added it would be (2, -6) and no longer be
    // recognized.
    return b == (a == kMiss ? kMiss : a + cv::Vec2f(3, -5));
  }));
}

// The readout's 51 orientations are fetched as one list, which gets what each time gets alone:
// a frame read during the last interval of the track, also upwards (times that descend), gives the
// map of a track that goes on, which is the same up to its end.
TEST_F(Renderer, AFrameReadAtTheEndOfTheTrackIsMappedAsInside) {
  CalmtrackRender2 longer;
  longer.SetProjection(CreateLensModel(lenses_[1], kImageSize),
                       GridSteps::Sphere(kMapSize.width, kMapSize.height), kImageSize, kMapSize,
                       /*normalize=*/false);
  longer.SetStabilizer(TrackOf(motion_, 0, 2.5));
  const struct {
    // Read from 1.9975 to 1.9995 s, the third and fourth frames end inside the track's last
    // interval, 1.999 to 2. The last two spread the same situation over about 20 ms.
    double time, readout_time;
  } frames[] = {{1, 0.024},       {1, -0.024},    {1.9985, 0.002},
                {1.9985, -0.002}, {1.99, 0.0198}, {1.99, -0.0198}};
  for (const auto& f : frames) {
    SCOPED_TRACE(testing::Message() << f.time << " " << f.readout_time);
    frame_.time = f.time;
    frame_.readout_time = f.readout_time;
    cv::Mat2f atEnd = BlankMap(1), inside = BlankMap(1);
    ASSERT_EQ(renderer_.CalcMap(MapView::Of(atEnd), frame_), 0);
    ASSERT_EQ(longer.CalcMap(MapView::Of(inside), frame_), 0);
    // Exact equality is possible because both tracks hold the same samples up to 2 s.
    EXPECT_TRUE(std::equal(atEnd.begin(), atEnd.end(), inside.begin()));
    // Two maps full of misses would be equal as well.
    EXPECT_GT(std::count_if(atEnd.begin(), atEnd.end(), [](cv::Vec2f c) { return c != kMiss; }), 0);
  }
}

TEST_F(Renderer, MapPointCorrectsOnce) {
  int seen = 0;
  // Ten nodes between the grid's own, at columns 0.5 to 180.5.
  for (Vector2d node(0.5, 40.25); node.x() < kMapSize.width; node.x() += 20) {
    const Vector2d position = renderer_.MapPoint(node, frame_, {3, -5});
    // Visibility is decided with the orientation at mid-frame, before any correction; a miss is
    // infinite in both coordinates and gets no offset.
    if (lens_.BeyondRim(motion_(1) * DirectionOf(node.x(), node.y())) > 0) {
      EXPECT_EQ(position, Vector2d::Constant(INFINITY));
    } else {
      EXPECT_LT((position - Vector2d(3, -5) - lens_.Pixel(CorrectedOnce(node))).norm(), 1e-6);
      ++seen;
    }
  }
  // Between 3 and 8 of the ten nodes must hit, so both branches are exercised.
  EXPECT_TRUE(seen > 2 && seen < 9) << seen;
}

TEST_F(Renderer, MeshesHoldDisplacementsFromAPowerOfTwoLattice) {
  // 14.5 and 24.2 pixels per node, each taken up to the next power of two.
  const Vector2d lattice(16, 32);  // For 2880 / 199 and 2400 / 99 pixels.
  // The one-pass calls below take the opposite sign, so all four cases expect the same
  // displacement.
  const Vector2d shift(40.5, -8);
  const Stretch stretch({0, 0, 199, 99}, {99.5, 49.5}, 2, 2.2);
  const cv::Vec2s untouched(7, 7);
  using View = const GridMapView&;
  const struct {
    bool refined, stretched;
    std::function<int(View)> calc;
  } cases[] = {
      {true, false, [&](View v) { return renderer_.CalcGridMap(v, frame_, shift); }},
      {true, true,
       [&](View v) { return renderer_.CalcStretchedGridMap(v, frame_, shift, stretch); }},
      {false, false, [&](View v) { return renderer_.CalcGridMapOnePass(v, -shift, frame_); }},
      {false, true,
       [&](View v) { return renderer_.CalcStretchedGridMapOnePass(v, -shift, frame_, stretch); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    cv::Mat_<cv::Vec2s> mesh(kMapSize, untouched);
    ASSERT_EQ(c.calc(GridMapView::Of(mesh)), 0);
    int seen = 0;
    for (auto cell = mesh.begin(); cell != mesh.end(); ++cell) {
      const Vector2d node(cell.pos().x, cell.pos().y);
      const Vector2d source = c.stretched ? stretch(node) : node;
      const double beyond = lens_.BeyondRim(motion_(1) * DirectionOf(source.x(), source.y()));
      if (beyond > 0) {
        // Unlike a map, a mesh gets no mark for a miss; its cell keeps what it held.
        ASSERT_EQ(*cell, untouched) << cell.pos();
      } else if (beyond < -0.2) {
        const Vector2d pixel = lens_.Pixel(c.refined ? Settled(source) : CorrectedOnce(source));
        // Displacements are in sixteenths of a pixel. For node (100, 50) the lattice point is
        // (1600, 1600); a pixel at x = 1500 gives 16 * (1500 - 1600 + 40.5) = -952.
        const Vector2d sixteenths = 16 * (pixel - node.cwiseProduct(lattice) + shift);
        for (const int axis : {0, 1}) {
          // Far columns exceed 16 bits: 16 * (10 - 3184) is -50784, held as 14752. Narrowing the
          // difference to int16_t compares modulo 65536 and gives 0. The cast cuts towards zero,
          // so -10.1 becomes -9, and one-pass meshes must match even that.
          const int16_t error = (*cell)[axis] - static_cast<int>(sixteenths[axis] + 0.5);
          ASSERT_LE(std::abs(error), c.refined ? 1 : 0) << cell.pos();
        }
        ++seen;
      }
    }
    EXPECT_GT(seen, 5000);
  }
}

TEST_F(Renderer, FailsWithoutWhatItNeeds) {
  cv::Mat2f map = BlankMap(1);
  cv::Vec2s cells[4] = {};
  // A mesh with one row or one column has no step along that axis; one with no rows has nothing to
  // do and succeeds.
  EXPECT_EQ(renderer_.CalcGridMap({cells, 1, 4, 4}, frame_, {0, 0}), kFailed);
  EXPECT_EQ(renderer_.CalcGridMap({cells, 4, 1, 1}, frame_, {0, 0}), kFailed);
  EXPECT_EQ(renderer_.CalcGridMap({cells, 0, 4, 4}, frame_, {0, 0}), 0);
  EXPECT_EQ(renderer_.CalcMap({nullptr, 0, -1, 0}, frame_), 0);
  // The unary plus turns each lambda into a function pointer, giving the list a single type.
  for (const auto& spoil :
       {+[](LensFrame& f) { f.time = NAN; }, +[](LensFrame& f) { f.readout_time = -INFINITY; },
        +[](LensFrame& f) { f.view_rotation.coeffs().setZero(); },
        +[](LensFrame& f) { f.lens_rotation.w() = NAN; }}) {
    LensFrame spoilt = frame_;
    spoil(spoilt);
    EXPECT_EQ(renderer_.CalcMap(MapView::Of(map), spoilt), kFailed);
    EXPECT_EQ(renderer_.CalcMapMultiStabilizer(MapView::Of(map), spoilt), kFailed);
    EXPECT_EQ(renderer_.CalcGridMapOnePass({cells, 2, 2, 2}, {0, 0}, spoilt), kFailed);
  }
  // Neither the refused calls nor the empty one wrote a cell.
  EXPECT_EQ(cells[0], cv::Vec2s(0, 0));
  // A view without memory, or whose rows overlap, has no cells to write; one without cells has.
  EXPECT_EQ(renderer_.CalcMap({nullptr, kMapSize.height, kMapSize.width, kMapSize.width}, frame_),
            kFailed);
  EXPECT_EQ(renderer_.CalcMap({map.ptr<cv::Vec2f>(), 2, 4, 3}, frame_), kFailed);
  EXPECT_EQ(renderer_.CalcMapMultiStabilizer({nullptr, 1, 1, 1}, frame_), kFailed);
  EXPECT_EQ(renderer_.CalcGridMap({nullptr, 2, 2, 2}, frame_, {0, 0}), kFailed);
  EXPECT_EQ(renderer_.CalcGridMapOnePass({cells, 2, 2, 1}, {0, 0}, frame_), kFailed);
  EXPECT_EQ(renderer_.CalcMap({nullptr, 5, 0, 0}, frame_), 0);

  CalmtrackRender2 unprojected;
  unprojected.SetStabilizer(TrackOf(motion_));
  EXPECT_EQ(unprojected.CalcMap(MapView::Of(map), frame_), kFailed);
  // From here on the fixture's renderer has lost its track; the calls below depend on this order.
  renderer_.SetStabilizer(nullptr);
  EXPECT_EQ(renderer_.CalcMapMultiStabilizer(MapView::Of(map), frame_), kFailed);
  EXPECT_EQ(renderer_.MapPoint({0, 0}, frame_), Vector2d::Constant(INFINITY));
  renderer_.SetStabilizer(EmptyTrack());
  EXPECT_EQ(renderer_.CalcMap(MapView::Of(map), frame_), kFailed);
  EXPECT_EQ(renderer_.CalcGridMap({cells, 2, 2, 2}, frame_, {0, 0}), kFailed);
  // Must come before the next call, which fills the map.
  EXPECT_TRUE(IsBlank(map));

  // With an empty track CalcMap fails, but this call succeeds and shows the directions as if the
  // camera had not turned.
  EXPECT_EQ(renderer_.CalcMapMultiStabilizer(MapView::Of(map), frame_), 0);
  EXPECT_TRUE(Shows(map, lens_, DirectionOf, {.normalized = false}));
}

}  // namespace
}  // namespace calmtrack
