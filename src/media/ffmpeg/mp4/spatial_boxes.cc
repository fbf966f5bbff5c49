/*
 * Builds two metadata boxes in memory: a 'uuid' box with an XML description of spherical video,
 * and an 'SA3D' box that describes ambisonic audio. Both functions return a `BoxTree` with
 * everything in `fields` and no children.
 */
#include "media/ffmpeg/mp4/spatial_boxes.h"

#include <algorithm>
#include <iterator>

#include "base/string_printf.h"

namespace tvq::mp4 {
namespace {

constexpr uint8_t kSphericalUuid[] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                      0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};
constexpr size_t kMaxSphericalText = 1023;
constexpr char kSphericalTemplate[] =
    "<rdf:SphericalVideo xmlns:GSpherical='http://ns.google.com/videos/1.0/spherical/'\n"
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    "<GSpherical:Spherical>true</GSpherical:Spherical>\n"
    "<GSpherical:Stitched>true</GSpherical:Stitched>\n"
    "<GSpherical:ProjectionType>%s</GSpherical:ProjectionType>\n"
    "<GSpherical:StereoMode>%s</GSpherical:StereoMode>"
    "<GSpherical:StitchingSoftware>Telvanor</GSpherical:StitchingSoftware>\n"
    "<GSpherical:SourceCount>2</GSpherical:SourceCount>\n"
    "</rdf:SphericalVideo>\n";

constexpr uint8_t kSpatialAudioVersion = 0;
constexpr uint8_t kPeriphonic = 0;
constexpr uint8_t kAcnOrdering = 0;
constexpr uint8_t kSn3dNormalization = 0;

// Order n takes (n + 1)² channels.
int AmbisonicOrder(int channels) {
  // Rounds down: 4 to 8 channels give order 1, and 9 give order 2. Fewer than 4 give 0.
  int order = 0;
  while ((order + 2) * (order + 2) <= channels) ++order;
  return order;
}

}  // namespace

BoxTree SphericalVideoBox(const std::string& projection, const std::string& stereo_mode) {
  // Longer text is cut off at the limit, even in the middle of a tag.
  const std::string text = StringPrintf(kSphericalTemplate, projection.c_str(), stereo_mode.c_str())
                               .substr(0, kMaxSphericalText);
  BoxTree box{FourCc("uuid"), {std::begin(kSphericalUuid), std::end(kSphericalUuid)}};
  // The text follows the id directly, without a closing zero.
  std::ranges::copy(text, std::back_inserter(box.fields));
  return box;
}

BoxTree SpatialAudioBox(int channels) {
  // Keeps the written count equal to the number of map entries below, which is none for a negative
  // input.
  channels = std::max(channels, 0);
  BoxTree box{FourCc("SA3D"), {kSpatialAudioVersion, kPeriphonic}};
  AppendBigEndian(box.fields, AmbisonicOrder(channels), 4);
  AppendBigEndian(box.fields, kAcnOrdering, 1);
  AppendBigEndian(box.fields, kSn3dNormalization, 1);
  AppendBigEndian(box.fields, channels, 4);
  // Each channel maps to the component of the same number. Four channels make a payload of 12 + 4
  // * 4 = 28 bytes.
  for (int channel = 0; channel < channels; ++channel) AppendBigEndian(box.fields, channel, 4);
  return box;
}

}  // namespace tvq::mp4
