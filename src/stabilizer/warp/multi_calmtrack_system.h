#pragma once

#include <Eigen/Geometry>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "stabilizer/warp/map_view.h"
#include "stabilizer/warp/render/calmtrack_render2.h"
#include "stabilizer/warp/stabilizer_alignment.h"

namespace calmtrack {

// The CPU always is; Vulkan if the machine passes its self test.
bool IsComputeTypeSupported(int type);

// The warp map of a whole camera for each frame. Set `compute_type`, initialise, and then ask for
// maps, all on one thread.
//
// A map shows the camera's own view in the middle of the frame's readout, turned by
// `extra_rotation`, with the motion during the readout and between the lenses' times taken out. The
// orientation that comes with it turns the world into that view.
class MultiCalmtrackSystem {
 public:
  // One of each for every lens that is wanted, from the first on. A time is the middle of the
  // lens's readout, in seconds; a flag says that the readout runs along y, not along x.
  using Times = std::span<const double>;
  using LensFlags = std::span<const uint8_t>;

  // `map_size` is the grid of one lens, with two rows or more, and `image_size` its picture. Cells
  // hold pixels unless `normalize` is set, as it must be for Vulkan.
  //
  // Returns 0 or kFailed. An offset without lenses changes nothing; any other failure leaves a
  // system without lenses.
  int InitWithStabilizer(const std::string& offset, cv::Size map_size, cv::Size view_size,
                         cv::Size image_size, StabilizerPtr stabilizer, bool normalize);
  int Init(const tvq::LensOffsets& lenses, cv::Size map_size, cv::Size view_size,
           cv::Size image_size, StabilizerPtr stabilizer, bool normalize);
  // The same with a stabiliser for each lens; see BuildMultiStabilizerTimeline.
  int InitWithStabilizers(const std::string& offset, cv::Size map_size, cv::Size view_size,
                          cv::Size image_size, Stabilizers stabilizers, bool normalize);
  int Init(const tvq::LensOffsets& lenses, cv::Size map_size, cv::Size view_size,
           cv::Size image_size, Stabilizers stabilizers, bool normalize);

  // Return 0; kWrongMapSize unless `map` has exactly a block for every lens; kFailed if a lens
  // fails. They also return kFailed, changing nothing, if a time has no lens, flag or stabiliser,
  // or if a time, readout_time or extra_rotation is not finite, or extra_rotation has no length.
  int ComputeMaps(Times times, LensFlags lens_flags, const MapView& map,
                  Eigen::Quaterniond& orientation);
  // For lenses that are read in opposite directions: those of even index from the last line.
  int ComputeMapsAlternatingReadout(Times times, LensFlags lens_flags, const MapView& map,
                                    Eigen::Quaterniond& orientation);
  // With each lens's own stabiliser. Only this form gives the orientation with kWrongMapSize too.
  // Without times no lens is computed, and the orientation is that of the extra rotation alone.
  int ComputeMapsMultiStabilizer(Times times, LensFlags lens_flags, const MapView& map,
                                 Eigen::Quaterniond& orientation);

  // The same three, returning `orientation` in place of the result.
  Eigen::Quaterniond& CalcMap(Eigen::Quaterniond& orientation, Times times, LensFlags lens_flags,
                              const MapView& map);
  Eigen::Quaterniond& CalcMapAlternatingReadout(Eigen::Quaterniond& orientation, Times times,
                                                LensFlags lens_flags, const MapView& map);
  Eigen::Quaterniond& CalcMapMultiStabilizer(Eigen::Quaterniond& orientation, Times times,
                                             LensFlags lens_flags, const MapView& map);

  // The block of one lens, for a view of the caller's choice. Returns 0 or kFailed.
  int CalcLensMap(double time, bool lens_flag, const Eigen::Quaterniond& view_rotation,
                  const MapView& view, int lens);

  // The rotation that takes -x onto the first lens's axis in the body frame; the identity without
  // one.
  Eigen::Quaterniond GetFirstLensViewRotation() const;

  // 500 times the line through the two pairs of `value_table` nearest to `x`, also beyond its ends.
  double LookupHalfScaledValue(double x) const;

  void ClearRenderers() { renderers_.clear(); }
  void ClearCameraModels() { camera_models_.clear(); }

  size_t lens_count() const { return renderers_.size(); }
  cv::Size image_size() const { return image_size_; }
  cv::Size map_size() const { return map_size_; }
  // The size of the block last handed to a lens.
  cv::Size view_size() const { return view_size_; }

  int compute_type = kComputeCpu;  // Read by Init.
  Eigen::Quaterniond extra_rotation{/*w=*/0, /*x=*/0, /*y=*/0, /*z=*/1};
  double readout_time = 0.024;                         // Seconds; see LensFrame.
  std::vector<std::pair<double, double>> value_table;  // By ascending key.

 private:
  enum class Mode { kOneStabilizer, kAlternatingReadout, kStabilizerPerLens };

  bool AddLens(const tvq::LensOffsets& lenses, size_t index, bool normalize);
  void ClearLenses();

  bool HasLensesFor(Times times, LensFlags lens_flags) const;
  bool Fits(const MapView& map) const;
  int ComputeWithFirstStabilizer(Mode mode, Times times, LensFlags lens_flags, const MapView& map,
                                 Eigen::Quaterniond& orientation);
  int RenderLenses(Mode mode, Times times, LensFlags lens_flags, const MapView& map,
                   const Eigen::Quaterniond& view_rotation);

  std::vector<std::shared_ptr<CalmtrackRender2>> renderers_;
  std::vector<std::shared_ptr<tvq::GeometryWrapperBase>> camera_models_;
  std::vector<Eigen::Quaterniond> lens_rotations_;
  Stabilizers stabilizers_;
  cv::Size image_size_;
  cv::Size view_size_;
  cv::Size map_size_;
};

}  // namespace calmtrack
