// What the readers of a playlist share.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "media/playlist/edit/em_playlist.h"
#include "metadata/io_tool.h"

namespace qelrender {

// Empty, with an error logged, for a null playlist.
std::span<const tvq::EmSegment> SegmentsOf(const std::shared_ptr<tvq::EmPlaylist>& playlist);

// Null if the segment has no trailer. The tool reads from `source`, which must be kept as long.
std::shared_ptr<extra_info::IOTool> CreateSegmentIOTool(
    const tvq::EmSegment& segment, const std::string& cache_dir,
    std::shared_ptr<extra_info::IOSource>& source);

// Nothing for an empty record.
std::optional<extra_info::FrameInfo> FindSegmentRecord(const extra_info::IOTool& tool,
                                                       extra_info::FrameType type);

}  // namespace qelrender
