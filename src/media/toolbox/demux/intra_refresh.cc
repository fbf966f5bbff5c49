/*
 * Passes packets through from `read_` and keeps a copy of the first video key packet in
 * `first_idr_`. A video seek picks a target from the stream's index, steps back over the run-up
 * and moves the container there. The copy waits in `pending_`, so the next `NextPacket` hands out
 * the IDR picture before the run-up, and packets ahead of `seek_target_pts_` are flagged.
 */
#include "media/toolbox/demux/intra_refresh.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/packet_util.h"
#include "media/toolbox/demux/idemuxer.h"

namespace tvq {
namespace {

constexpr int64_t kRunUpCycles = 3;

int64_t EntryTime(AVStream* stream, int64_t index) {
  return AVStreamIndexEntry(stream, static_cast<int>(index))->timestamp;
}

// The first entry at or after `timestamp`, the nearest one outside the index, or -1.
int64_t FindTargetEntry(AVStream* stream, int64_t timestamp) {
  // Without `AVSEEK_FLAG_BACKWARD` this searches forward and gives -1 past the last entry, which
  // the range checks below replace. An empty index has to be ruled out before its first entry is
  // read.
  const int found = av_index_search_timestamp(stream, timestamp, AVSEEK_FLAG_ANY);
  const int64_t count = AVStreamIndexEntriesCount(stream);
  if (count == 0) return -1;
  if (timestamp < EntryTime(stream, 0)) {
    LOG(W) << "seek video stream out of range, adjust to begin";
    return 0;
  }
  if (timestamp > EntryTime(stream, count - 1)) {
    LOG(W) << "seek video stream out of range, adjust to end";
    return count - 1;
  }
  return found;
}

// Like std::stoi, but the whole text must be the number.
int WholeNumber(const std::string& text) {
  size_t end = 0;
  const int number = std::stoi(text, &end);
  // For "30x", `std::stoi` stops at 2 of 3 characters. This exception, like those of `std::stoi`,
  // is a `std::logic_error`, which `ParseCycle` catches.
  if (end != text.size()) throw std::invalid_argument("not a number: " + text);
  return number;
}

}  // namespace

std::optional<int> IntraRefresh::ParseCycle(const std::string& cycle, const std::string& gop) {
  LOG(I) << "intra_refresh file, fresh count: " << cycle << " gop size: " << gop;
  try {
    const int refresh_count = WholeNumber(cycle);
    const int gop_size = WholeNumber(gop);
    if (refresh_count == gop_size && refresh_count > 0) return refresh_count;
    LOG(E) << "invalid refresh count and gop size, " << refresh_count << " " << gop_size;
  } catch (const std::logic_error& error) {
    LOG(E) << "convert fresh count and gop size to int type failed, " << error.what();
  }
  return std::nullopt;
}

IntraRefresh::IntraRefresh(AVFormatContext& container, int video_index, int refresh_count,
                           PacketReader read)
    : container_(container),
      video_index_(video_index),
      refresh_count_(refresh_count),
      read_(std::move(read)) {}

int IntraRefresh::NextPacket(PacketPtr& packet) {
  if (pending_) {
    packet = std::exchange(pending_, nullptr);
    return 0;
  }
  if (const int ret = read_(packet); ret != 0) return ret;
  // The copy is taken before the mark below, so a later seek to another target starts from an
  // unmarked packet.
  if (!first_idr_ && IsVideoKeyPacket(packet)) {
    LOG(I) << "get firstIdrVPkt";
    first_idr_ = ClonePacket(packet);
  }
  if (packet->stream_index == video_index_) MarkIfBeforeTarget(*packet);
  return 0;
}

int IntraRefresh::Seek(int stream_index, int64_t timestamp, int flags) {
  if (stream_index == video_index_) {
    const auto run_up_start = PlanVideoSeek(timestamp);
    if (!run_up_start) return AVERROR_INVALIDDATA;
    timestamp = *run_up_start;
    // The run-up may begin at a picture that is not a key picture; without this flag the seek
    // would settle on a key one instead.
    flags = AVSEEK_FLAG_ANY;
  }
  // This reads on from the present position, so it has to come before the container moves into the
  // middle.
  if (!first_idr_) {
    if (const int ret = FetchFirstIdr(); ret != 0) return ret;
  }
  // From the very start, the IDR picture comes out of the file.
  pending_ = timestamp != 0 ? ClonePacket(first_idr_) : nullptr;
  if (pending_) MarkIfBeforeTarget(*pending_);
  return av_seek_frame(&container_, stream_index, timestamp, flags);
}

std::optional<int64_t> IntraRefresh::PlanVideoSeek(int64_t timestamp) {
  if (video_index_ < 0 || static_cast<unsigned>(video_index_) >= container_.nb_streams ||
      refresh_count_ <= 0) {
    LOG(E) << "no intra refresh run-up for video stream " << video_index_ << " with "
           << refresh_count_ << " pictures a cycle";
    return std::nullopt;
  }
  AVStream* video = container_.streams[video_index_];
  const int64_t target = FindTargetEntry(video, timestamp);
  if (target < 0) {
    LOG(E) << "can not find a packet index for timestamp: " << timestamp;
    return std::nullopt;
  }
  // The time of the entry, not the one asked for: with entries at 1000 and 1040, a seek to 1010
  // aims at 1040.
  seek_target_pts_ = EntryTime(video, target);
  // With 30 pictures a cycle, target entry 200 gives 200 - 3 * 30 = 110, while entry 50 stops at
  // 0.
  return EntryTime(video, std::max<int64_t>(target - kRunUpCycles * refresh_count_, 0));
}

// Drops the packets on the way, since `Seek` moves the container afterwards. A failure leaves
// `first_idr_` empty, so the next seek tries again.
int IntraRefresh::FetchFirstIdr() {
  LOG(I) << "get firstIdrVPkt";
  PacketPtr packet;
  do {
    if (const int ret = read_(packet); ret != 0) {
      LOG(E) << "read until first video idr frame failed, " << AVErrorToString(ret);
      return ret;
    }
  } while (!IsVideoKeyPacket(packet));
  first_idr_ = std::move(packet);
  return 0;
}

bool IntraRefresh::IsVideoKeyPacket(const PacketPtr& packet) const {
  return packet->stream_index == video_index_ && (packet->flags & AV_PKT_FLAG_KEY);
}

void IntraRefresh::MarkIfBeforeTarget(AVPacket& packet) const {
  if (packet.pts < seek_target_pts_) packet.flags |= kPacketFlagBeforeSeekTarget;
}

}  // namespace tvq
