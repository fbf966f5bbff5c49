/*
 * Opens the trailer of a playlist segment and finds records in it, turning failures into empty
 * results that callers can test.
 */
#include "asset/playlist/segment_trailer.h"

#include "asset/location/extra_info_source.h"
#include "base/log.h"

namespace qelrender {

std::span<const tvq::EmSegment> SegmentsOf(const std::shared_ptr<tvq::EmPlaylist>& playlist) {
  if (playlist) return playlist->GetSegments();
  LOG(E) << "play list is empty";
  return {};
}

std::shared_ptr<extra_info::IOTool> CreateSegmentIOTool(
    const tvq::EmSegment& segment, const std::string& cache_dir,
    std::shared_ptr<extra_info::IOSource>& source) {
  // The tool gets a raw pointer, so the caller's `source` is what keeps the data source alive.
  source = CreateExtraInfoSource(Url(segment.url), cache_dir, tvq::kNoNetworkId);
  auto tool = std::make_shared<extra_info::IOTool>(source.get());
  return tool->ReadHeader() == 0 ? tool : nullptr;
}

std::optional<extra_info::FrameInfo> FindSegmentRecord(const extra_info::IOTool& tool,
                                                       extra_info::FrameType type) {
  extra_info::FrameInfo record;
  // A record that is listed but has no bytes counts as missing.
  if (tool.GetFrameInfo(type, &record) != 0 || record.size <= 0) return std::nullopt;
  return record;
}

}  // namespace qelrender
