// What the decoder tests share: recordings, their packets, and settings for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/codec/decode/ffmpeg_decoder.h"
#include "media/iosource/cache/md5.h"
#include "media/toolbox/reading.h"
#include "support/files.h"
#include "support/recording.h"

namespace tvq::test {

// A recording and the packets of its first video stream, as the toolbox's demuxer reads them.
struct Clip {
  // The recording is written to disk and opened while the members are initialised, so a Clip that
  // exists has already been read to its end. Tests reuse the packets as often as they like, since
  // no second read is needed.
  explicit Clip(const support::Recording& recording, const std::string& name = "a.mp4")
      : path(support::MakeRecording(dir / name, recording)), demuxer(path) {
    EXPECT_EQ(demuxer.Open(), 0);
    stream = demuxer.GetVideoStream();
    packets = ReadPackets(demuxer, stream->index);
  }

  // Hardware is switched off here, so a test that wants it sets the key itself on the returned
  // copy.
  DecoderSettings Settings() const {
    const AVCodecParameters& par = *stream->codecpar;
    return {{DecoderSettingKey::kCodecID, par.codec_id},
            {DecoderSettingKey::kEnableVideoHwaccel, false},
            {DecoderSettingKey::kExtradata, Extradata(par.extradata, par.extradata_size)},
            {DecoderSettingKey::kVideoWidth, par.width},
            {DecoderSettingKey::kVideoHeight, par.height},
            {DecoderSettingKey::kPktTimebase, stream->time_base}};
  }

  // The order of these three members matters: path is built inside dir, and demuxer opens path.
  support::TempDir dir;
  std::string path;
  Demuxer demuxer;
  // Belongs to the demuxer's format context, so it must not be used after the clip is gone.
  AVStream* stream = nullptr;
  std::vector<PacketPtr> packets;
};

// Feeds every packet with the quota, then drains.
inline std::vector<MediaSamplePtr> DecodeAll(FFmpegDecoder& decoder,
                                             const std::vector<PacketPtr>& packets, int quota = 0) {
  std::vector<MediaSamplePtr> samples;
  for (const PacketPtr& packet : packets) {
    const ErrorPtr error = decoder.DecodePacket(packet, &samples, quota);
    // The stream operand is evaluated only when the check fails, so a null error is not
    // dereferenced here.
    EXPECT_EQ(error, nullptr) << *error;
  }
  // SendEOF hands out at most one sample a call. A null sample without an error means that nothing
  // is left.
  for (MediaSamplePtr sample;;) {
    const ErrorPtr error = decoder.SendEOF(sample);
    EXPECT_EQ(error, nullptr) << *error;
    if (error || !sample) break;
    samples.push_back(sample);
  }
  return samples;
}

inline std::vector<std::string> HashesOf(const std::vector<MediaSamplePtr>& samples) {
  std::vector<std::string> hashes;
  for (const auto& sample : samples) hashes.push_back(Md5Hex(PixelsOf(sample->GetFrame())));
  return hashes;
}

// As text, to compare directly with what ffprobe prints.
inline std::vector<std::string> PtsOf(const std::vector<MediaSamplePtr>& samples) {
  std::vector<std::string> pts;
  for (const auto& sample : samples) pts.push_back(std::to_string(sample->GetFrame()->pts));
  return pts;
}

}  // namespace tvq::test
