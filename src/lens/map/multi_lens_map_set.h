#pragma once

#include <span>
#include <string>
#include <vector>

#include "lens/map/fisheye_lens_params.h"

namespace hqc {

// The maps and blending weights that a stitcher needs for each lens of a camera.
//
// The set owns every array it returns, also behind a cv::Mat, until ReleaseMaps, Configure or its
// own end. A lens without a record or a source size throws std::out_of_range. Not thread-safe.
class MultiLensMapSet {
 public:
  // In this mode the first lens of a pair is turned round in its panorama map.
  static constexpr int kBackToBackMode = 1;

  // Also takes the source sizes from the offset. An unreadable one leaves no lenses.
  void InitFromCameraOffset(const std::string& offset, int output_width, int output_height);

  // These set only the lenses and their angles, and change nothing when fields or entries are
  // missing. The text is taken to be of the first version, without translations.
  bool InitFromLegacyString(const std::string& offset);
  bool InitFromLists(const std::vector<float>& center_x, const std::vector<float>& center_y,
                     const std::vector<float>& radius, const std::vector<float>& aX,
                     const std::vector<float>& aY, const std::vector<float>& aZ,
                     const std::vector<int>& width, const std::vector<int>& height,
                     const std::vector<int>& lens_types);

  // The output size is that of the panorama; its width is also the size of a cube face.
  void Configure(const std::vector<int>& source_widths, const std::vector<int>& source_heights,
                 int output_width, int output_height, int new_mode);
  void ReleaseMaps() { maps_.clear(); }

  // With `spread` 1 the lenses are turned to lie evenly round the horizon.
  float* CreatePanoramaMap(int lens, int normalize, int spread);

  // The lens's share of the sphere, with a feather of 6 degrees. The shares of two lenses add up to
  // 1; those of more overlap.
  float* CreateSeamWeightMap(int lens, int normalize);

  // For a ring of six: the 60-degree strip of the panorama on either side of the lens's axis.
  float* CreateSectorWeightMap(int lens, int normalize);
  float* CreateSectorWeightMapPrev(int lens, int normalize);

  float* CreateCubeFaceMap(int lens, int face, int normalize);
  float* CreateCubeFaceMapRotated(int lens, int face, std::span<const float, 9> rotation,
                                  int normalize);

  // CV_32FC2, in pixels or fractions of the calibration picture; a region without width is the
  // whole face. The first lens of a pair is turned round in every mode.
  void GetCubeFaceMap(cv::Mat& map, int lens, int face, bool normalize, const cv::Rect& region);

  // For a ring of six. Variant 0 gives each lens its sixth; variant 1 gives each even lens a third,
  // and the odd ones nothing. Rows from `outputHeight` on stay 0.
  float* CreateCubeFaceWeightMap(int lens, int face, int variant);
  float* CreateCubeFaceWeightMapRight(int lens, int face);
  float* CreateCubeFaceWeightMapLeft(int lens, int face);

  int mode = 0;
  std::vector<FisheyeLensParams> lenses;
  std::vector<LensAngles> angles;
  std::vector<int> sourceWidths, sourceHeights;
  int outputWidth = 0, outputHeight = 0;

 private:
  struct AzimuthWindow;

  float* Keep(FloatArray array) { return maps_.emplace_back(std::move(array)).get(); }
  float* SectorWeights(int lens, int normalize, const AzimuthWindow& window);
  float* CubeFaceWeights(int lens, int face, const AzimuthWindow& window);

  std::vector<FloatArray> maps_;
};

}  // namespace hqc
