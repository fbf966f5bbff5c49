// One kind of trailer record, read from every segment of a playlist and joined in order. The result
// is empty unless every segment has the record. `cache_dir` serves remote segments, and may be
// empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/buffer_ref.h"
#include "metadata/trailer/frame_info.h"

namespace tvq {
class EmPlaylist;
}

namespace qelrender::AssetUtil {

using PlaylistPtr = std::shared_ptr<tvq::EmPlaylist>;
using Bytes = chisel::WritableBufferRef;

// Whole items, as in sensor/raw_items.h. Segments overlap, so each loses the leading items that are
// not newer than the last one kept.
Bytes ReadGyroBuffer(const PlaylistPtr& playlist, bool is_raw, const std::string& cache_dir);
Bytes ReadSecondaryGyroBuffer(const PlaylistPtr& playlist, bool is_raw,
                              const std::string& cache_dir);
Bytes ReadExposureBuffer(const PlaylistPtr& playlist, const std::string& cache_dir);
Bytes ReadSecondaryExposureBuffer(const PlaylistPtr& playlist, const std::string& cache_dir);
Bytes ReadTimelapseBuffer(const PlaylistPtr& playlist, const std::string& cache_dir);
Bytes ReadThreeABuffer(const PlaylistPtr& playlist, const std::string& cache_dir);
Bytes ReadGpsBuffer(const PlaylistPtr& playlist, const std::string& cache_dir);
Bytes ReadStartNumBuffer(const PlaylistPtr& playlist, const std::string& cache_dir);
Bytes ReadSpeedBuffer(const PlaylistPtr& playlist, const std::string& cache_dir);

// The records back to back, with nothing dropped.
void ReadFrameRawData2(const PlaylistPtr& playlist, Bytes& out, extra_info::FrameType type,
                       const std::string& cache_dir);
Bytes ReadAnchorsBuffer(const PlaylistPtr& playlist, const std::string& cache_dir);
Bytes ReadThreeASimulationBuffer(const PlaylistPtr& playlist, const std::string& cache_dir);
Bytes ReadMagneticBuffer(const PlaylistPtr& playlist, const std::string& cache_dir);
Bytes ReadEditorBuffer(const PlaylistPtr& playlist, const std::string& cache_dir);

// The system time of each segment's first frame in milliseconds; 0 for one without a trailer.
std::vector<double> ReadFirstFrameTimestampOffset(const PlaylistPtr& playlist,
                                                  const std::string& cache_dir);

}  // namespace qelrender::AssetUtil
