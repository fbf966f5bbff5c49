#include "media/toolbox/mux/recorder/settings_serializer.h"

#include <string>

#include "base/log.h"
#include "media/eventloop/extradata.h"
#include "media/ffmpeg/av.h"
#include "media/toolbox/mux/recorder/little_endian.h"

namespace tvq {
namespace {

using Bytes = std::vector<uint8_t>;
using TextMap = std::map<std::string, std::string>;

template <typename T>
concept FitsInFourBytes = std::is_scalar_v<T> && sizeof(T) <= 4;

void Encode(Bytes& out, FitsInFourBytes auto value) {
  AppendLittleEndian<int32_t>(out, static_cast<int32_t>(value));
}

void Encode(Bytes& out, uint64_t value) { AppendLittleEndian<uint64_t>(out, value); }

void Encode(Bytes& out, AVRational value) {
  Encode(out, value.num);
  Encode(out, value.den);
}

void Encode(Bytes& out, const std::string& text) {
  AppendWithLength(out, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void Encode(Bytes& out, const Extradata& extradata) { AppendWithLength(out, extradata.bytes()); }

void Encode(Bytes& out, const TextMap& entries) {
  Encode(out, static_cast<int32_t>(entries.size()));
  for (const auto& [key, value] : entries) {
    Encode(out, key);
    Encode(out, value);
  }
}

template <typename T>
void Write(Bytes* out, int key, const any& value) {
  Encode(*out, key);
  Encode(*out, any_cast<T>(value));
}

}  // namespace

// The keys are the encoder's; those without a comment mean nothing to it.
const std::map<int, SettingWriter> kSettingWriters = {
    {0, Write<AVCodecID>},  // Codec
    {1, Write<uint32_t>},      {2, Write<Extradata>},
    {3, Write<AVRational>},                             // Time base
    {4, Write<AVRational>},    {5, Write<AVRational>},  // Frame rate
    {6, Write<AVPixelFormat>},                          // Pixel format
    {7, Write<AVColorRange>},                           // Colour range
    {8, Write<std::string>},                            // Colour space
    {9, Write<int>},                                    // Width
    {10, Write<int>},                                   // Height
    {11, Write<int>},                                   // Video bit rate
    {12, Write<int>},                                   // B-frames
    {13, Write<int>},                                   // GOP size
    {14, Write<int>},                                   // Threads
    {15, Write<std::string>},                           // Preset
    {16, Write<std::string>},                           // Tune
    {17, Write<std::string>},                           // Profile
    {18, Write<int>},                                   // Level
    {19, Write<std::string>},                           // Coder
    {20, Write<int>},                                   // Quantiser scale
    {21, Write<bool>},                                  // VideoToolbox real-time mode
    {22, Write<bool>},                                  // VideoToolbox 4K album compatibility
    {23, Write<bool>},                                  // Hardware video encoding
    {24, Write<bool>},                                  // The system's AAC encoder
    {26, Write<std::string>},                           // MediaCodec model
    {27, Write<int>},                                   // MediaCodec operating rate
    {29, Write<std::string>},  {30, Write<std::string>},
    {31, Write<int>},          {32, Write<AVSampleFormat>},  // Sample format
    {33, Write<int>},                                        // Sample rate
    {34, Write<uint64_t>},                                   // Channel layout
    {36, Write<int>},                                        // Audio bit rate
    {37, Write<TextMap>},      {38, Write<bool>},
    {39, Write<bool>},         {41, Write<bool>},  // The ProRes kit
    {42, Write<bool>},
};

std::vector<uint8_t> SettingsToBuffer(const SettingsMap& settings) {
  Bytes bytes;
  for (const auto& [key, value] : settings) {
    if (const auto writer = kSettingWriters.find(key); writer != kSettingWriters.end()) {
      writer->second(&bytes, key, value);
    } else {
      LOG(I) << "not serialize key: " << key;
    }
  }
  return bytes;
}

}  // namespace tvq
