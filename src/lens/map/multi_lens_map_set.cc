/*
 * Keeps the calibration of a camera's lenses and turns it into sampling maps for a panorama or a
 * cube face. An Init method fills `lenses` and `angles` in step, so that one index means one lens
 * in both; source and output sizes come from InitFromCameraOffset or Configure and have to be set
 * before a map that uses them is made. The map methods look the lens up with at(), leave the
 * computing to a builder and pass its array to Keep, which stores it and gives back the bare
 * pointer.
 */
#include "lens/map/multi_lens_map_set.h"

#include <algorithm>

#include "lens/convert/calibration.h"
#include "lens/curve/vision_table.h"

namespace hqc {
namespace {

namespace offset_text = tvq::offset_text;

constexpr int kAuxWidth = 2048;
constexpr int kAuxHeight = 1024;

// The field of view is looked up by lens type, so the caller's calibration has no say in it.
FisheyeLensParams LensRecord(cv::Point2f center, float radius, cv::Size size, int lens_type,
                             LensLayout layout, cv::Size aux = {kAuxWidth, kAuxHeight}) {
  return {.fov = static_cast<float>(hqc::GetLensFov(lens_type)),
          .centerX = center.x,
          .centerY = center.y,
          .radius = radius,
          .width = size.width,
          .height = size.height,
          .lensType = lens_type,
          .auxWidth = aux.width,
          .auxHeight = aux.height,
          .layout = layout};
}

}  // namespace

// Replaces the source sizes along with the lenses, so sizes given to Configure earlier are lost.
// `mode` and the maps already made stay as they are.
void MultiLensMapSet::InitFromCameraOffset(const std::string& offset, int output_width,
                                           int output_height) {
  const tvq::OffsetConvert::Calibration calibration(offset);
  const LensLayout layout = calibration.IsPair() ? kLensesSideBySide : kLensAlone;
  lenses.clear();
  angles.clear();
  sourceWidths.clear();
  sourceHeights.clear();
  for (const auto& lens : calibration.lenses) {
    // The empty `aux` stores 0 by 0 in place of the default auxiliary size.
    lenses.push_back(LensRecord({lens.cx, lens.cy}, lens.radius, {lens.width, lens.height},
                                lens.type, layout, /*aux=*/{}));
    angles.push_back(lens.angles);
    sourceWidths.push_back(lens.width);
    sourceHeights.push_back(lens.height);
  }
  outputWidth = output_width;
  outputHeight = output_height;
}

// Leaves the source and output sizes alone: after a change in the number of lenses, Configure has
// to bring the source lists back in step.
bool MultiLensMapSet::InitFromLegacyString(const std::string& offset) {
  offset_text::Fields fields;
  hqc::SplitString(offset, offset_text::kSeparator, fields);
  const int count = offset_text::ReadLensCount(fields);
  const bool pair = count == 2;
  const auto layout = pair ? offset_text::Layout::kSharedFrame : offset_text::Layout::kShort;
  // The camera type that closes the short layout is not read, and a lone lens has none.
  const int64_t needed = offset_text::FieldCount(layout, count) - (pair ? 0 : 1);
  // Tested before the lists are cleared, so that a refused string leaves the previous lenses
  // usable.
  if (count < 0 || std::ssize(fields) < needed) return false;

  lenses.clear();
  angles.clear();
  for (const offset_text::Block& block : offset_text::ReadBlocks(fields, layout)) {
    lenses.push_back(LensRecord(cv::Point2d(block.cx, block.cy), static_cast<float>(block.radius),
                                {block.width, block.height}, block.lens_type,
                                pair ? kLensesSideBySide : kLensAlone));
    angles.push_back(
        {static_cast<float>(block.aX), static_cast<float>(block.aY), static_cast<float>(block.aZ)});
  }
  return true;
}

// The length of `center_x` decides the number of lenses. With two centres, three radii are
// accepted and the third is ignored, while a single radius is refused. An empty `center_x`
// succeeds and leaves no lenses. Two lenses given this way are still recorded as standing alone,
// not side by side.
bool MultiLensMapSet::InitFromLists(const std::vector<float>& center_x,
                                    const std::vector<float>& center_y,
                                    const std::vector<float>& radius, const std::vector<float>& aX,
                                    const std::vector<float>& aY, const std::vector<float>& aZ,
                                    const std::vector<int>& width, const std::vector<int>& height,
                                    const std::vector<int>& lens_types) {
  const size_t shortest = std::min({center_y.size(), radius.size(), aX.size(), aY.size(), aZ.size(),
                                    width.size(), height.size(), lens_types.size()});
  if (shortest < center_x.size()) return false;
  lenses.clear();
  angles.clear();
  for (size_t i = 0; i < center_x.size(); ++i) {
    lenses.push_back(LensRecord({center_x[i], center_y[i]}, radius[i], {width[i], height[i]},
                                lens_types[i], kLensAlone));
    angles.push_back({aX[i], aY[i], aZ[i]});
  }
  return true;
}

// Keeps the lenses and angles, so it can follow an Init call; pointers and cv::Mat views handed
// out before it are dead afterwards.
void MultiLensMapSet::Configure(const std::vector<int>& source_widths,
                                const std::vector<int>& source_heights, int output_width,
                                int output_height, int new_mode) {
  ReleaseMaps();
  sourceWidths = source_widths;
  sourceHeights = source_heights;
  outputWidth = output_width;
  outputHeight = output_height;
  mode = new_mode;
}

float* MultiLensMapSet::CreatePanoramaMap(int lens, int normalize, int spread) {
  float roll = 0;
  if (mode == kBackToBackMode && lenses.size() == 2 && lens == 0) {
    roll = -180;
  } else if (spread == 1) {
    // Equal steps of a whole turn: in a ring of six, lens 2 gets -360 * 2 / 6 = -120 degrees.
    roll = -360.0f * static_cast<float>(lens) / static_cast<float>(lenses.size());
  }
  // A negative index turns into a huge size_t in at() and so throws like one past the end.
  return Keep(CreateLensEquirectMap(lenses.at(lens), angles.at(lens), sourceWidths.at(lens),
                                    sourceHeights.at(lens), outputWidth, outputHeight, 0, 0, 0, 0,
                                    roll, /*fov=*/0, normalize));
}

float* MultiLensMapSet::CreateCubeFaceMap(int lens, int face, int normalize) {
  // The span points into a temporary matrix, which lives until the call has returned.
  return CreateCubeFaceMapRotated(lens, face, cv::Matx33f::eye().val, normalize);
}

float* MultiLensMapSet::CreateCubeFaceMapRotated(int lens, int face,
                                                 std::span<const float, 9> rotation,
                                                 int normalize) {
  return Keep(lenses.at(lens).CreateSourceCubeFaceMapRotated(angles.at(lens), sourceWidths.at(lens),
                                                             sourceHeights.at(lens), outputWidth,
                                                             face, normalize, rotation));
}

void MultiLensMapSet::GetCubeFaceMap(cv::Mat& map, int lens, int face, bool normalize,
                                     const cv::Rect& region) {
  const FisheyeLensParams& record = lenses.at(lens);
  const float roll = lenses.size() == 2 && lens == 0 ? 180 : 0;
  // Only the width decides: a region with a width but no height is kept, and gives an empty map.
  const cv::Rect part = region.width != 0 ? region : cv::Rect(0, 0, outputWidth, outputWidth);
  map = cv::Mat(part.size(), CV_32FC2,
                Keep(record.CreateCubeFaceRegionMap(angles.at(lens), outputWidth, part, roll,
                                                    /*extra=*/nullptr, face)));
  // Scales in place, since the size and type already fit, so the array held by the set changes
  // too. In a picture 3840 pixels wide, column 960 becomes 0.25, and the (0, 0) that marks a
  // missing sample stays (0, 0).
  if (normalize && !map.empty()) {
    cv::multiply(map, cv::Scalar(1.0 / record.width, 1.0 / record.height), map);
  }
}

}  // namespace hqc
