/*
 * Drives FFmpeg's muxer and alters its result in two ways: streams are prepared before the header
 * is written, and a filter applies the gathered edits to the movie box on its way out. The filter
 * goes in before the header of a fragmented file, and just before the trailer of any other. With a
 * listener, packets are interleaved here instead of inside FFmpeg, so that the output position can
 * be read around each write and the sample reported.
 */
#include "media/toolbox/mux/mov/mov_writer.h"

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "media/toolbox/mux/mov/track_setup.h"

namespace tvq {
namespace {

constexpr char kMovieTimescaleOption[] = "movie_timescale";

}  // namespace

void MovWriter::SetListener(PacketWriteListener listener) {
  // The locator copies the layout, which is filled in while the header is written; before that it
  // would get the defaults.
  reporting_.emplace(
      Reporting{listener, PacketInterleaver(context()), SampleLocator(context(), layout_), {}});
}

int MovWriter::DoWriteHeader(Dictionary options) {
  apple_ = options.Take(kAppleOption).value_or("0") != "0";
  std::vector<bool> camera_motion;
  // The muxer checks codecs and tags when it is initialized, so the disguise must be in place by
  // then.
  for (AVStream* stream : std::span(context().streams, context().nb_streams)) {
    camera_motion.push_back(DisguiseCameraMotion(*stream));
  }
  if (const int ret = avformat_init_output(&context(), options.address()); ret < 0) return ret;

  // The order matters: the plan depends on the layout, and whether a filter is needed depends on
  // the plan.
  layout_ = MovLayout::Of(context());
  PlanEdits(camera_motion);
  const int ret = layout_.fragmented ? ExpectMovieBox() : 0;
  return ret < 0 ? ret : ContainerWriter::DoWriteHeader({});
}

void MovWriter::PlanEdits(const std::vector<bool>& camera_motion) {
  const TrackRules rules{.mode = mode_, .apple = apple_, .moov_last = layout_.moov_last};
  edits_.keep_size = !layout_.moov_last;
  for (AVStream* stream : std::span(context().streams, context().nb_streams)) {
    if (auto edits = SetUpTrack(*stream, camera_motion[stream->index], rules)) {
      edits_.tracks[TrackId(*stream)] = std::move(*edits);
    }
  }
}

int MovWriter::ExpectMovieBox() {
  // With no track to edit, FFmpeg goes on writing to its own output.
  if (edits_.tracks.empty()) return 0;
  filter_.emplace(*context().pb, edits_);
  if (filter_->io() == nullptr) return AVERROR(ENOMEM);
  context().pb = filter_->io();
  return 0;
}

uint32_t MovWriter::TrackId(const AVStream& stream) const {
  return layout_.stream_ids_as_track_ids ? stream.id : stream.index + 1;
}

// FFmpeg reads the option when it writes the movie box, and derives every header and edit from it.
void MovWriter::FollowProresTimescale(const AVPacket& packet) {
  // Only a stream with a higher index can take over. With ProRes in streams 0 and 2, stream 0
  // leads until 2 has a sample, and never leads again after that.
  if (!apple_ || packet.stream_index <= leading_stream_ || packet.size <= 0) return;
  // FFmpeg refuses a stream that the context lacks; it is none of ours to follow.
  if (packet.stream_index >= static_cast<int>(context().nb_streams)) return;
  const AVStream& stream = *context().streams[packet.stream_index];
  if (stream.codecpar->codec_id != AV_CODEC_ID_PRORES) return;
  leading_stream_ = stream.index;
  edits_.leading_track = TrackId(stream);
  av_opt_set_int(context().priv_data, kMovieTimescaleOption, stream.time_base.den, 0);
}

int MovWriter::DoWrite(AVPacket& packet) {
  FollowProresTimescale(packet);
  if (!reporting_) return ContainerWriter::DoWrite(packet);

  const int64_t before = avio_tell(context().pb);
  if (const int ret = ContainerWriter::DoWrite(packet); ret < 0) return ret;
  const auto event = reporting_->locator.Locate(packet, before, avio_tell(context().pb));
  return event ? Report(*event) : 0;
}

int MovWriter::DoWriteInterleaved(AVPacket& packet) {
  // Comes before the push, which leaves the packet blank.
  FollowProresTimescale(packet);
  if (!reporting_) return ContainerWriter::DoWriteInterleaved(packet);
  const int ret = reporting_->interleaver.Push(packet);
  return ret < 0 ? ret : WriteQueued(/*drain=*/false);
}

int MovWriter::WriteQueued(bool drain) {
  while (PacketPtr packet = reporting_->interleaver.Pop(drain)) {
    const int ret = DoWrite(*packet);
    // Done before the result is looked at, so the packet object is reused after a failed write
    // too.
    reporting_->interleaver.Recycle(std::move(packet));
    if (ret < 0) return ret;
  }
  return 0;
}

int MovWriter::Report(const PacketWriteEvent& event) {
  BufferRef& payload = reporting_->payload;
  // A listener that kept a reference makes the buffer unwritable. It keeps its event, and the next
  // one goes into a new buffer.
  if (!payload || !av_buffer_is_writable(payload.get())) {
    payload.reset(av_buffer_alloc(sizeof(event)));
    if (!payload) return AVERROR(ENOMEM);
  }
  std::memcpy(payload->data, &event, sizeof(event));
  reporting_->listener.callback(kPacketWriteEventName, payload.get(), reporting_->listener.opaque);
  return 0;
}

int MovWriter::DoEndFragment() {
  const int64_t before = avio_tell(context().pb);
  const int ret = ContainerWriter::DoEndFragment();
  // An unmoved position means that no fragment came out, so the locator's counts must run on.
  if (reporting_ && avio_tell(context().pb) != before) reporting_->locator.OnFragmentEnd();
  return ret;
}

// The trailer is written even after a failure, since it makes the samples so far playable.
int MovWriter::DoWriteTrailer() {
  // Without a listener the waiting packets are in FFmpeg's queue, which a null packet flushes.
  // Either way this comes before the filter is put in, so that these samples do not pass through
  // its search.
  const int drained =
      reporting_ ? WriteQueued(/*drain=*/true) : av_interleaved_write_frame(&context(), nullptr);
  int ret = layout_.fragmented ? 0 : ExpectMovieBox();
  if (ret >= 0) ret = ContainerWriter::DoWriteTrailer();
  if (ret >= 0 && filter_) ret = filter_->Finish();
  // The earlier failure wins.
  return drained < 0 ? drained : ret;
}

}  // namespace tvq
