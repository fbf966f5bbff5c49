// Warp maps under one fixed rotation, without a stabiliser.
//
// Unlike the maps of a frame, these begin at longitude pi, and their mark for a direction that
// misses the lens, the pixel (-1, -1), is normalised like any other position.
#pragma once

#include <Eigen/Geometry>
#include <string>

#include "lens/model/geometry_wrapper.h"
#include "stabilizer/warp/grid_steps.h"
#include "stabilizer/warp/map_view.h"

namespace calmtrack {

// Shares the rows out equally between the lenses; any left over are not written. `image_size` is
// that of one lens's picture. Nothing is written for an unreadable offset, for fewer than two rows
// to a lens, for a picture smaller than 2 x 2, or for tables that have no cells of their own (see
// BasicMapView::HasOwnCells).
void BuildFisheyeLookupTables(const std::string& offset, cv::Size image_size,
                              const Eigen::Quaterniond& rotation, const MapView& tables);
void FillFisheyeLookupTables(const tvq::LensOffsets& lenses, cv::Size image_size,
                             const Eigen::Quaterniond& rotation, const MapView& tables);

// One lens's block. `rotation` takes the grid's directions into the lens's frame.
void FillLensLookupTable(const MapView& view, const tvq::GeometryWrapperBase& model,
                         const GridSteps& grid, const Eigen::Matrix3d& rotation,
                         cv::Size image_size);

}  // namespace calmtrack
