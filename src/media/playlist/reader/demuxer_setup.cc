/*
 * Creates demuxers from stored settings and, once one is open, turns its streams into tracks with
 * a usable duration.
 */
#include "media/playlist/reader/demuxer_setup.h"

#include <utility>

#include "media/toolbox/demux/demuxer.h"

namespace tvq {
namespace {

int64_t ContainerDuration(const AVFormatContext* container, AVRational time_base) {
  // FFmpeg marks an unknown duration with AV_NOPTS_VALUE, which is negative and so ends up as 0
  // here.
  if (container == nullptr || container->duration < 0) return 0;
  // The container counts in microseconds: 2,000,000 becomes 180,000 in a time base of 1/90000.
  return av_rescale_q(container->duration, {1, AV_TIME_BASE}, time_base);
}

}  // namespace

std::shared_ptr<Demuxer> DemuxerSettings::NewDemuxer(const std::string& url) const {
  auto demuxer = std::make_shared<Demuxer>(url, mediaPartSize);
  demuxer->SetIOSourceParam(ioSourceParam);
  if (fastProbe) demuxer->SetFastProbe(*fastProbe);
  if (enableMjpegDemuxer) demuxer->set_enable_mjpeg_demuxer(*enableMjpegDemuxer);
  return demuxer;
}

void DemuxerSettings::DisableCaching() {
  ioSourceParam.enable_buffering = false;
  ioSourceParam.enable_file_cache = false;
}

std::vector<MediaAssetTrackPtr> ReadTracks(const Demuxer& demuxer) {
  std::vector<MediaAssetTrackPtr> tracks;
  for (int i = 0; i < demuxer.GetStreamCount(); ++i) {
    auto track = std::make_shared<MediaAssetTrack>(demuxer.GetStream(i));
    // Only a missing duration is replaced; a stream's own value wins even where the container's
    // differs.
    if (track->duration == AV_NOPTS_VALUE) {
      track->duration = ContainerDuration(demuxer.GetFormatContext(), track->timeBase);
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

}  // namespace tvq
