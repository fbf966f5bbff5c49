/*
 * Fills a stacked warp map for one fixed rotation, with no motion track. The offset is parsed into
 * lenses, each lens gets an equal block of rows, and each node's direction is rotated, projected
 * and stored as a normalised position.
 */
#include "stabilizer/warp/lookup_tables.h"

#include "stabilizer/warp/lens_setup.h"

namespace calmtrack {

void BuildFisheyeLookupTables(const std::string& offset, cv::Size image_size,
                              const Eigen::Quaterniond& rotation, const MapView& tables) {
  tvq::LensOffsets lenses;
  if (tvq::ParseOffsetString(offset, lenses) != tvq::kOffsetOk) return;
  FillFisheyeLookupTables(lenses, image_size, rotation, tables);
}

void FillFisheyeLookupTables(const tvq::LensOffsets& lenses, cv::Size image_size,
                             const Eigen::Quaterniond& rotation, const MapView& tables) {
  if (lenses.empty() || !tables.HasOwnCells()) return;
  // Integer division drops the remainder: 101 rows for two lenses give blocks of 50, and the last
  // row keeps its old content.
  const int64_t block_rows = tables.rows / std::ssize(lenses);
  if (block_rows < 2 || tables.cols < 1) return;
  const auto grid = GridSteps::Sphere(tables.cols, block_rows, /*longitude_origin=*/tvq::kPi);
  for (size_t i = 0; i < lenses.size(); ++i) {
    const auto model = CreateLensModel(lenses[i], image_size);
    if (!model) continue;
    FillLensLookupTable(tables.Block(i, block_rows), *model, grid,
                        (LensRotation(lenses, i) * rotation).toRotationMatrix(), image_size);
  }
}

void FillLensLookupTable(const MapView& view, const tvq::GeometryWrapperBase& model,
                         const GridSteps& grid, const Eigen::Matrix3d& rotation,
                         cv::Size image_size) {
  if (image_size.width < 2 || image_size.height < 2 || !view.HasOwnCells()) return;
  for (int64_t row = 0; row < view.rows; ++row) {
    for (int64_t column = 0; column < view.cols; ++column) {
      const Eigen::Vector2d node(column, row);
      Eigen::Vector2d pixel = node;
      model.Project(rotation * grid.Direction(node), pixel);
      // Dividing by the size less one puts the last pixel at 1. For a width of 101, x = 100
      // becomes 1 and a miss at x = -1 becomes -0.01.
      view.Row(row)[column] =
          cv::Vec2f(pixel.x() / (image_size.width - 1), pixel.y() / (image_size.height - 1));
    }
  }
}

}  // namespace calmtrack
