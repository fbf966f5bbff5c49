/*
 * Tests codec paths by sending one small picture through real encoder and decoder objects and
 * looking at what comes out. The encoder check draws a two-coloured picture, encodes it, decodes
 * the packet in software with the encoder's extradata, and tests areas of the result for evenness,
 * not for particular colours. The image-reader check starts from an embedded key frame and judges
 * the first decoded frame by its pixel format alone. A codec step that reports an error ends the
 * check with false or an empty pointer.
 */
#include "media/codec/checks/codec_checks.h"

#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "media/codec/decode/ffmpeg_decoder.h"
#include "media/codec/encode/ffmpeg_encoder.h"
#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/h26x/codec_utils.h"
#include "media/ffmpeg/packet_util.h"

namespace tvq::codecutils {
namespace {

// A 640 × 480 High-profile IDR picture with its SPS and PPS, made by x264; its SPS declares 2
// reorder frames in 4 buffered ones.
constexpr uint8_t kKeyFrame[] = {
#include "media/codec/checks/check_key_frame.inc"
};

// The image-reader hardware-buffer format of the media library's FFmpeg build.
constexpr int kImageReaderFormat = 500;
constexpr int kDecodingAttempts = 10;
// In luma samples. Lossy coding blurs the border between blue and yellow, so the tested areas stay
// this far from the centre lines.
constexpr int kMargin = 10;
constexpr int kTolerance = 5;

// The cast checks nothing: an int that names no key reaches the encoder as it is.
EncoderSettings ToEncoderSettings(const CheckSettings& settings) {
  EncoderSettings out;
  for (const auto& [key, value] : settings) out.emplace(static_cast<InputSettingKey>(key), value);
  return out;
}

// Compares each row with its own first sample only. A row that starts at 100 may hold 95 to 105,
// and 106 fails it. Rows are not compared with each other, so a picture that changes only from top
// to bottom passes.
bool RowsUniform(const uint8_t* data, int stride, int x0, int y0, int columns, int rows) {
  for (int y = y0; y < y0 + rows; ++y) {
    const uint8_t* row = data + y * stride + x0;
    for (int x = 0; x < columns; ++x) {
      if (std::abs(row[x] - row[0]) > kTolerance) return false;
    }
  }
  return true;
}

// The layout that the checks and the dump read: three planes of 8-bit samples, chroma halved.
bool IsPlanar420(const AVFrame& frame) {
  // AV_PIX_FMT_YUVJ420P has the same planes and differs only in meaning full-range samples, so
  // both formats can be read alike.
  return (frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P) &&
         frame.data[0] != nullptr && frame.data[1] != nullptr && frame.data[2] != nullptr;
}

void Fill(AVFrame& frame, int plane, int rows, int columns, uint8_t value) {
  for (int y = 0; y < rows; ++y) {
    std::fill_n(frame.data[plane] + y * frame.linesize[plane], columns, value);
  }
}

}  // namespace

int GetIntSetting(const CheckSettings& settings, int key, const int& absent) {
  const auto entry = settings.find(key);
  return entry == settings.end() ? absent : any_cast<int>(entry->second);
}

FramePtr CreateTestFrame(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  FramePtr frame = NewAVFrame(width, height, AV_PIX_FMT_YUV420P, 32);
  if (frame->data[0] == nullptr) return nullptr;
  Fill(*frame, 0, height, width, 225);
  // Has to follow the fill above, since it paints over the top-left quarter. At 640 by 480 the
  // blue part is 320 by 240 in luma and 160 by 120 in each chroma plane.
  Fill(*frame, 0, height / 2, width / 2, 29);
  Fill(*frame, 1, height / 2, width / 2, 0);
  Fill(*frame, 1, height / 4, width / 4, 255);
  Fill(*frame, 2, height / 2, width / 2, 148);
  Fill(*frame, 2, height / 4, width / 4, 107);
  frame->pts = 0;
  frame->key_frame = 1;
  frame->color_range = AVCOL_RANGE_JPEG;
  return frame;
}

bool IsRegionUniform(FramePtr frame, int x0, int y0, int x1, int y1) {
  // In 64 bits, because the difference of two extreme ints overflows an int. The test for an empty
  // rectangle comes before the one for the frame, so an empty rectangle passes even without a
  // frame.
  const int64_t columns = int64_t{x1} - x0;
  const int64_t rows = int64_t{y1} - y0;
  if (columns <= 0 || rows <= 0) return true;
  // Samples outside the picture are none of its own.
  if (!frame || !IsPlanar420(*frame) || x0 < 0 || y0 < 0 || x1 > frame->width ||
      y1 > frame->height) {
    return false;
  }
  // Inside the picture, so both fit in an int.
  const int width = static_cast<int>(columns);
  const int height = static_cast<int>(rows);
  if (!RowsUniform(frame->data[0], frame->linesize[0], x0, y0, width, height)) return false;
  for (int plane = 1; plane < 3; ++plane) {
    // Chroma has half the resolution both ways: luma columns 330 to 630 become 150 chroma samples
    // from column 165 on.
    if (!RowsUniform(frame->data[plane], frame->linesize[plane], x0 / 2, y0 / 2, width / 2,
                     height / 2)) {
      return false;
    }
  }
  return true;
}

bool CheckFrameCorrect(FramePtr frame, int width, int height) {
  if (!frame) {
    LOG(E) << "input frame empty";
    return false;
  }
  if (frame->width != width || frame->height != height) {
    LOG(E) << "output frame's resolution not match origin frame's resolution";
    return false;
  }
  const int w = frame->width;
  const int h = frame->height;
  // For 640 by 480 these are columns 0 to 310 with rows 0 to 230, the same columns with rows 250
  // to 470, and columns 330 to 630 with rows 250 to 470. The top-right quadrant is not looked at.
  // In a picture of 16 by 16 the margins leave nothing, and each empty rectangle counts as even.
  const int rectangles[][4] = {
      {0, 0, w / 2 - kMargin, h / 2 - kMargin},
      {0, h / 2 + kMargin, w / 2 - kMargin, h - kMargin},
      {w / 2 + kMargin, h / 2 + kMargin, w - kMargin, h - kMargin},
  };
  for (const auto& r : rectangles) {
    if (!IsRegionUniform(frame, r[0], r[1], r[2], r[3])) {
      LOG(E) << "not all pixels equal";
      return false;
    }
  }
  return true;
}

PacketPtr EncodeOneFrame(const CheckSettings& settings, FramePtr frame, Extradata* extradata) {
  FFmpegEncoder encoder;
  if (encoder.Open(ToEncoderSettings(settings))) {
    LOG(E) << "open encoder failed";
    return nullptr;
  }
  std::vector<PacketPtr> packets;
  if (encoder.EncodeFrame(frame, &packets)) {
    LOG(E) << "encode frame failed";
    return nullptr;
  }
  // An encoder may hold its only frame back until the stream ends, so packets can arrive from
  // either call. Both add to the same list, which is why emptiness is tested only afterwards.
  if (encoder.SendEOF(&packets)) {
    LOG(E) << "encoder send eof failed";
    return nullptr;
  }
  if (packets.empty()) {
    LOG(E) << "encoder get empty pkts";
    return nullptr;
  }
  const CodecContextPtr context = encoder.GetCodecContext();
  // Written on success only: after an earlier return the caller's object is as it was.
  if (extradata != nullptr) *extradata = Extradata(context->extradata, context->extradata_size);
  return packets.front();
}

FramePtr DecodeOnePacket(PacketPtr packet, int width, int height, const Extradata& extradata) {
  using Key = DecoderSettingKey;
  FFmpegDecoder decoder;
  // Hardware is off, so that the verdict is about the encoder and not about a hardware decoder as
  // well. The copy setting then has no effect, because opening in software turns it off.
  if (decoder.Open({{Key::kCodecID, AV_CODEC_ID_H264},
                    {Key::kEnableVideoHwaccel, false},
                    {Key::kCopyVideoHwaccel, true},
                    {Key::kExtradata, extradata},
                    {Key::kVideoWidth, width},
                    {Key::kVideoHeight, height},
                    {Key::kVideoFramerate, AVRational{30, 1}}})) {
    LOG(E) << "open decoder failed";
    return nullptr;
  }
  std::vector<MediaSamplePtr> samples;
  if (decoder.DecodePacket(packet, &samples, 1)) {
    LOG(E) << "decode packet failed";
    return nullptr;
  }
  // A decoder may also keep its only picture until the end of the stream. An empty sample means
  // that nothing is left and has to end the loop, which would otherwise go on for ever.
  while (samples.empty()) {
    MediaSamplePtr sample;
    if (decoder.SendEOF(sample)) {
      LOG(E) << "decoder send eof failed";
      return nullptr;
    }
    if (!sample) {
      LOG(E) << "decoding get empty frames";
      return nullptr;
    }
    samples.push_back(sample);
  }
  return samples.front()->GetFrame();
}

bool IsEncoderSupportResolution(const CheckSettings& settings) {
  const int width = GetIntSetting(settings, static_cast<int>(InputSettingKey::kVideoWidth), 0);
  const int height = GetIntSetting(settings, static_cast<int>(InputSettingKey::kVideoHeight), 0);
  // A negative side passes a test for 0, but no picture has it.
  if (width < 1 || height < 1) {
    LOG(E) << "width or height not set";
    return false;
  }
  Extradata extradata;
  const PacketPtr packet = EncodeOneFrame(settings, CreateTestFrame(width, height), &extradata);
  if (!packet) return false;
  const FramePtr decoded = DecodeOnePacket(packet, width, height, extradata);
  if (!decoded) return false;
  return CheckFrameCorrect(decoded, width, height);
}

bool IsMediaCodecSupportMaxImage(int n) {
  using Key = DecoderSettingKey;
  const PacketPtr key = NewPacketFromBuf(kKeyFrame, sizeof(kKeyFrame), 0, 0, AV_PKT_FLAG_KEY, 0);
  std::vector<uint8_t> extradata;
  if (!ExtractH264ExtraData(key, &extradata) || extradata.empty()) {
    LOG(E) << "extract extra data failed";
    return false;
  }
  FFmpegDecoder decoder;
  // Switching to software is off. Otherwise a hardware decoder that fails to open would be
  // replaced by a software one, and the error that this check looks for would never show.
  if (const ErrorPtr error = decoder.Open({{Key::kCodecID, AV_CODEC_ID_H264},
                                           {Key::kEnableVideoHwaccel, true},
                                           {Key::kCopyVideoHwaccel, false},
                                           {Key::kExtradata, Extradata(extradata)},
                                           {Key::kVideoWidth, 640},
                                           {Key::kVideoHeight, 480},
                                           {Key::kVideoFramerate, AVRational{30, 1}},
                                           {Key::kAutoSwitchToSoftware, false},
                                           {Key::kImageReaderMaxImages, n}})) {
    LOG(E) << "max image " << n << " detecting: open decoder failed, " << *error;
    return false;
  }
  const PacketPtr packet = ClonePacket(key);
  std::vector<MediaSamplePtr> samples;
  // The embedded stream allows reordering, so a decoder may want more input before it gives a
  // picture out. The packet holds an IDR picture that needs no other, which is why it can be sent
  // again and again; the first sample stops the loop.
  for (int attempt = 0; attempt < kDecodingAttempts && samples.empty(); ++attempt) {
    if (const ErrorPtr error = decoder.DecodePacket(packet, &samples, 1)) {
      LOG(E) << "max image " << n << " detecting: decode failed, " << *error;
      return false;
    }
  }
  while (samples.empty()) {
    MediaSamplePtr sample;
    if (const ErrorPtr error = decoder.SendEOF(sample)) {
      LOG(E) << "max image " << n << " detecting: send eof failed, " << *error;
      return false;
    }
    // Not an error yet: the test below reports missing output for both ways of getting here.
    if (!sample) break;
    samples.push_back(sample);
  }
  if (samples.empty() || !samples.front()->GetFrame()) {
    LOG(E) << "max image " << n << " detecting: no output frames";
    return false;
  }
  const int format = samples.front()->GetFrame()->format;
  // Even with switching off, the decoder opens in software without an error when no hardware type
  // or hardware context is found. Its frames have another format and are turned down here.
  if (format != kImageReaderFormat) {
    LOG(E) << "max image " << n << " detecting: not output hwframe, output format: " << format;
    return false;
  }
  return true;
}

// Steps by the stride but writes only the row length: with 640 samples in a stride of 672, the
// last 32 bytes of each row are left out.
void WritePlaneRows(int row_length, int row_count, const uint8_t* data, int stride, FILE* file) {
  if (data == nullptr || file == nullptr || row_length <= 0) return;
  for (int y = 0; y < row_count; ++y) std::fwrite(data + y * stride, 1, row_length, file);
}

void DumpYuv420pFrame(FramePtr frame, const std::string& path) {
  if (!frame || !IsPlanar420(*frame)) {
    LOG(W) << "dump only planar yuv 4:2:0 frames";
    return;
  }
  // Closes the file on the way out. A unique_ptr does not call its deleter for null, so a failed
  // fopen never reaches fclose.
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb+"), std::fclose);
  if (!file) return;
  WritePlaneRows(frame->width, frame->height, frame->data[0], frame->linesize[0], file.get());
  // An odd side has its last chroma sample for the last luma one alone.
  for (int plane = 1; plane < 3; ++plane) {
    // Rounds up: a picture of 5 by 3 has chroma planes of 3 by 2, which makes 15 + 6 + 6 = 27
    // bytes in the file.
    WritePlaneRows(AV_CEIL_RSHIFT(frame->width, 1), AV_CEIL_RSHIFT(frame->height, 1),
                   frame->data[plane], frame->linesize[plane], file.get());
  }
}

}  // namespace tvq::codecutils
