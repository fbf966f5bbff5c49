// Opening the photo, and what needs both its EXIF and its trailer.
#include "asset/image/image_asset.h"

#include "asset/asset_info_filler.h"
#include "asset/calibration/offset_util.h"
#include "asset/image/exif_calibration.h"
#include "asset/image/exiv2_image.h"
#include "asset/image/photo_file.h"
#include "asset/trailer/extra_info_asset.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/text_encoding.h"
#include "media/playlist/location.h"

namespace qelrender {
namespace {

using extra_info::MetadataValue;

constexpr std::string_view kCameraPhotoExtension = ".tvqp";
// By the EXIF standard, these two values mean that the picture is shown after a quarter turn.
constexpr long kOrientationClockwise = 6;
constexpr long kOrientationAnticlockwise = 8;

}  // namespace

ImageAsset::ImageAsset(const std::string& url, int64_t network_id)
    : ImageAsset(url, "", network_id) {}

ImageAsset::ImageAsset(const std::string& url, std::string cache_dir, int64_t network_id)
    : url_(url), cacheDir_(std::move(cache_dir)), networkId_(network_id) {}

ImageAsset::ImageAsset(std::vector<uint8_t> bytes) : imageData_(std::move(bytes)) {}

ImageAsset::~ImageAsset() = default;

// May be called again: a part that is loaded is kept, and one that failed is tried anew. EXIF is
// also read, unasked, when there is no trailer, since it can hold the calibration. So
// kParseTrailer alone on a photo without a trailer still gives true if its EXIF can be read.
bool ImageAsset::Parse(unsigned flags) {
  if ((flags & kParseTrailer) && !extraInfoAsset_) extraInfoAsset_ = LoadExtraInfoAsset();
  const bool wants_exif = (flags & kParseExif) || !extraInfoAsset_;
  if (wants_exif && !exifParsed_ && !ParseExif()) LOG(I) << "Parse MetadataOption::Exif failed.";
  return extraInfoAsset_ || exifParsed_;
}

std::unique_ptr<ExtraInfoAsset> ImageAsset::NewExtraInfoAsset(bool in_memory) const {
  return in_memory ? std::make_unique<ExtraInfoAsset>(imageData_, /*is_trailer=*/true)
                   : std::make_unique<ExtraInfoAsset>(url_.text, cacheDir_, networkId_);
}

std::unique_ptr<ExtraInfoAsset> ImageAsset::LoadExtraInfoAsset() const {
  // Bytes in memory win over the location, including those that LoadImageData fetched for a remote
  // photo.
  auto trailer = NewExtraInfoAsset(/*in_memory=*/!imageData_.empty());
  // The explicit move is needed because a conditional expression would try to copy the unique_ptr.
  return trailer->Parse(kParseTrailer) ? std::move(trailer) : nullptr;
}

// Loads the image and, the first time, the calibration in it. Finding no calibration is no
// failure: the result says only whether the metadata could be read.
bool ImageAsset::ParseExif() {
  if (!chisel::IsUtf8(url_.text)) {
    LOG(W) << "Parse Exif fail: windows need utf-8 encode path";
    return false;
  }
  if (imageData_.empty() && url_.text.empty()) return false;
  // OpenImage takes local files only, so a remote photo has to be in memory first.
  if (tvq::IsRemoteLocation(url_.text) && !LoadImageData()) {
    LOG(W) << "image open failed... the download failed";
    return false;
  }
  // An image opened from memory refers to imageData_, which must therefore stay unchanged while
  // image_ is in use.
  image_ = imageData_.empty() ? OpenImage(url_.GetPath()) : OpenImage(imageData_);
  if (!image_ || !ReadImageMetadata(*image_)) return false;
  // Set only after a successful read. A failed one can leave image_ non-null, so the size getters
  // test this flag and not the pointer.
  exifParsed_ = true;
  if (!exifMetadata_) ParseExifOffset(*image_, exifMetadata_, cameraName_);
  return true;
}

// Downloads at most once as long as it succeeds; the bytes are kept for later calls.
bool ImageAsset::LoadImageData() {
  if (imageData_.empty()) imageData_ = ReadPhotoFile(url_, cacheDir_, networkId_);
  return !imageData_.empty();
}

bool ImageAsset::GetAssetInfo(AssetInfo& info) const {
  FillCommonAssetInfo(*this, info);
  return true;
}

// Drops what was parsed along with the marks of unsaved changes, but keeps the location and the
// bytes, so Parse can start over without another download.
void ImageAsset::Close() {
  exifParsed_ = false;
  image_.reset();
  extraInfoAsset_.reset();
  exifMetadata_.reset();
  exifChanged_ = xmpChanged_ = unheldChange_ = false;
}

bool ImageAsset::CreateExtraInfo(int version) {
  // A trailer of no file and no bytes would be kept nowhere, though Save would say it was.
  if (url_.text.empty() && imageData_.empty()) {
    LOG(E) << "create extra info fail, the photo has neither a location nor bytes";
    return false;
  }
  // Decided by the location and not by the bytes, since imageData_ may be just the downloaded copy
  // of a photo that has a location.
  auto trailer = NewExtraInfoAsset(/*in_memory=*/url_.text.empty());
  if (!trailer->CreateExtraInfo(version)) return false;
  // The old trailer is replaced only once the new one has been created, so a failure leaves it in
  // place.
  extraInfoAsset_ = std::move(trailer);
  return true;
}

// An offset found in EXIF takes precedence over the trailer's. Validity is checked last, on the
// one chosen, so a caller gets a valid offset or an empty string.
std::string ImageAsset::GetOffset() const {
  std::string offset = extraInfoAsset_ ? extraInfoAsset_->GetOffset() : "";
  if (const MetadataValue* in_exif = exifMetadata_ ? exifMetadata_->Find(kKeyOffset) : nullptr) {
    offset = in_exif->GetString();
  }
  return OffsetUtil::IsValidOffset(offset) ? offset : "";
}

// One sign is enough: the file extension, a valid offset or a camera name from EXIF. The first
// needs no parsing.
bool ImageAsset::IsCameraOriginal() const {
  return chisel::EndsWithIgnoreCase(url_.path, kCameraPhotoExtension) || !GetOffset().empty() ||
         cameraName_;
}

// A camera original is ruled out even if its XMP claims the projection. The claim can be seen only
// once the EXIF has been parsed, as XMP is read with it.
bool ImageAsset::IsPanoramaFormat() const {
  return !IsCameraOriginal() && GetXmpValueString("Xmp.GPano.ProjectionType") == "equirectangular";
}

// Without a trailer, a photo counts as flat if it has no valid offset.
bool ImageAsset::IsNormalPlane() const {
  if (IsPanoramaFormat()) return false;
  return extraInfoAsset_ ? extraInfoAsset_->IsNormalPlane() : GetOffset().empty();
}

// Here the base class answers first and EXIF fills in, the other way round than in GetOffset.
const CameraModelName* ImageAsset::GetCameraName() const {
  const CameraModelName* in_trailer = Asset::GetCameraName();
  return in_trailer ? in_trailer : cameraName_;
}

// As with the version and the count below, a trailer answers alone, even where GetOffset would
// give the offset from EXIF.
int32_t ImageAsset::GetLensType() const {
  return extraInfoAsset_ ? extraInfoAsset_->GetLensType() : OffsetUtil::GetLensType(GetOffset());
}

int32_t ImageAsset::GetLensVersion() const {
  return extraInfoAsset_ ? extraInfoAsset_->GetLensVersion()
                         : OffsetUtil::GetLensVersion(GetOffset());
}

uint32_t ImageAsset::GetLensCount() const {
  return extraInfoAsset_ ? extraInfoAsset_->GetLensCount() : OffsetUtil::GetLensCount(GetOffset());
}

// The width as shown: a stored 4000 by 3000 picture with orientation 6 has width 3000. The
// trailer's figure serves only while EXIF has not been parsed.
int32_t ImageAsset::GetWidth() const {
  if (!exifParsed_) return extraInfoAsset_ ? extraInfoAsset_->GetWidth() : 0;
  return IsTurnedSideways() ? image_->pixelHeight() : image_->pixelWidth();
}

int32_t ImageAsset::GetHeight() const {
  if (!exifParsed_) return extraInfoAsset_ ? extraInfoAsset_->GetHeight() : 0;
  return IsTurnedSideways() ? image_->pixelWidth() : image_->pixelHeight();
}

bool ImageAsset::IsTurnedSideways() const {
  const Exiv2::Metadatum* datum = FindExif(image_.get(), "Exif.Image.Orientation");
  // A tag can be present without a value, so the count is checked before the first one is read. A
  // missing tag gives 0, which means not turned.
  const long orientation = datum && datum->count() > 0 ? datum->toLong(0) : 0;
  return orientation == kOrientationClockwise || orientation == kOrientationAnticlockwise;
}

// The places named in `scope` are tried in turn. Values found in EXIF stand in for a trailer only
// while there is none.
bool ImageAsset::HasExtraMetadata(const std::string& key, unsigned scope) const {
  if ((scope & kParseExif) && FindExif(image_.get(), key)) return true;
  if ((scope & kParseXmp) && FindXmp(image_.get(), key)) return true;
  if (!(scope & kParseTrailer)) return false;
  if (extraInfoAsset_) return extraInfoAsset_->HasExtraMetadata(key, scope);
  return exifMetadata_ && exifMetadata_->Contains(key);
}

void ImageAsset::RemoveExtraMetadata(const std::string& key, unsigned scope) {
  // The change marks are set only if a key was really erased, so removing an absent one leaves the
  // photo unchanged.
  if ((scope & kParseExif) && EraseExif(image_.get(), key)) exifChanged_ = true;
  if ((scope & kParseXmp) && EraseXmp(image_.get(), key)) xmpChanged_ = true;
  if (!(scope & kParseTrailer)) return;
  if (extraInfoAsset_) {
    extraInfoAsset_->RemoveExtraMetadata(key, scope);
  } else {
    // Those found in EXIF stand in for the trailer's, and go on answering.
    unheldChange_ |= exifMetadata_ && exifMetadata_->Contains(key);
  }
}

// The reference should not be kept past Close, which frees both sources.
const MetadataValue& ImageAsset::GetExtraMetadata(const std::string& key) const {
  if (extraInfoAsset_) return extraInfoAsset_->GetExtraMetadata(key);
  if (exifMetadata_) return exifMetadata_->Get(key);
  LOG(W) << "both extraInfoAsset and exifMetadata empty, return empty value, "
         << "did you forget check Parse return value ? ";
  return EmptyMetadataValue();
}

void ImageAsset::SetExtraMetadata(const std::string& key, const MetadataValue& value) {
  if (extraInfoAsset_) {
    extraInfoAsset_->SetExtraMetadata(key, value);
  } else {
    LOG(V) << "extraInfoAsset_ is empty, but we try to SetExtraMetadata!!!";
    // The value itself is dropped; only the fact that a change could not be held is remembered.
    // CreateExtraInfo gives the photo a trailer that can take it.
    unheldChange_ = true;
  }
}

// An absent key and an empty value look the same here; HasExtraMetadata tells them apart.
std::string ImageAsset::GetExifValueString(const std::string& key) const {
  const Exiv2::Metadatum* datum = FindExif(image_.get(), key);
  return datum ? datum->toString() : "";
}

std::string ImageAsset::GetXmpValueString(const std::string& key) const {
  const Exiv2::Metadatum* datum = FindXmp(image_.get(), key);
  return datum ? datum->toString() : "";
}

std::pair<int32_t, int32_t> ImageAsset::GetXmpValueRational(const std::string& key) const {
  const Exiv2::Metadatum* datum = FindXmp(image_.get(), key);
  // A missing or empty value gives 0/0, so a caller must check the denominator before dividing.
  return datum && datum->count() > 0 ? datum->toRational(0) : Exiv2::Rational(0, 0);
}

void ImageAsset::LogMissingTrailer(const char* message) const { LOG(V) << message; }

}  // namespace qelrender
