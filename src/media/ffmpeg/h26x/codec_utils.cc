/*
 * Reads colour information from H.264 and HEVC parameter sets, tests for such sets and extracts
 * them from packets. For colour, a probe copies the bytes, Init parses them into the container for
 * its codec, and a getter picks the SPS whose VUI becomes a ColorInfo. The packet functions do
 * without the probe: HasSpsPps asks a helper for the codec, and ExtractH264ExtraData runs a
 * bitstream filter.
 */
#include "media/ffmpeg/h26x/codec_utils.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "base/log.h"
#include "base/string_printf.h"
#include "media/ffmpeg/bsf_filter.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/packet_util.h"

namespace tvq::codecutils {
namespace {

bool IsSupported(int codec_id) {
  return codec_id == AV_CODEC_ID_H264 || codec_id == AV_CODEC_ID_HEVC;
}

// A code point that FFmpeg has no name for is one that the standards reserve, and says nothing. As
// FFmpeg's own decoders do, it is read as unspecified, so that no caller meets a value outside the
// enumeration.
template <typename Enum>
Enum FromCodePoint(int code_point, const char* (*name_of)(Enum)) {
  // The sign is tested first so that `name_of` gets no negative value. A code point of 200 has no
  // name and becomes `kUnspecified`.
  const bool named = code_point >= 0 && name_of(static_cast<Enum>(code_point)) != nullptr;
  return static_cast<Enum>(named ? code_point : VideoSignal::kUnspecified);
}

ColorInfo ToColorInfo(const VideoSignal& signal) {
  // The order is that of ColorInfo's fields. The range never comes out unspecified: a clear flag
  // gives AVCOL_RANGE_MPEG.
  return {signal.video_full_range_flag ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG,
          FromCodePoint(signal.matrix_coefficients, av_color_space_name),
          FromCodePoint(signal.colour_primaries, av_color_primaries_name),
          FromCodePoint(signal.transfer_characteristics, av_color_transfer_name)};
}

const VideoSignal* FindVideoSignal(const SpsPpsProbe& probe) {
  // The result points into the probe, so it must be used before the probe is destroyed or
  // initialised again. At most one getter is non-null, because the variant holds the sets of one
  // codec.
  if (const H264RawSPS* sps = probe.GetH264Sps()) return &sps->vui;
  if (const H265RawSPS* sps = probe.GetHevcSps()) return &sps->vui;
  return nullptr;
}

}  // namespace

SpsPpsProbe::SpsPpsProbe(const uint8_t* data, int size, int codec_id)
    : data_(data, data + BytesOf(data, size).size()), codec_id_(codec_id) {}

bool SpsPpsProbe::Init() {
  if (!IsSupported(codec_id_)) return false;
  // `emplace` destroys the sets of an earlier call, and with them whatever the getters pointed to.
  const int ret = codec_id_ == AV_CODEC_ID_H264
                      ? sets_.emplace<H264ParameterSets>().ReadAnnexB(data_)
                      : sets_.emplace<HevcParameterSets>().ReadAnnexB(data_);
  if (ret < 0) LOG(E) << "cbs failed read packet: " << ret;
  return ret >= 0;
}

const H264RawSPS* SpsPpsProbe::GetH264Sps() const {
  // `get_if` gives null unless the variant holds H.264 sets, and FindH264Sps passes that null on.
  return FindH264Sps(std::get_if<H264ParameterSets>(&sets_));
}

const H265RawSPS* SpsPpsProbe::GetHevcSps() const {
  const auto* sets = std::get_if<HevcParameterSets>(&sets_);
  return sets != nullptr ? sets->FindSpsWithVui() : nullptr;
}

const H264RawSPS* FindH264Sps(const H264ParameterSets* sets) {
  return sets != nullptr ? sets->FindSpsWithVui() : nullptr;
}

bool HasSpsPps(const uint8_t* data, int size, int codec_id) {
  if (codec_id == AV_CODEC_ID_H264) return h264_packet_has_parameter_sets(nullptr, data, size) == 1;
  if (codec_id == AV_CODEC_ID_HEVC) return hevc_packet_has_parameter_sets(nullptr, data, size) == 1;
  return false;
}

bool ExtractH264ExtraData(const PacketPtr& packet, std::vector<uint8_t>* extradata) {
  BSFFilter filter;
  if (const int ret = filter.Open("extract_extradata", AV_CODEC_ID_H264, {}); ret != 0) {
    LOG(E) << "open extract_extradata failed, " << AVErrorToString(ret);
    return false;
  }
  const PacketPtr reference = ClonePacket(packet);
  if (!reference) {
    LOG(E) << "CloneQELPacket failed, size: " << (packet ? packet->size : 0);
    return false;
  }
  if (const int ret = filter.SendPacket(reference); ret != 0) {
    LOG(E) << "extract_extradata SendPacket error, " << AVErrorToString(ret);
    return false;
  }
  // The filter delivers the parameter sets as side data of an output packet. The first packet that
  // has some ends the search; if none does, `*extradata` is left alone.
  for (PacketPtr out = NewPacket(); filter.ReceivePacket(out) >= 0; out = NewPacket()) {
    size_t size = 0;
    const uint8_t* data = av_packet_get_side_data(out.get(), AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (size == 0) continue;
    extradata->assign(data, data + size);
    return true;
  }
  return false;
}

bool RetriveColorInfoFromExtraData2(const char* data, int size, int codec_id, ColorInfo* info) {
  if (!IsSupported(codec_id)) return false;
  if (data == nullptr || size <= 0) {
    LOG(E) << "invalid args, ptr: " << (data != nullptr ? StringPrintf("%p", data) : "null")
           << " size: " << size << " codec: " << codec_id;
    return false;
  }
  SpsPpsProbe probe(reinterpret_cast<const uint8_t*>(data), size, codec_id);
  // A failed parse is logged by Init, while a stream without a VUI gives false silently.
  const VideoSignal* signal = probe.Init() ? FindVideoSignal(probe) : nullptr;
  if (signal == nullptr) return false;
  *info = ToColorInfo(*signal);
  return true;
}

bool RetriveColorInfoFromExtraData(const char* data, int size, int codec_id, ColorInfo* info) {
  return RetriveColorInfoFromExtraData2(data, size, codec_id, info);
}

}  // namespace tvq::codecutils
