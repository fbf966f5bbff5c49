/*
 * Checks and cuts off the 16-byte header of a binary cube playlist, then copies sections of the
 * parsed protobuf message into plain records. StripBinaryHeader() must run before the bytes go to
 * the protobuf parser, which expects the content alone. The converters run after parsing and
 * report by their result whether a section was present, so the caller can tell a missing section
 * from one full of zeros.
 */
#include "media/playlist/cube/binary_form.h"

#include <algorithm>
#include <string_view>
#include <utility>

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include "base/log.h"
#include "media/playlist/cube/form_values.h"

namespace tvq {
namespace {

constexpr std::string_view kMagic = "ctbn";
constexpr size_t kMajorVersionOffset = 4;
constexpr size_t kMinorVersionOffset = 6;
constexpr size_t kLengthOffset = 8;
constexpr size_t kHeaderSize = 16;

// `reason` goes in front of the fixed text, so it brings its own comma and space: "size not match,
// invalid ctbin".
ErrorPtr InvalidHeader(const std::string& reason) {
  return MakeCubePlaylistError(kCubePlaylistInvalidContent, reason + "invalid ctbin");
}

ErrorPtr WrongSize(size_t expected, size_t actual) {
  LOG(I) << "cpl content size not match, expect: " << expected << ", current: " << actual;
  return InvalidHeader("size not match, ");
}

}  // namespace

ErrorPtr StripBinaryHeader(chisel::ByteBuffer& file) {
  // This comes first because the reads below take bytes 0 to 11 without looking at the size again.
  if (file.size() < kHeaderSize) return WrongSize(kHeaderSize, file.size());
  const uint8_t* header = file.data();
  if (!std::equal(kMagic.begin(), kMagic.end(), header)) {
    LOG(V) << "file doesn't start with 'ctbn'.";
    return InvalidHeader("");
  }
  // Both parts are big-endian, so the bytes 00 02 00 00 read as version 2.0.
  if (!CheckCplVersion(AV_RB16(header + kMajorVersionOffset), AV_RB16(header + kMinorVersionOffset),
                       ".")) {
    return InvalidHeader("version not match, ");
  }
  const size_t length = AV_RB32(header + kLengthOffset);
  // Cannot wrap, as the size is at least 16 by now. A file of 116 bytes must state a length of
  // 100: bytes left over are refused just as missing ones are.
  if (length != file.size() - kHeaderSize) return WrongSize(length, file.size() - kHeaderSize);

  // `header` points into `file`, so the content goes into a second buffer before `file` is
  // replaced.
  chisel::ByteBuffer content;
  content.SetData(header + kHeaderSize, length);
  file = std::move(content);
  return nullptr;
}

bool ConvertBaseVideoConfig(const hqm::PlayConfig& message, BaseVideoConfig& config) {
  if (!message.has_basevideoconfig()) return false;
  const hqm::BaseVideoConfig& base = message.basevideoconfig();
  config = {.panoWidth = base.panowidth(),
            .cubeWidthExtend = base.cubewidthextend(),
            .enableEac = base.enableeac(),
            .hasAudio = base.hasaudio(),
            .durationMs = base.durationms(),
            .framerate = {base.framerate().num(), base.framerate().den()}};
  return true;
}

// Layers are appended in stored order to what `config` holds, so the caller passes an empty one.
// If a resize rate throws, the layers before it stay there.
bool ConvertTiledVideoConfig(const hqm::PlayConfig& message, TiledVideoConfig& config) {
  if (!message.has_tilevideoconfig()) return false;
  const hqm::TiledVideoConfig& tiled = message.tilevideoconfig();
  config.sliceWidth = tiled.slicewidth();
  config.sliceOverlap = tiled.sliceoverlap();
  for (const hqm::DynsVideoLayerTiled& layer : tiled.pyramidlayers()) {
    config.pyramidLayers.push_back({.sliceGridCol = layer.slicegridcol(),
                                    .sliceGridRow = layer.slicegridrow(),
                                    .resizeRate = ParseResizeRate(layer.resizerate()),
                                    .bitrate = layer.bitrate()});
  }
  return true;
}

bool ConvertBackgroundVideoConfig(const hqm::PlayConfig& message,
                                  std::vector<DynsVideoLayerNormal>& layers) {
  if (!message.has_backgroundvideoconfig()) return false;
  for (const hqm::DynsVideoLayerNormal& layer : message.backgroundvideoconfig().layers()) {
    layers.push_back({.projectionType = layer.projectiontype(),
                      .width = layer.width(),
                      .height = layer.height(),
                      .bitrate = layer.bitrate()});
  }
  return true;
}

}  // namespace tvq
