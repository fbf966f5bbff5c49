/*
 * Condenses the options in the muxer's private data into a few facts about the file's layout. The
 * result is a snapshot: an option changed later does not show in it.
 */
#include "media/toolbox/mux/mov/mov_layout.h"

#include <string_view>

extern "C" {
#include <libavutil/opt.h>
}

#include "base/name_table.h"
#include "media/ffmpeg/handles.h"

namespace tvq {
namespace {

constexpr chisel::Named<MovMode> kFormats[] = {
    {MovMode::kMp4, "mp4"}, {MovMode::kMov, "mov"},  {MovMode::k3gp, "3gp"},
    {MovMode::kPsp, "psp"}, {MovMode::k3g2, "3g2"},  {MovMode::kIpod, "ipod"},
    {MovMode::kF4v, "f4v"}, {MovMode::kIsm, "ismv"},
};

bool IsEncrypted(void* muxer) {
  uint8_t* text = nullptr;
  // A muxer without this option counts as not encrypted. On success FFmpeg allocates the text, and
  // `owner` frees it.
  if (av_opt_get(muxer, "encryption_scheme", 0, &text) < 0) return false;
  const UniqueHandle<uint8_t, av_free> owner(text);
  const std::string_view scheme = reinterpret_cast<const char*>(text);
  return !scheme.empty() && scheme != "none";
}

}  // namespace

std::optional<MovMode> MovModeOf(const AVFormatContext& context) {
  return chisel::ValueOf(kFormats, context.oformat->name);
}

MovLayout MovLayout::Of(const AVFormatContext& context) {
  void* muxer = context.priv_data;
  const auto flag = [&](const char* name) { return av_opt_flag_is_set(muxer, "movflags", name); };
  // An option that the muxer lacks reads as zero.
  const auto nonzero = [&](const char* name) {
    int64_t value = 0;
    return av_opt_get_int(muxer, name, 0, &value) >= 0 && value != 0;
  };

  MovLayout layout;
  layout.empty_moov = flag("empty_moov");
  layout.fragmented = layout.empty_moov || flag("frag_keyframe") || flag("frag_custom") ||
                      flag("frag_every_frame") || nonzero("frag_duration") || nonzero("frag_size");
  // With `faststart` the samples end up behind the movie box, and with `moov_size` the box sits in
  // space reserved ahead of them, so in both cases its size matters to what follows.
  layout.moov_last = !layout.fragmented && !flag("faststart") && !nonzero("moov_size");
  layout.encrypted = IsEncrypted(muxer);
  layout.stream_ids_as_track_ids = nonzero("use_stream_ids_as_track_ids");
  return layout;
}

}  // namespace tvq
