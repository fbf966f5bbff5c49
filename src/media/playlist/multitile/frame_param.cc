#include "media/playlist/multitile/frame_param.h"

#include <ostream>
#include <utility>

#include "base/log.h"

namespace tvq {

MtsDecodeConfig::MtsDecodeConfig(std::vector<MtsGrid> grids) { SetGrids(std::move(grids)); }

void MtsDecodeConfig::SetGrids(std::vector<MtsGrid> grids) {
  grids_ = std::move(grids);
  max_ = 0;
  for (int32_t index = 0; MtsGrid & grid : grids_) {
    grid.index = index++;
    max_ += grid.cols * grid.rows;
  }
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
