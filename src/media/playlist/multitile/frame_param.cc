/*
 * Keeps a frame's grids in step with the numbers derived from them, and writes frame data as text.
 * Both the constructor and later changes go through SetGrids(), so indices and cell count match
 * the list.
 */
#include "media/playlist/multitile/frame_param.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <utility>

#include "base/log.h"

namespace tvq {

MtsDecodeConfig::MtsDecodeConfig(std::vector<MtsGrid> grids) { SetGrids(std::move(grids)); }

void MtsDecodeConfig::SetGrids(std::vector<MtsGrid> grids) {
  grids_ = std::move(grids);
  int64_t cells = 0;
  for (int32_t index = 0; MtsGrid & grid : grids_) {
    grid.index = index++;
    // Widened before multiplying, since the product of two int32 sides can exceed 32 bits. A 0 by
    // 5 grid adds nothing but still takes an index.
    if (grid.cols > 0 && grid.rows > 0) cells += int64_t{grid.cols} * grid.rows;
  }
  max_ = static_cast<int32_t>(std::min<int64_t>(cells, std::numeric_limits<int32_t>::max()));
}

const MtsGrid& MtsDecodeConfig::GetGrid(int index) const {
  if (index < 0 || index >= std::ssize(grids_)) {
    TVQ_CHECK_FAILED("index >= 0 && index < grids_.size()") << index << " " << grids_.size();
  }
  return grids_[index];
}

std::ostream& operator<<(std::ostream& out, const MtsDecodeConfig& config) {
  out << "{ max=" << config.max() << " grids=[";
  for (const MtsGrid& grid : config.GetGrids()) out << grid.cols << "x" << grid.rows << ",";
  return out << "]}";
}

std::ostream& operator<<(std::ostream& out, const MtsFrameTime& time) {
  return out << "ts=" << time.ts << " do=" << time.do_ << " po=" << time.po
             << " flags=" << time.flags;
}

}  // namespace tvq
