/*
 * Drives the footage filters with a synthetic camera motion and checks their answers, their
 * archives and their refusals. The usual path is SetUpLens, then FeedClip, then Process, and only
 * then Filter for the view at a time. Many tests write the filters' fields directly to reach a
 * state, or read them to see what a call left behind. Expected layouts come from bytes packed by
 * Python, while the damage tests alter an archive that the filter itself wrote.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "filter_fixture.h"
#include "support/files.h"
#include "viewpath/footage/adaptive_viewport_filter.h"
#include "viewpath/footage/auto_fov_filter.h"
#include "viewpath/footage/footage_filter_factory.h"
#include "viewpath/footage/rotation_filter.h"
#include "viewpath/footage/spline_smooth_filter.h"
#include "viewpath/footage/viewport_filter.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using namespace tvq::testing;

// The angle is in radians and ignores the sign of a quaternion, since q and -q are the same
// rotation. A test that cares about the sign has to compare coefficients instead.
double AngleBetween(const Quaterniond& a, const Quaterniond& b) { return a.angularDistance(b); }

// The lens-free filter's fields, as the archive must lay them out after the boundary's form.
constexpr char kInterfaceFields[] = R"(
q = struct.pack
lens = (q('<QQ2dQ2d', 2, 1, 0, 0, 0, 0, 0) + q('<ii', -1, -1) + q('<QQii', 2, 1, 0, 0) +
        q('<di', 0, 0) + q('<QQ9d', 3, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1) + q('<3di', 0, 0, 0, 11))
fields = (q('<3dBBdi3dddBiBBdii', 0.25, 0, 1, 0, 1, 0.5, 12, 0, 0, 1, 0.125, -0.5, 1, 3, 0, 1,
            0.02, 0, 8) +
          q('<i', -1) + lens + q('<dd', 1.0471870792210858, 0.17453292519943295) +
          q('<4dB', 0, 0, 0.6, 0.8, 1))
print(fields.hex())
)";

// Compares the archive in two parts, the tags with the boundary and then the plain fields, and
// finally reads it back. The numbers set here mostly differ from one another, so that two fields
// written in the wrong order change the bytes.
TEST(FilterInterf, ArchiveLaysOutEveryField) {
  FootageViewportFilter_FIR filter;
  filter.upVector_ = {0.25, 0, 1};
  filter.useGravityCalib_ = false;
  filter.autoRoll_ = true;
  filter.flipBand_ = 0.5;
  filter.flipSteps_ = 12;
  filter.lastHorizontal_ = 0.125;
  filter.lastSide_ = -0.5;
  filter.flipSide_ = true;
  filter.flipStep_ = 3;
  filter.firstSample_ = false;
  filter.readoutTime_ = 0.02;
  filter.readoutAlongRows_ = false;
  filter.stabType_ = TVQ_RELATIVE_HORIZON_LINE_REFINE;
  // Eigen's constructor takes w first but stores x, y, z, w, so this rotation appears in the
  // expected bytes as 0, 0, 0.6, 0.8.
  filter.outputRotation_ = Quaterniond(0.8, 0, 0, 0.6);
  filter.openGLMode_ = true;

  ByteArchiveWriter expected;
  // This filter has no lens, so its boundary must serialize just like a newly created stereoscopic
  // one. Building the prefix this way leaves only the fields after it to the Python script.
  expected.WriteString("FootageFilterBase_FIR").WriteString("FilterInterf");
  CreateProjectBoundry(kStereoscopicBoundry)->Serialize(expected);
  const std::string prefix = Hex(expected.bytes());
  const std::string bytes = Hex(Bytes(filter));
  // Stops here if the archive is too short, because substr throws when it starts beyond the end of
  // the string.
  ASSERT_GT(bytes.size(), prefix.size());
  EXPECT_EQ(bytes.substr(0, prefix.size()), prefix);
  const std::string fields = PythonBytes(kInterfaceFields);
  // Only as many digits as the script printed are compared. The lists that follow the fields are
  // covered by the read-back below.
  EXPECT_EQ(bytes.substr(prefix.size(), fields.size()), fields);

  // A filter without a lens reads back in step with what follows its boundary.
  FootageViewportFilter_FIR restored;
  ByteArchiveReader reader(Bytes(filter));
  ASSERT_TRUE(restored.Deserialize(reader));
  // Nothing may be left over: a reader that skipped a field could still report success, but would
  // end at the wrong place.
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_EQ(Hex(Bytes(restored)), bytes);
}

TEST(FilterInterf, ArchiveRefusesDamageAndTruncation) {
  FootageViewportFilter_FIR filter;
  SetUpLens(filter);
  // The exposure of 20 ms is positive, so the clip also records exposure limits and that list is
  // not empty in the archive.
  FeedClip(filter, ShakyPan(), 1, 20);
  const std::vector<char> bytes = Bytes(filter);

  {
    FootageViewportFilter_FIR restored;
    ByteArchiveReader reader(bytes);
    ASSERT_TRUE(restored.Deserialize(reader));
    EXPECT_EQ(Hex(Bytes(restored)), Hex(bytes));
    EXPECT_EQ(restored.boundry_->GetSourceResolution(), filter.boundry_->GetSourceResolution());
  }
  // Overwrites bytes in a copy without changing its length, so the offsets below hold for the
  // damaged copies too.
  const auto damaged = [&](size_t at, const std::string& text) {
    std::vector<char> copy = bytes;
    std::memcpy(&copy[at], text.data(), text.size());
    return copy;
  };
  // A string is stored as a 4-byte length and its characters. "FootageFilterBase_FIR" has 21, so
  // the outer tag ends at 25; "FilterInterf" has 12, so the next ends at 41, and the text of the
  // boundary's tag starts at 45.
  const size_t outer = 4 + 21, inner = outer + 4 + 12, boundary = inner + 4;
  const struct {
    const char* damage;
    std::vector<char> bytes;
    size_t read;  // Of the bytes, when only the tag may be read.
  } cases[] = {
      {"outer tag", damaged(4, "X"), outer},
      {"interface tag", damaged(outer + 4, "X"), 0},
      {"boundary tag", damaged(boundary + 1, "X"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    FootageViewportFilter_FIR restored;
    ByteArchiveReader reader(c.bytes);
    EXPECT_FALSE(restored.Deserialize(reader));
    // Zero means that the position is not checked. For the outer tag the reader must stop at byte
    // 25, before it touches anything that follows.
    if (c.read != 0) {
      EXPECT_EQ(reader.cursor(), c.read);
    }
  }
  // Cuts the archive at each possible length, the empty one included. A cut may show up as a plain
  // refusal or as the reader's exception, but never as success.
  for (size_t size = 0; size < bytes.size(); ++size) {
    FootageViewportFilter_FIR restored;
    ByteArchiveReader reader(std::vector<char>(bytes.begin(), bytes.begin() + size));
    try {
      EXPECT_FALSE(restored.Deserialize(reader)) << size;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Premature end of array!");
    }
  }
}

TEST(FootageFilterBase, ArchiveRefusesHugeAndDisagreeingLists) {
  FootageViewportFilter_FIR filter;
  FeedClip(filter, ShakyPan(), 0.1);
  // Gives the raw orientations the same length as the times, so that the count altered below is
  // the only disagreement between the lists.
  filter.rawOrients_.assign(filter.times_.size(), Quaterniond::Identity());
  std::vector<char> bytes = Bytes(filter);
  // The archive ends with the count of times, the times and one more 8-byte count. Four samples
  // make that 8 + 32 + 8 bytes, so the count of times starts 48 bytes before the end.
  const size_t times = bytes.size() - 8 - 8 * filter.times_.size() - 8;
  uint64_t count = 0;
  std::memcpy(&count, &bytes[times], 8);
  ASSERT_EQ(count, filter.times_.size());

  // 2^62 entries of 8 bytes are 2^65 bytes, which wraps to zero in 64 bits, so a length test that
  // multiplies would let that count through. One too many takes the final count for a time and
  // leaves nothing to read for the next list.
  for (const uint64_t wrong : {uint64_t{1} << 62, count + 1, count - 1}) {
    SCOPED_TRACE(wrong);
    std::vector<char> copy = bytes;
    std::memcpy(&copy[times], &wrong, 8);
    if (wrong == count - 1) {
      // The list ends early, so the next count is read from the last time: refuse by length.
      copy.resize(copy.size() - 8);
      // The zero replaces the fourth time and becomes the count of the next list. The archive is
      // then well formed, with three times against four orientations, and only a comparison of
      // lengths can refuse it.
      const uint64_t none = 0;
      std::memcpy(&copy[copy.size() - 8], &none, 8);
    }
    FootageViewportFilter_FIR restored;
    ByteArchiveReader reader(copy);
    bool read = true;
    try {
      read = restored.Deserialize(reader);
    } catch (const std::runtime_error&) {
      read = false;
    }
    EXPECT_FALSE(read);
    // A refusal, by result or by exception, must not leave a partly read list of times behind.
    EXPECT_TRUE(restored.times_.empty());
  }
}

TEST(FilterInterf, LensAndBoundaryCheck) {
  FootageViewportFilter_FIR filter;
  SetUpLens(filter);
  const auto model = filter.boundry_->model;
  EXPECT_FALSE(filter.SetLensOffset("0_7", true));
  // A lens text that is refused leaves the earlier model in place, the same object as before.
  EXPECT_EQ(filter.boundry_->model, model);

  Quaterniond camera = Quaterniond::Identity(), far = AboutZ(kPi / 2);
  // Attaching needs an orientation source and fails without one. The check can still be called
  // after that failure and answers false, which is why this is tried before the source is set.
  EXPECT_FALSE(filter.AttachBoundaryCheck());
  EXPECT_FALSE(filter.boundaryCheck_(camera, far, 0));
  filter.orientationSource_ = [](double) { return Quaterniond::Identity(); };
  ASSERT_TRUE(filter.AttachBoundaryCheck());
  // True means that the view leaves the lens: a quarter turn puts its axis at 90 degrees, beyond
  // the 75-degree half field, while the view along the camera's axis stays inside.
  EXPECT_TRUE(filter.boundaryCheck_(camera, far, 0));
  EXPECT_FALSE(filter.boundaryCheck_(camera, camera, 0));
}

TEST(FilterInterf, RollFollowsThePoseAndTheFace) {
  FootageViewportFilter_FIR filter;
  SetUpLens(filter);
  const Quaterniond upside_down = AboutX(kPi);
  filter.useGravityCalib_ = false;
  EXPECT_EQ(filter.GetGravityRoll(upside_down), 0);
  filter.useGravityCalib_ = true;
  // The pose is taken from the detector rather than assumed, so this tests only how a pose becomes
  // a roll: poses 1 to 3 give that many quarter turns, for example pose 2 gives pi, and other
  // poses give none.
  const int pose = filter.poseDetector_.Classify(upside_down);
  EXPECT_NEAR(filter.GetGravityRoll(upside_down), pose > 0 && pose < 4 ? pose * kPi / 2 : 0, 0);
  FootageViewportFilter_FIR lensless;
  // Without a lens the roll comes back unchanged.
  EXPECT_EQ(lensless.AdjustAutoRoll(0.3), 0.3);

  ProjectBoundry& boundary = *filter.boundry_;
  for (const int face : {0, 1}) {
    SCOPED_TRACE(face);
    boundary.SetCameraFace(face);
    // The face's own orientation has to be saved after SetCameraFace and before any roll, since
    // the rolls below are measured from it.
    const Quaterniond plain = boundary.faceOrientation;
    EXPECT_TRUE(SetProjectBoundryRoll(boundary, 0));
    EXPECT_LT(AngleBetween(boundary.faceOrientation, plain), 1e-12);
    SetProjectBoundryRoll(boundary, 0.4);
    EXPECT_TRUE(boundary.adjustOrientation.isApprox(AboutX(0.4)));
    // The roll turns the face about its own x axis, with opposite signs for the two faces. It
    // replaces the zero roll set before it and starts again from the plain orientation.
    const Quaterniond expected = plain * AboutX(face == 1 ? 0.4 : -0.4);
    EXPECT_LT(AngleBetween(boundary.faceOrientation, expected), 1e-12);
  }
  boundary.SetCameraFace(0);
  const Quaterniond plain = boundary.faceOrientation;
  SetProjectBoundryRoll(boundary, 0);
  // On face 0 even a zero roll flips the sign of all four coefficients. The rotation is the same,
  // so AngleBetween would not notice; the coefficients are compared to pin the sign.
  EXPECT_TRUE(boundary.faceOrientation.coeffs().isApprox(-plain.coeffs()));
}

TEST(FootageFilterBase, ExposureLimitsAndIntervals) {
  FootageViewportFilter_FIR filter;
  const struct {
    double exposure, limit;
  } limits[] = {{11.9, 1.57},
                {12, ToRadians(12)},
                {20, ToRadians(3)},
                {33.4, ToRadians(0.25)},
                {40, ToRadians(0.25)},
                {100, ToRadians(0.25)},
                // Each class ends where (33.4 - e) / 4 + 0.5 is a whole number.
                {15.4 - 1e-9, ToRadians(12)},
                {15.4 + 1e-9, ToRadians(6)},
                {19.4 - 1e-9, ToRadians(6)},
                {19.4 + 1e-9, ToRadians(3)},
                {23.4 - 1e-9, ToRadians(3)},
                {23.4 + 1e-9, ToRadians(1)},
                {27.4 - 1e-9, ToRadians(1)},
                {27.4 + 1e-9, ToRadians(0.5)},
                {31.4 - 1e-9, ToRadians(0.5)},
                {31.4 + 1e-9, ToRadians(0.25)},
                // Longer than any whole number of classes: a damaged exposure time.
                {4e142, ToRadians(0.25)},
                {std::numeric_limits<double>::max(), ToRadians(0.25)},
                {std::numeric_limits<double>::infinity(), ToRadians(0.25)}};
  // For 20 ms, (33.4 - 20) / 4 + 0.5 = 3.85, whose whole part 3 selects the 3-degree limit. Below
  // 12 ms the classes do not apply and the limit is 1.57 radians.
  for (const auto& c : limits) {
    SCOPED_TRACE(c.exposure);
    EXPECT_NEAR(filter.ExposureToLimit(c.exposure), c.limit, 1e-15);
  }
  filter.Feed(Quaterniond::Identity(), 0, -1);
  filter.Feed(Quaterniond::Identity(), 1, 0);
  filter.Feed(Quaterniond::Identity(), 2, 25);
  // Only the exposure of 25 is recorded. Zero and the -1 that FeedClip passes by default add no
  // limit, so this list can be shorter than the list of times.
  EXPECT_EQ(filter.exposureLimits_.size(), 1u);

  const std::vector<double> times = {0, 1, 2, 3, 4};
  const struct {
    std::vector<double> times;
    double x;
    int lo, n, expected;
  } intervals[] = {
      {times, 2.5, 0, 4, 2},  {times, 3.9, 0, 4, 3}, {times, 1, 0, 4, 1},
      {{0, 1}, 0.5, 0, 1, 0}, {{0, 1}, 1, 0, 1, 1},  {{5}, 7, 0, 1, 0},
      {{5}, 7, 1, 1, -1},     {times, 1, -1, 4, -1}, {{}, 1, 0, 3, -1},
  };
  // The answer is the index of the sample at or before x: 2.5 gives 2, and a time equal to a
  // sample gives that sample. A start outside the list, or an empty list, gives -1.
  for (const auto& c : intervals) {
    EXPECT_EQ(FootageFilterBase_FIR::FindInterval(c.times, c.x, c.lo, c.n), c.expected) << c.x;
  }
}

TEST(FootageFilterBase, ResetDropsTheClipAndKeepsTheSetUp) {
  AdaptiveViewPortFilter filter;
  SetUpLens(filter);
  filter.nightMode_ = false;
  // Nine bits are set here, but the flag reads back below as 0xff, the low eight.
  filter.SetFilterFlag(0x1ff);
  FeedClip(filter, ShakyPan(), 1, 30);
  ASSERT_EQ(filter.Process(), 0);
  // Set by hand to a value other than zero, so that the check after Reset shows it was really
  // cleared.
  filter.flipStep_ = 4;
  filter.Reset();
  EXPECT_TRUE(filter.times_.empty() && filter.rawOrients_.empty() &&
              filter.smoothOrients_.empty() && filter.exposureLimits_.empty() &&
              filter.trackAngles_.empty());
  EXPECT_EQ(filter.flipStep_, 0);
  EXPECT_FALSE(filter.nightMode_);
  EXPECT_EQ(filter.filterFlag_, 0xff);
  EXPECT_EQ(filter.exposureTable_.size(), 6u);
  EXPECT_NE(filter.boundry_->model, nullptr);
}

// Answers one orientation at every time.
class FixedFilter : public FootageFilterBase_FIR {
 public:
  explicit FixedFilter(const Quaterniond& q) : q_(q) {}
  int32_t Filter(double, Quaterniond* out) override {
    *out = q_;
    // An unusual status, so the test can tell that GetCameraTrackAngles passes on what Filter
    // returned.
    return 7;
  }
  double SetSamplePeriod(double) override { return 0; }
  void SetReferenceVector(const double*) override {}
  void Feed(const Quaterniond&, double, double) override {}
  int32_t Process() override { return 0; }

 private:
  Quaterniond q_;
};

TEST(FootageFilterBase, TrackAnglesFlipForAnUpsideDownView) {
  const double pitch = 0.2, yaw = 0.7;
  // The second case rolls this view by half a turn about its own x axis, which leaves the axis
  // where it was. The same direction is then described by pitch pi - 0.2 and yaw 0.7 + pi.
  const Quaterniond level = AdaptiveViewPortFilter::AnglesToQuaternion({pitch, yaw});
  const struct {
    Quaterniond q;
    double pitch, yaw;
  } cases[] = {{level, pitch, yaw}, {level * AboutX(kPi), kPi - pitch, yaw + kPi}};
  for (const auto& c : cases) {
    FixedFilter filter(c.q);
    double angles[2];
    EXPECT_EQ(filter.GetCameraTrackAngles(0, angles), 7);
    // Either pair of angles describes the view's axis; a view rolled upside down takes the other.
    EXPECT_NEAR(std::remainder(angles[0] - c.pitch, 2 * kPi), 0, 1e-9);
    // Angles that differ by whole turns are equal here; remainder brings the difference to within
    // half a turn of zero before it is compared.
    EXPECT_NEAR(std::remainder(angles[1] - c.yaw, 2 * kPi), 0, 1e-9);
  }
}

TEST(FootageFilterBase, DumpNeedsAReferenceSource) {
  FootageViewportFilter_FIR filter;
  SetUpLens(filter);
  FeedClip(filter, ShakyPan(), 0.2);
  filter.Process();
  support::TempDir folder;
  const std::string path = folder / "dump.txt";
  filter.DumpToFile(path);
  // Without a reference source the dump does not even create the file.
  EXPECT_FALSE(std::ifstream(path).good());
  const support::CameraMotion motion = ShakyPan();
  // The source refers to the local motion rather than copying it, so it may be called only while
  // that variable lives.
  filter.referenceSource_ = [&](double t) { return motion.Orientation(t); };
  filter.DumpToFile(path);
  std::ifstream dump(path);
  int lines = 0;
  for (std::string line; std::getline(dump, line);) ++lines;
  // Each sample yields 48 lines, so the seven samples of this clip give 336.
  EXPECT_EQ(lines, static_cast<int>(filter.times_.size()) * 48);
}

TEST(ViewportFilter, FollowsThePanAndDropsTheShake) {
  FootageViewportFilter_FIR filter;
  // The view turns (-1, 0, 0) to the camera's -x axis, and so its own x axis to the camera's.
  ExpectFollowsShakyPan(filter, [](const Quaterniond& q) { return q * Vector3d::UnitX(); });
}

TEST(ViewportFilter, AnswersOutsideTheSamplesAndWithoutThem) {
  FootageViewportFilter_FIR filter;
  Quaterniond out;
  filter.stabType_ = kStill;
  // With no samples the answer is the identity, so callers get a valid rotation even before the
  // first Feed.
  EXPECT_EQ(filter.Filter(3, &out), 0);
  EXPECT_TRUE(out.isApprox(Quaterniond::Identity()));
  filter.stabType_ = kFullDirectional;
  filter.Filter(3, &out);
  EXPECT_TRUE(out.isApprox(Quaterniond::Identity()));

  const Quaterniond turned = AboutZ(0.5) * Quaterniond(Eigen::AngleAxisd(0.3, Vector3d::UnitY()));
  // Feed takes the inverse of the orientation that the answer is compared with, hence the
  // conjugate. A single sample then answers for times before, at and after it.
  filter.Feed(turned.conjugate(), 1, -1);
  for (double t : {0.0, 1.0, 5.0}) {
    filter.Filter(t, &out);
    // Compares only where the -x axis points, which leaves the roll about that axis open.
    EXPECT_TRUE((out * -Vector3d::UnitX()).isApprox(turned * -Vector3d::UnitX())) << t;
  }
  // A second sample at the same time makes an interval of zero length, where dividing by the
  // length would give NaN.
  filter.Feed(turned.conjugate(), 1, -1);
  filter.Filter(1, &out);
  EXPECT_FALSE(out.coeffs().hasNaN());
  for (const int type : {kZDirectional, kBulletTimeZDirectional}) {
    filter.stabType_ = type;
    filter.Filter(1, &out);
    // These two types keep the view's x axis level, so its z component vanishes although the fed
    // direction is tilted.
    EXPECT_NEAR((out * Vector3d::UnitX()).z(), 0, 1e-12);
  }

  // Directions that no longer match the times: after a late reference vector.
  const double v[3] = {0, 1, 0};
  filter.SetReferenceVector(v);
  EXPECT_EQ(filter.Filter(1, &out), 0);
  EXPECT_TRUE(out.isApprox(Quaterniond::Identity()));
  EXPECT_EQ(filter.SetSamplePeriod(0), 0);
  EXPECT_EQ(filter.SetSamplePeriod(-1), 0);
  // The answer is the sample rate, 1 / 0.04 = 25. Periods of zero or less have no rate and give 0.
  EXPECT_NEAR(filter.SetSamplePeriod(0.04), 25, 1e-12);
}

constexpr char kViewportExport[] = R"(
q = struct.pack
print((q('<3dQQ4d3di', -1, 0, 0, 4, 1, 0, 0, 0, 1, 0.7853981633974483, 0.04, 25, 7) +
       q('<Q6d', 2, 0, 0.6, 0.8, 1, 0, 0) + q('<Q2d', 2, 0.5, 1.5)).hex())
)";

TEST(ViewportFilter, StateExportReadsBack) {
  FootageViewportFilter_FIR filter;
  filter.SetSamplePeriod(0.04);
  filter.stabType_ = kBulletTimeZDirectional;
  filter.directions_ = {{0, 0.6, 0.8}, {1, 0, 0}};
  filter.times_ = {0.5, 1.5};
  // The leftover byte shows that the export replaces the contents of the buffer instead of
  // appending to them.
  std::vector<char> state = {'x'};
  const uint32_t size = filter.GetMemorySize(&state);
  EXPECT_EQ(size, state.size());
  EXPECT_EQ(Hex(state), PythonBytes(kViewportExport));

  FootageViewportFilter_FIR restored;
  // The result is the number of bytes consumed, which must be the whole state.
  EXPECT_EQ(restored.SetMemoryData(state), static_cast<int32_t>(state.size()));
  std::vector<char> again;
  restored.GetMemorySize(&again);
  EXPECT_EQ(again, state);
  Quaterniond a, b;
  filter.Filter(1, &a);
  restored.Filter(1, &b);
  // The doubles are restored bit for bit, so the two answers must be equal without a tolerance.
  EXPECT_EQ(a.coeffs(), b.coeffs());
  // One missing byte cuts into the last time, and the reader throws rather than filling it in.
  state.resize(state.size() - 1);
  EXPECT_THROW(restored.SetMemoryData(state), std::runtime_error);
}

TEST(AdaptiveViewport, FollowsThePanAndDropsTheShake) {
  AdaptiveViewPortFilter filter;
  ExpectFollowsShakyPan(filter, [](const Quaterniond& q) { return q * Vector3d::UnitX(); });
}

TEST(AdaptiveViewport, StatusesAndCorrections) {
  AdaptiveViewPortFilter filter;
  SetUpLens(filter);
  Quaterniond out;
  EXPECT_EQ(filter.Process(), -1);
  EXPECT_EQ(filter.Filter(0, &out), AdaptiveViewPortFilter::kNoTrack);
  // With no track there is no key to correct, and the call must not create one.
  filter.UpdateCameraTrackOrientation(0, 1, 1);
  EXPECT_TRUE(filter.trackAngles_.empty());

  filter.Feed(AboutZ(0.3).conjugate(), 1, -1);
  ASSERT_EQ(filter.Process(), 0);
  // One sample answers for other times as well, here 9 against a sample at 1, and the status tells
  // the caller that nothing was interpolated.
  EXPECT_EQ(filter.Filter(9, &out), AdaptiveViewPortFilter::kSingleSample);
  EXPECT_TRUE((out * Vector3d::UnitX()).isApprox(AboutZ(0.3) * Vector3d::UnitX()));

  // The clip below starts at time 0, so the sample at 1 must go first or the times would not rise.
  filter.Clear();
  const support::CameraMotion motion = ShakyPan();
  FeedClip(filter, motion, 2);
  ASSERT_EQ(filter.Process(), 0);
  const auto seeded = filter.trackAngles_;
  // Correcting a key to the angles it already has is a zero correction and must leave the whole
  // track as it was.
  filter.UpdateCameraTrackOrientation(filter.times_[0], seeded[0].x(), seeded[0].y());
  for (size_t i = 0; i < seeded.size(); ++i)
    EXPECT_TRUE(filter.trackAngles_[i].isApprox(seeded[i]));

  EXPECT_EQ(filter.Filter(-1, &out), AdaptiveViewPortFilter::kBeforeFirst);
  const Quaterniond first = out;
  // A time that is no number is answered as one before the clip, with an orientation.
  EXPECT_EQ(filter.Filter(std::nan(""), &out), AdaptiveViewPortFilter::kBeforeFirst);
  EXPECT_TRUE(out.isApprox(first));
  // The time of the last sample itself already counts as after the clip, not as interpolated.
  EXPECT_EQ(filter.Filter(filter.times_.back(), &out), AdaptiveViewPortFilter::kAfterLast);
  EXPECT_EQ(filter.Filter(1.01, &out), AdaptiveViewPortFilter::kInterpolated);

  const struct {
    double t;
    size_t key;
  } keys[] = {{10.5 / kRate, 10}, {11 / kRate, 11}};
  // A correction lands on the sample at or before its time: 10.5 / 30 s lies between samples 10
  // and 11 and sets key 10, while 11 / 30 s sets key 11.
  for (const auto& c : keys) {
    filter.UpdateCameraTrackOrientation(c.t, 0.25, 1.5);
    EXPECT_TRUE(filter.trackAngles_[c.key].isApprox(Eigen::Vector2d(0.25, 1.5))) << c.t;
    filter.Filter(filter.times_[c.key], &out);
    EXPECT_TRUE(out.isApprox(AdaptiveViewPortFilter::AnglesToQuaternion({0.25, 1.5})));
  }
}

// A correction whose pitch or yaw is no finite angle is refused: the track and every answer stay
// as they were, where the whole track turned to no number with a status of success.
TEST(AdaptiveViewport, CorrectionThatIsNoAngleChangesNothing) {
  AdaptiveViewPortFilter filter;
  SetUpLens(filter);
  FeedClip(filter, ShakyPan(), 2);
  ASSERT_EQ(filter.Process(), 0);
  // A valid correction goes first, so the refusals below must also preserve a track that has
  // already been corrected.
  filter.UpdateCameraTrackOrientation(1, 0.25, 1.5);
  const auto track = filter.trackAngles_;
  Quaterniond before;
  ASSERT_EQ(filter.Filter(1.01, &before), AdaptiveViewPortFilter::kInterpolated);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double angles[][2] = {{nan, 1.5}, {0.25, nan}, {inf, 1.5}, {0.25, -inf}};
  for (const auto& a : angles) {
    SCOPED_TRACE(::testing::Message() << a[0] << " " << a[1]);
    filter.UpdateCameraTrackOrientation(1, a[0], a[1]);
    // The comparison is exact, and NaN is unequal even to itself, so a single NaN in the track
    // makes it fail.
    EXPECT_EQ(filter.trackAngles_, track);
    Quaterniond out;
    EXPECT_EQ(filter.Filter(1.01, &out), AdaptiveViewPortFilter::kInterpolated);
    EXPECT_TRUE(out.coeffs().allFinite());
    EXPECT_EQ(out.coeffs(), before.coeffs());
  }
}

TEST(FootageFilterFactory, MakesEachTypeWithItsDefaults) {
  // The pointer argument is null and only carries the expected type. The filter is a temporary
  // that lives until the end of the return expression, so the cast must happen there.
  const auto is = [](int type, auto* product) {
    using Product = std::remove_pointer_t<decltype(product)>;
    return dynamic_cast<Product*>(CreateFootageFilter(type).get()) != nullptr;
  };
  EXPECT_TRUE(is(0, static_cast<FootageViewportFilter_FIR*>(nullptr)));
  EXPECT_TRUE(is(1, static_cast<FootageRotation3dFilter_FIR*>(nullptr)));
  EXPECT_TRUE(is(2, static_cast<AdaptiveViewPortFilter*>(nullptr)));
  EXPECT_TRUE(is(3, static_cast<SplineSmoothFilter*>(nullptr)));
  EXPECT_TRUE(is(4, static_cast<FootageFilterAutoFov*>(nullptr)));
  EXPECT_EQ(CreateFootageFilter(0)->stabType_, kFullDirectional);
  EXPECT_EQ(CreateFootageFilter(1)->stabType_, kFreeFootage);
  // Types just outside 0 to 4 give no filter, and callers have to test for null.
  for (const int type : {-1, 5}) EXPECT_EQ(CreateFootageFilter(type), nullptr);
}

// The cache reads and replaces a footage filter's smoothed track through the forms with a field of
// view per time. The rotation filter keeps such a track; the others answer from directions, track
// angles or a spline: they give no data and take none, and answer success, so that the render
// library still caches and restores the stabilisation type and render parameters.
TEST(FootageFilterFactory, OnlyAFilterWithASmoothedTrackFillsTheCache) {
  const std::vector<double> cachedTimes = {0, 1, 2};
  const FootageFilterBase_FIR::Quaternions cachedTrack(3, AboutZ(1));
  for (const int type : {0, 1, 2, 3}) {
    SCOPED_TRACE(type);
    const auto made = CreateFootageFilter(type);
    auto& filter = dynamic_cast<FootageFilterBase_FIR&>(*made);
    SetUpLens(filter);
    filter.stabType_ = kFreeFootage;
    filter.orientationSource_ = [](double t) { return ShakyPan().Orientation(t); };
    filter.referenceSource_ = filter.orientationSource_;
    FeedClip(filter, ShakyPan(), 2);
    filter.Process();
    Quaterniond before;
    filter.Filter(0.5, &before);

    // The outputs start with junk, so an empty list afterwards shows that the call cleared it
    // rather than left it alone.
    std::vector<double> times = {7};
    FootageFilterBase_FIR::Quaternions orients = {AboutX(1)};
    std::vector<double> fovs = {7};
    const int32_t got = filter.GetFootageFilterData(&times, &orients, &fovs);
    EXPECT_TRUE(fovs.empty());
    // Copied before the cached track goes in, so that it can be compared with the filter's track
    // on either side of that call.
    const auto kept = filter.smoothOrients_;
    const int32_t set = filter.SetFootageFilterData(cachedTimes, cachedTrack, {});
    Quaterniond after;
    filter.Filter(0.5, &after);
    if (type != 1) {
      EXPECT_EQ(got, 0);
      EXPECT_TRUE(times.empty() && orients.empty());
      EXPECT_EQ(set, 0);
      EXPECT_EQ(filter.smoothOrients_, kept);
      // Fed with the padding of the spline filter, ten samples each side, after Process.
      EXPECT_EQ(filter.times_.size(), type == 3 ? 81u : 61u);
      EXPECT_EQ(after.coeffs(), before.coeffs());
      continue;
    }
    // Two seconds at 30 samples a second.
    EXPECT_EQ(got, 0);
    ASSERT_EQ(times.size(), 61u);
    EXPECT_EQ(times.back(), 2);
    EXPECT_EQ(orients, kept);
    // Sample 30 is at 1 s, where the pan has turned about 10 degrees, or 0.17 radians, against 1
    // radian in the cached track. The final check can therefore tell the two tracks apart.
    EXPECT_GT(AngleBetween(orients[30], AboutZ(1)), 0.5);
    EXPECT_EQ(set, 0);
    EXPECT_EQ(filter.times_, cachedTimes);
    // The free-footage output is the track turned by the boundary's face and the output rotation.
    const Quaterniond expected =
        AboutZ(1) * filter.boundry_->faceOrientation * filter.outputRotation_;
    // The cached orientations are all equal, so the answer at 0.5, between the first two times, is
    // that same rotation whatever the interpolation.
    EXPECT_LT(AngleBetween(after, expected), 1e-12);
  }
}

}  // namespace
}  // namespace tvq
