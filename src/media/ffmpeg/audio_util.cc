/*
 * Recognises ADTS packets by their header and gives PCM and ADPCM contexts a default channel
 * layout when their mask is empty.
 */
#include "media/ffmpeg/audio_util.h"

#include <algorithm>
#include <array>

extern "C" {
#include <libavcodec/adts_parser.h>
}

namespace tvq {
namespace {

constexpr int kMinAdtsPacketSize = 56;

// Null for any other codec. FFmpeg numbers each family in one block.
const char* PcmFamilyName(AVCodecID codec) {
  if (codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT) return "pcm";
  if (codec >= AV_CODEC_ID_ADPCM_IMA_QT && codec < AV_CODEC_ID_AMR_NB) return "adpcm";
  return nullptr;
}

}  // namespace

int is_adts_packet(const void*, const uint8_t* data, int size) {
  if (data == nullptr || size < kMinAdtsPacketSize) return 0;
  // The header is copied into a zeroed, padded buffer because FFmpeg's bit reader may read beyond
  // the bytes it parses.
  std::array<uint8_t, AV_AAC_ADTS_HEADER_SIZE + AV_INPUT_BUFFER_PADDING_SIZE> header = {};
  std::copy_n(data, AV_AAC_ADTS_HEADER_SIZE, header.begin());
  uint32_t samples = 0;
  uint8_t frames = 0;
  return av_adts_header_parse(header.data(), &samples, &frames) == 0;
}

void SetDefaultPcmChannelLayout(AVCodecContext& context) {
  const char* family = PcmFamilyName(context.codec_id);
  AVChannelLayout& layout = context.ch_layout;
  // A mask that is already set is kept, and without a channel count there is nothing to derive one
  // from.
  if (family == nullptr || layout.u.mask != 0 || layout.nb_channels < 1) return;
  av_channel_layout_default(&layout, layout.nb_channels);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Keeps the older field in step with the new layout; two channels give the stereo mask, 3, in
  // both.
  context.channel_layout = layout.u.mask;
#pragma GCC diagnostic pop
  av_log(&context, AV_LOG_INFO, "set %s channel layout to default: %ld\n", family,
         static_cast<long>(layout.u.mask));
}

}  // namespace tvq
