/*
 * Makes a small recording, muxes it through Muxer and takes the written file apart again. Mux ties
 * the steps together: it adds the streams, lets the caller adjust the muxer, opens it, writes a
 * copy of each packet, closes it and hands back the path. Boxes runs a Python script on a file and
 * keeps its output in two maps keyed by box path.
 */
#include "muxing.h"

#include <stdexcept>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
}

#include "media/ffmpeg/packet_util.h"
#include "media/ffmpeg/stream_util.h"
#include "support/process.h"

namespace tvq::test {
namespace {

// FIELDS names the boxes to descend into, with the bytes of their own that precede the first
// child: children of stsd start 8 bytes into its payload. Sizes below 8 fail the assertion, and
// mdat is listed without its payload.
constexpr char kBoxWalker[] = R"(
import struct, sys
FIELDS = dict(moov=0, trak=0, edts=0, mdia=0, minf=0, stbl=0, udta=0, stsd=8, apcn=78)
def walk(data, parent):
    tracks = 0
    while data:
        size, kind = struct.unpack('>I4s', data[:8])
        assert 8 <= size <= len(data), (parent, kind, size)
        kind = kind.decode('ascii', 'ignore')
        tracks += kind == 'trak'
        path = parent + kind + (str(tracks) if kind == 'trak' else '')
        print(path + '\t=' + ('' if kind == 'mdat' else data[8:size].hex()))
        if kind in FIELDS:
            walk(data[8 + FIELDS[kind]:size], path + '/')
        data = data[size:]
walk(open(sys.argv[1], 'rb').read(), '')
)";

}  // namespace

Media VideoAndAudio(const support::TempDir& dir) {
  return Media::Read(support::MakeRecording(dir / "source.mp4", {.audio = "-c:a aac"}));
}

FormatContextPtr NewContext(const std::string& format, const std::string& path,
                            const std::string& options) {
  const FormatContextPtr context = NewOutputAVFormatContext(format, path);
  context->flags |= AVFMT_FLAG_BITEXACT;
  if (av_set_options_string(context->priv_data, options.c_str(), "=", ":") < 0) {
    throw std::runtime_error("bad options " + options);
  }
  return context;
}

void AddStreams(Muxer& muxer, const Media& media) {
  for (const StreamPtr& source : media.streams) {
    const StreamPtr stream = muxer.AddStream();
    avcodec_parameters_copy(stream->codecpar, source->codecpar);
    stream->time_base = source->time_base;
  }
}

int Write(Muxer& muxer, const Media& media, const PacketPtr& packet) {
  // Packet times count in the time base of the source stream, so that one goes along.
  return muxer.WritePacket(ClonePacket(packet), media.streams[packet->stream_index]->time_base);
}

std::string Mux(const Media& media, FormatContextPtr context,
                const std::function<void(Muxer&)>& prepare) {
  // Copied before the move, after which `context` can no longer be read.
  const std::string path = context->url;
  Muxer muxer(std::move(context));
  AddStreams(muxer, media);
  if (prepare) prepare(muxer);
  EXPECT_EQ(muxer.Open(), 0);
  for (const PacketPtr& packet : media.packets) EXPECT_EQ(Write(muxer, media, packet), 0);
  EXPECT_EQ(muxer.Close(), 0);
  return path;
}

Boxes::Boxes(const std::string& file) {
  for (const std::string& line : support::Split(support::RunPython(kBoxWalker, {file}), '\n')) {
    const std::string path = line.substr(0, line.find('\t'));
    // A path that comes twice keeps the last payload, while its parent's list names both.
    std::string& payload = payloads_[path] = "";
    // Skips the tab and the `=`: for "moov" the digits start at index 6, two for each byte.
    for (size_t i = path.size() + 2; i < line.size(); i += 2) {
      payload += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    }
    const size_t slash = path.rfind('/');
    // Top-level boxes are listed under the empty path; for them `slash + 1` wraps to 0 and takes
    // the whole path.
    std::string& siblings = children_[slash == std::string::npos ? "" : path.substr(0, slash)];
    siblings += (siblings.empty() ? "" : " ") + path.substr(slash + 1);
  }
}

uint32_t Boxes::U32(const std::string& path, size_t offset) const {
  const std::string& payload = Payload(path);
  if (offset + 4 > payload.size()) throw std::out_of_range(path);
  return AV_RB32(payload.data() + offset);
}

}  // namespace tvq::test
