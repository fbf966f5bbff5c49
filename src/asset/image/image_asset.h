#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asset/asset.h"
#include "asset/location/url.h"

namespace Exiv2 {
class Image;
}

namespace extra_info {
class MetadataContainer;
}

namespace qelrender {

// A photo in a file, at a URL or in memory: its EXIF and XMP, and its camera trailer. Some cameras
// keep their calibration in EXIF, whose values stand in for the metadata of a missing trailer.
//
// Once the bytes are loaded, Parse reads those and not the file.
class ImageAsset : public Asset {
 public:
  // Nothing is read before Parse.
  ImageAsset(const std::string& url, int64_t network_id);
  ImageAsset(const std::string& url, std::string cache_dir, int64_t network_id);
  explicit ImageAsset(std::vector<uint8_t> bytes);
  ~ImageAsset() override;

  // Reads the trailer for kParseTrailer. EXIF and XMP are read together, for kParseExif and
  // whenever there is no trailer; that loads the bytes of a remote photo. True if either was read.
  bool Parse(unsigned flags) override;
  // Never fails.
  bool GetAssetInfo(AssetInfo& info) const override;
  // Keeps the loaded bytes and the camera found in EXIF, and forgets every change.
  void Close() override;
  // Afterwards the file, and the bytes if they are loaded, are the image followed by the trailer.
  // Refuses to write a trailer that was read from loaded bytes over a file that has changed since.
  // Once the image's metadata has changed, or the bytes are loaded, the whole new file, image and
  // trailer, takes the place of the old one at once: a failure leaves that as it was and keeps
  // every change for another try. A change of the trailer alone is written where it stands. Refuses
  // while a value was set, or one of those found in EXIF removed, that no trailer holds.
  bool Save() override;
  // Refuses for a photo that has neither a location nor bytes.
  bool CreateExtraInfo(int version) override;

  // Reads the whole file, unless that has been done. A failure leaves no bytes.
  [[nodiscard]] bool LoadImageData();
  const std::vector<uint8_t>& GetImageData() const { return imageData_; }

  // Takes over EXIF, XMP, IPTC and comment until Save writes them. Both must have read their EXIF.
  [[nodiscard]] bool CopyMetaDataFrom(const std::shared_ptr<ImageAsset>& other);

  std::string GetUrl() const override { return url_.text; }
  std::string GetCacheDir() const override { return cacheDir_; }
  const ExtraInfoAsset* GetExtraInfoAsset() const override { return extraInfoAsset_.get(); }
  ExtraInfoAsset* GetExtraInfoAsset() override { return extraInfoAsset_.get(); }

  // One found in EXIF goes before the trailer's.
  std::string GetOffset() const override;
  bool IsCameraOriginal() const override;
  bool IsPanoramaFormat() const override;
  bool IsBulletTime() const override { return false; }
  bool IsStaticTimelapse() const override { return false; }
  bool IsTimelapse() const override { return false; }
  bool IsPlaylist() const override { return false; }
  bool IsHdrVideo() const override { return false; }
  bool IsNormalPlane() const override;
  const CameraModelName* GetCameraName() const override;
  int32_t GetLensType() const override;
  int32_t GetLensVersion() const override;
  uint32_t GetLensCount() const override;
  bool IsVideo() const override { return false; }
  // As displayed, if EXIF asks for a quarter turn without mirroring. Until EXIF has been read the
  // trailer answers.
  int32_t GetWidth() const override;
  int32_t GetHeight() const override;

  // In the scopes kParseExif and kParseXmp, keys are those of Exiv2.
  bool HasExtraMetadata(const std::string& key, unsigned scope) const override;
  void RemoveExtraMetadata(const std::string& key, unsigned scope) override;
  // The camera metadata only, and only a trailer can take a value: a key found only in EXIF or XMP
  // throws like any other missing key.
  const extra_info::MetadataValue& GetExtraMetadata(const std::string& key) const override;
  void SetExtraMetadata(const std::string& key, const extra_info::MetadataValue& value) override;

  // Empty, or {0, 0}, for a missing key.
  std::string GetExifValueString(const std::string& key) const;
  std::string GetXmpValueString(const std::string& key) const;
  std::pair<int32_t, int32_t> GetXmpValueRational(const std::string& key) const;

 private:
  void LogMissingTrailer(const char* message) const override;
  std::unique_ptr<ExtraInfoAsset> NewExtraInfoAsset(bool in_memory) const;
  std::unique_ptr<ExtraInfoAsset> LoadExtraInfoAsset() const;
  bool ParseExif();
  bool IsTurnedSideways() const;

  bool IsTrailerInMemory() const;
  bool HasImageChanges() const { return exifChanged_ || xmpChanged_; }
  bool ApplyChanges(std::vector<uint8_t>& content) const;
  bool Reload(std::vector<uint8_t> content);

  const Url url_;
  const std::string cacheDir_;
  const int64_t networkId_ = kNoNetworkId;

  std::vector<uint8_t> imageData_;
  std::shared_ptr<Exiv2::Image> image_;  // May point into imageData_.
  std::unique_ptr<ExtraInfoAsset> extraInfoAsset_;
  std::unique_ptr<extra_info::MetadataContainer> exifMetadata_;
  const CameraModelName* cameraName_ = nullptr;  // Found in EXIF.
  bool exifParsed_ = false;
  bool exifChanged_ = false;
  bool xmpChanged_ = false;
  bool unheldChange_ = false;  // Until Close.
};

}  // namespace qelrender
