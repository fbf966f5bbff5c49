/*
 * Tries three parsers in turn on an image's EXIF data and keeps the values of the first that
 * recognises its format. A parser answers with a container, or with null to let the next one try;
 * CameraOf then works out the camera from what the container holds. The image's metadata must have
 * been read beforehand, and if nothing is found both outputs keep their old values.
 */
#include "asset/image/exif_calibration.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asset/calibration/offset_util.h"
#include "asset/image/exiv2_image.h"
#include "asset/location/url.h"
#include "asset/metadata_keys.h"
#include "base/log.h"
#include "base/scoped_locale.h"
#include "metadata/gyro/gyro_sample.h"
#include "metadata/offset_serializer.h"
#include "metadata/serializer/legacy_serializers.h"

namespace qelrender {
namespace {

using extra_info::MetadataContainer;
using extra_info::MetadataValue;
using extra_info::OffsetSerializer;
using ContainerPtr = std::unique_ptr<MetadataContainer>;

constexpr char kModelTag[] = "Exif.Image.Model";
constexpr char kMakerNoteTag[] = "Exif.Photo.MakerNote";
constexpr char kMainDirectoryMakerNoteTag[] = "Exif.Image.0x927c";
constexpr std::string_view kQuillV1Marker = "TELVAv1";
constexpr size_t kMinQuillV1NoteSize = 9;
constexpr int kOffsetDecimals = 3;
constexpr size_t kGyroSampleAxes = 6;

// Gives the raw bytes, because toString() would print a value of byte type as a list of numbers. A
// missing tag is nullopt, while a tag without data is an empty string.
std::optional<std::string> StoredBytes(Exiv2::Image& image, const char* tag) {
  const Exiv2::Metadatum* datum = FindExif(&image, tag);
  if (!datum) return std::nullopt;
  std::string bytes(datum->size(), '\0');
  if (!bytes.empty()) datum->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::bigEndian);
  return bytes;
}

ContainerPtr ContainerWithOffset(const std::string& offset) {
  auto metadata = std::make_unique<MetadataContainer>(/*serializer=*/nullptr);
  metadata->Set(kKeyOffset, MetadataValue(offset));
  return metadata;
}

// The numbers between the underscores, up to the first piece that is none.
std::vector<double> ParseNumbers(const std::string& text) {
  std::vector<std::string> pieces;
  SplitString(text, '_', pieces);
  std::erase(pieces, "");
  // strtod takes the decimal point from the locale, so the classic one must hold for the whole
  // loop.
  const auto locale = chisel::ScopedLocale::Classic();
  std::vector<double> numbers;
  for (const std::string& piece : pieces) {
    char* end = nullptr;
    // strtod sets errno on an error but does not clear it on success.
    errno = 0;
    const double number = std::strtod(piece.c_str(), &end);
    // Stops instead of skipping, so that later numbers cannot slip onto the wrong axis: "1_2_x_4"
    // gives 1 and 2. Empty pieces are already gone, so "1__2" gives the same.
    if (end == piece.c_str() || errno == ERANGE) break;
    numbers.push_back(number);
  }
  return numbers;
}

// A tag that is neither form of an offset, such as a plain camera name, gives null. A base64
// offset is decoded and written out with three decimals, so the container holds text in both
// cases.
ContainerPtr ParseExifModelOffset(Exiv2::Image& image) {
  const Exiv2::Metadatum* model = FindExif(&image, kModelTag);
  if (!model) return nullptr;
  std::string text = model->toString();
  if (OffsetUtil::IsValidOffset(text)) return ContainerWithOffset(text);
  extra_info::LensOffsetV1 decoded;
  if (!OffsetSerializer::ParseOffset(text, decoded)) return nullptr;
  return ContainerWithOffset(OffsetSerializer::Serialize(text, decoded, kOffsetDecimals));
}

// A note that is too short for its record gives an empty container.
ContainerPtr ParseQuillV1MakerNote(Exiv2::Image& image) {
  // A missing note becomes an empty one and fails the size test.
  const std::string note = StoredBytes(image, kMakerNoteTag).value_or("");
  if (note.size() < kMinQuillV1NoteSize || note.find(kQuillV1Marker) == std::string::npos) {
    return nullptr;
  }
  auto metadata =
      std::make_unique<MetadataContainer>(std::make_shared<extra_info::QuillV1PhotoSerializer>());
  metadata->Deserialize(note);
  return metadata;
}

ContainerPtr ParseExifManufacturerNotes(Exiv2::Image& image) {
  // The second tag is read only if the first is absent, not if the first holds something unusable.
  auto note = StoredBytes(image, kMainDirectoryMakerNoteTag);
  if (!note) note = StoredBytes(image, kMakerNoteTag);
  // A missing note and a note without a space both end up as npos, so one test covers them.
  const size_t space = note ? note->find(' ') : std::string::npos;
  if (space == std::string::npos) return nullptr;
  const std::string offset = note->substr(0, space);
  if (!OffsetUtil::IsValidOffset(offset)) return nullptr;

  auto metadata = ContainerWithOffset(offset);
  // With any count but six the sample is left out and the offset is still used.
  if (const auto n = ParseNumbers(note->substr(space + 1)); n.size() == kGyroSampleAxes) {
    const extra_info::GyroSample sample{.acc = {n[0], n[1], n[2]}, .gyro = {n[3], n[4], n[5]}};
    metadata->Set(kKeyGyro, MetadataValue(sample));
  }
  if (const auto model = StoredBytes(image, kModelTag)) {
    // The stored text may end in NUL bytes, which would spoil the comparison with known names;
    // without one, the whole text is taken.
    metadata->Set(kKeyCameraType, MetadataValue(model->substr(0, model->find('\0'))));
  } else {
    LOG(V) << "current dng has no camera type name";
  }
  return metadata;
}

// A camera type that is present decides alone: if its name is unknown the answer is null, and the
// offset is not consulted.
const CameraModelName* CameraOf(const MetadataContainer& metadata) {
  const MetadataValue* offset = metadata.Find(kKeyOffset);
  if (!offset) return &kCameraQuill;  // Only its maker note can come without one.
  if (const MetadataValue* type = metadata.Find(kKeyCameraType))
    return FindCameraName(type->View());
  return OffsetUtil::ResolveCameraNameFromOffset(offset->GetString());
}

}  // namespace

void ParseExifOffset(Exiv2::Image& image, ContainerPtr& metadata, const CameraModelName*& camera) {
  for (const auto parse :
       {ParseExifModelOffset, ParseQuillV1MakerNote, ParseExifManufacturerNotes}) {
    if (ContainerPtr found = parse(image)) {
      // Has to precede the move, which leaves `found` empty.
      camera = CameraOf(*found);
      metadata = std::move(found);
      return;
    }
  }
  LOG(W) << "[warning] ParseExifManufacturerNotes failed!";
}

}  // namespace qelrender
