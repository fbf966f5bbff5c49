/*
 * Puts a stable front before a replaceable demuxer: it opens the input with FFmpeg's and, when
 * allowed and the input proves to be bare MJPEG, rewinds and opens it again with the MJPEG one.
 * Settings are kept here as well as passed on, so that the replacement can be given them. A mutex
 * covers the swap and the interrupt flag, so an interrupt from another thread reaches whichever
 * demuxer is at work.
 */
#include "media/toolbox/demux/demuxer.h"

#include <string_view>

#include "base/log.h"
#include "media/toolbox/demux/av_demuxer.h"
#include "media/toolbox/demux/mjpeg_demuxer.h"

namespace tvq {
namespace {

// Expects a format with a name, which `Open` checks first. The image formats cover other codecs
// too, so for them the single stream must itself be MJPEG.
bool IsBareMjpeg(const AVFormatContext& container) {
  const std::string_view format = container.iformat->name;
  if (format == "mjpeg") return true;
  return (format == "image2" || format == "jpeg_pipe") && container.nb_streams == 1 &&
         container.streams[0]->codecpar->codec_id == AV_CODEC_ID_MJPEG;
}

}  // namespace

Demuxer::Demuxer(const std::string& url, int64_t mjpeg_scan_limit)
    : url_(url), mjpeg_scan_limit_(mjpeg_scan_limit), inner_(std::make_shared<AVDemuxer>(url)) {}

void Demuxer::SetIOSourceParam(const IOSourceParam& param) {
  param_ = param;
  inner_->SetIOSourceParam(param);
}

void Demuxer::EnableBuffering(int buffer_size, int back_read_size) {
  param_.EnableBuffering(buffer_size, back_read_size);
  inner_->EnableBuffering(buffer_size, back_read_size);
}

void Demuxer::EnableDispose(bool enabled) {
  param_.enable_dispose = enabled;
  inner_->EnableDispose(enabled);
}

void Demuxer::SetFastProbe(bool enabled) {
  fast_probe_ = enabled;
  inner_->SetFastProbe(enabled);
}

void Demuxer::set_enable_mjpeg_demuxer(bool enabled) {
  LOG(I) << "enable mjpeg demuxer? " << enabled;
  mjpeg_enabled_ = enabled;
}

int Demuxer::Open(const IDemuxer::Options* options, const IOSourcePtr& custom_source) {
  const bool seekable = custom_source && custom_source->IsSeekable();
  // Noted before the first open moves the source. It need not be 0: a source handed over at byte
  // 4096 is rewound to 4096.
  const int64_t start = seekable ? custom_source->Seek(0, SEEK_CUR) : 0;
  if (const int ret = OpenInner(options, custom_source); ret != 0) return ret;

  const AVFormatContext* container = GetFormatContext();
  if (container == nullptr || container->iformat == nullptr ||
      container->iformat->name == nullptr) {
    LOG(E) << "no basic format info";
    return AVERROR_INVALIDDATA;
  }
  if (!mjpeg_enabled_ || !IsBareMjpeg(*container)) return 0;

  // Without a custom source there is nothing to rewind, as the location is simply opened anew.
  if (custom_source && (!seekable || custom_source->Seek(start, SEEK_SET) < 0)) {
    LOG(E) << "custom source cannot seek, can't open it again after format detect";
    return AVERROR(EIO);
  }
  ChangeToMjpegDemuxer();
  return OpenInner(options, custom_source);
}

void Demuxer::Interrupt() {
  const std::lock_guard lock(mutex_);
  interrupted_ = true;
  inner_->Interrupt();
}

int Demuxer::OpenInner(const IDemuxer::Options* options, const IOSourcePtr& custom_source) {
  // Repeated before each open because a demuxer made by `ChangeToMjpegDemuxer` starts with default
  // settings.
  inner_->SetIOSourceParam(param_);
  inner_->SetFastProbe(fast_probe_);
  return inner_->Open(options, custom_source);
}

void Demuxer::ChangeToMjpegDemuxer() {
  LOG(I) << "use mjpeg demuxer instead";
  std::shared_ptr<IDemuxer> other = std::make_shared<MjpegDemuxer>(url_, mjpeg_scan_limit_);
  // The old demuxer, which may take its time to close, goes after the lock.
  const std::lock_guard lock(mutex_);
  // After the swap `other` holds the old demuxer. Being declared before the lock, it is destroyed
  // after the lock is released.
  inner_.swap(other);
  // An interrupt that came before the swap reached the old demuxer alone, so it is repeated on the
  // new one. One that comes later waits for the lock and finds the new one.
  if (interrupted_) inner_->Interrupt();
}

}  // namespace tvq
