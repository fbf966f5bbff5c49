// Photos with hand-built EXIF and XMP.
#pragma once

#include <map>
#include <string>

#include "fixtures.h"
#include "support/recording.h"

namespace qelrender {

enum ExifTag : uint16_t {
  kWidthTag = 0x100,
  kDescriptionTag = 0x10E,
  kModelTag = 0x110,
  kStripOffsetsTag = 0x111,
  kOrientationTag = 0x112,
  kExifDirectoryTag = 0x8769,
  kMakerNoteTag = 0x927C,
};

struct ExifValue {
  static ExifValue Ascii(const std::string& text) { return {2, 1, text + '\0'}; }
  static ExifValue Short(uint16_t number) { return {3, 2, Pack(number)}; }
  static ExifValue Long(uint32_t number) { return {4, 4, Pack(number)}; }
  static ExifValue Undefined(const std::string& bytes) { return {7, 1, bytes}; }

  uint16_t type;
  size_t unit;
  std::string bytes;
};

using ExifDirectory = std::map<uint16_t, ExifValue>;

// A little-endian directory that begins at `position`, followed by its longer values.
inline std::string PackDirectory(const ExifDirectory& directory, size_t position) {
  std::string entries = Pack(static_cast<uint16_t>(directory.size()));
  std::string values;
  const size_t values_at = position + 2 + 12 * directory.size() + 4;
  for (const auto& [tag, value] : directory) {
    entries += Pack(tag, value.type, static_cast<uint32_t>(value.bytes.size() / value.unit));
    if (value.bytes.size() <= 4) {
      entries += value.bytes + std::string(4 - value.bytes.size(), '\0');
    } else {
      entries += Pack(static_cast<uint32_t>(values_at + values.size()));
      values += value.bytes + std::string(value.bytes.size() % 2, '\0');
    }
  }
  return entries + Pack(0) + values;
}

// A 64 x 48 picture from the ffmpeg encoder of this name, which options may follow.
inline std::string EncodedPicture(const std::string& codec) {
  return support::RunFfmpeg("-f lavfi -i testsrc=size=64x48 -frames:v 1 -c:v " + codec +
                            " -f image2pipe -");
}

struct Photo {
  std::string Jpeg() const {
    constexpr uint32_t kHeaderSize = 8;
    const std::string inner = PackDirectory(exif, kHeaderSize);
    ExifDirectory outer = main;
    outer.emplace(kExifDirectoryTag, ExifValue::Long(kHeaderSize));
    const auto outer_at = static_cast<uint32_t>(kHeaderSize + inner.size());
    std::string segments = App1(std::string("Exif\0\0II*\0", 10) + Pack(outer_at) + inner +
                                PackDirectory(outer, outer_at));
    if (!panorama.empty()) {
      segments +=
          App1(std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
               "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
               "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
               "rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' " +
               panorama + "/></rdf:RDF></x:xmpmeta>");
    }
    static const std::string picture = EncodedPicture("mjpeg");
    return picture.substr(0, 2) + segments + picture.substr(2);
  }

  static std::string App1(const std::string& payload) {
    const size_t size = payload.size() + 2;
    return "\xFF\xE1" + Pack(static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)) + payload;
  }

  ExifDirectory main = {};
  ExifDirectory exif = {};
  std::string panorama = "";  // XMP attributes with the prefix GPano.
};

inline constexpr char kEquirectangular[] = "GPano:ProjectionType='equirectangular'";

}  // namespace qelrender
