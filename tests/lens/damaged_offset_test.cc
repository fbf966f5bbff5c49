// Offsets come from files. Under the sanitizers this also shows that no reader goes out of bounds.
#include <random>

#include "helpers.h"
#include "lens/boundary/project_boundry.h"
#include "lens/convert/convert_offset.h"
#include "lens/convert/crop.h"
#include "lens/convert/default_offset.h"
#include "lens/convert/frame_layout.h"
#include "lens/convert/rebase.h"
#include "lens/convert/rotate.h"
#include "lens/convert/split_merge.h"
#include "lens/convert/stitcher_script.h"
#include "lens/map/fisheye_map.h"
#include "lens/map/multi_lens_map_set.h"
#include "lens/offset/lens_offset_edit.h"
#include "lens/offset/lens_offset_merge.h"

namespace lens_test {
namespace {

namespace convert = tvq::OffsetConvert;

// Cycles through the eight shared offsets, overwrites one or two fields in each copy and cuts
// about one in ten short. The generator has a fixed seed, and mt19937 yields the same sequence on
// any platform, so a text that fails once comes back on the next run.
std::vector<std::string> DamagedOffsets(int count) {
  const char* const kValues[] = {"0",     "-1",     "3",   "1e-30", "1e30",       "1e999",
                                 "nan",   "1_1",    "x",   "200",   "2147483647", "-2147483648",
                                 "65535", "131072", "0.5", "196608"};
  std::mt19937 random(1);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string text = kAllOffsets[i % kAllOffsets.size()];
    for (int edits = 1 + random() % 2; edits > 0; --edits) {
      // Fields are counted anew for each edit, because the value 1_1 holds a separator and leaves
      // the text one field longer.
      const int field = random() % Split(text, '_').size();
      text = WithField(text, field, kValues[random() % std::size(kValues)]);
    }
    // The new length runs from 0 to one below the old, so the text may end inside a number or be
    // empty.
    if (random() % 10 == 0) text.resize(random() % text.size());
    texts.push_back(text);
  }
  return texts;
}

TEST(DamagedOffset, ConversionsNeverPrintANumberThatIsNotFinite) {
  int round = 0;
  for (const std::string& text : DamagedOffsets(600)) {
    const auto expect_sound = [&](auto conversion, auto... arguments) {
      std::string out;
      conversion(text, out, arguments...);
      // Output equal to the input passes, since the input may itself hold nan or x. Anything else
      // may have only digits, minus signs, dots and underscores, so nan, inf and exponents fail,
      // while an empty result matches.
      if (out != text) {
        EXPECT_THAT(out, testing::MatchesRegex("[-0-9._]*")) << text;
      }
    };
    // The counter runs on across texts: 600 texts times 5 calls make 3000, so each mode from 0 to
    // 52 comes up at least 56 times, on changing texts.
    for (int i = 0; i < 5; ++i) expect_sound(convert::ConvertOffset, round++ % 53);
    expect_sound(convert::ConvertSensorModeOffset, round % 17);
    expect_sound(convert::RotateSingleLensOffset, 90, true, true);
    expect_sound(convert::RotateDualLensOffset, 90, true);
    expect_sound(convert::ConvertSelfieOffset);
    expect_sound(convert::BalanceLensRotations);
    expect_sound(convert::ConvertDualLensLayout, 1 + round % 2);
    expect_sound(convert::ExtractLensOffset, 1);
    expect_sound(hqc::DoubleOffsetHeight);
    expect_sound(tvq::SwapDualLensOffset);
    expect_sound(tvq::CropOffsetStringPerLens, tvq::GetCropPreset(0));
    expect_sound([](const std::string& in, std::string& out) {
      tvq::MergeOffsetV1V2V3(kSingleOffsetV1, kSingleOffsetV2, in, out);
    });
    expect_sound([](const std::string& in, std::string& out) {
      tvq::MergeOffsetV1V2(kSingleOffsetV1, in, out);
    });
    expect_sound(
        [](const std::string& in, std::string& out) { tvq::MergeOffsetV1V2(in, "", out); });
  }
}

TEST(DamagedOffset, ReadersAgreeOnWhatIsAnOffset) {
  for (const std::string& text : DamagedOffsets(400)) {
    SCOPED_TRACE(text);
    tvq::LensOffsets lenses;
    const bool parsed = tvq::ParseOffsetString(text, lenses) == 0;
    const bool well_formed = hqc::CameraOffset::CheckOffsetString(text) == 0;
    // Agreement is asked one way only: what CheckOffsetString accepts, ParseOffsetString must read
    // too, unless the text ends in an underscore.
    EXPECT_TRUE(parsed || !well_formed || text.ends_with('_'));
    EXPECT_EQ(convert::IsDefaultOffset(text) != convert::kOffsetUnreadable, well_formed);
    EXPECT_TRUE(well_formed || hqc::CreatePerspectiveMapFromOffset(text, 4, 4, 90).empty());

    const auto boundary = tvq::CreateProjectBoundry(tvq::kStereoscopicBoundry);
    boundary->SetLensOffset(text, true);
    boundary->SetDestinationCamera(Eigen::Vector4d(1, 1, 160, 90));
    EXPECT_EQ(boundary->model != nullptr, parsed);
    // Runs even where no model was made, so the clamp has to give a finite rotation without one.
    EXPECT_TRUE(boundary->ClampRotation(Turn(170, Vector3d::UnitY())).coeffs().allFinite());

    hqc::MultiLensMapSet set;
    set.InitFromLegacyString(text);
    set.InitFromCameraOffset(text, 8, 4);
    ASSERT_EQ(!set.lenses.empty(), well_formed);
    if (!well_formed) continue;
    EXPECT_TRUE(cv::checkRange(cv::Mat(4, 8, CV_32FC2, set.CreatePanoramaMap(0, 1, 1))));
    std::vector<convert::StitcherLensParams> params;
    std::vector<convert::StitcherLensAngles> angles;
    const int result = convert::ComputeStitcherParams(text, 0, 0, 0, params, angles);
    // A sum is not finite if any of its terms is not, so one check covers three numbers. The calls
    // of at(1) also demand two entries, even for an offset with one lens.
    EXPECT_TRUE(result == -1 || std::isfinite(angles.at(1).yaw + params.at(0).d + params.at(1).e));
  }
}

}  // namespace
}  // namespace lens_test
