#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvq {

struct MediaAssetTrack;

// A media location with what follows from it.
class AUri {
 public:
  // Reads the whole playlist, if `uri` names one. `media_part_size` is the number of bytes that
  // hold media, in front of any trailer; 0 when unknown.
  AUri(std::string uri, int64_t media_part_size);
  virtual ~AUri() = default;

  // Whether `other` is valid and has exactly this text.
  virtual bool IsSame(const std::shared_ptr<AUri>& other) const { return IsSame(other.get()); }
  virtual bool IsSame(const AUri* other) const;
  virtual bool IsValid() const { return !uri_.empty(); }
  // A playlist is as remote as its first segment.
  virtual bool IsRemote() const { return isRemote_; }
  virtual int64_t GetMediaPartSize() const { return mediaPartSize_; }
  virtual const std::string& GetUri() const { return uri_; }
  // Identifies the media: signed links to one file share it, as do the forms of one playlist.
  virtual const std::string& GetKey() const { return key_; }
  virtual void SetMediaPartSize(int64_t size) { mediaPartSize_ = size; }
  virtual bool IsCubePlaylist() const { return isCubePlaylist_; }

 private:
  std::string uri_;
  std::string key_;
  bool isRemote_;
  int64_t mediaPartSize_;
  bool isCubePlaylist_;
};

// A location with the video values that its user knows before opening it.
class UriConfig : public AUri {
 public:
  explicit UriConfig(std::string uri, int64_t media_part_size = 0);
  UriConfig(std::string uri, bool flag, int32_t width, int32_t height, double frame_rate,
            int64_t bit_rate, int64_t media_part_size);

  // One configuration per location. Unless there is a part size for each, all of them are 0.
  static std::vector<std::shared_ptr<UriConfig>> CreateUriGroup(
      const std::vector<std::string>& uris, bool flag, int32_t width, int32_t height,
      double frame_rate, int64_t bit_rate, std::vector<int64_t> media_part_sizes);

  // Takes the size, the frame rate and the bit rate. An empty pointer changes nothing.
  void SetTrackInfo(const std::shared_ptr<MediaAssetTrack>& track);
  // Shares the attachments.
  std::shared_ptr<UriConfig> Clone() const { return std::make_shared<UriConfig>(*this); }
  // Takes everything but the location and `locationAttachment`.
  void CopyConfigFrom(const UriConfig& other);

  int32_t width = 0;
  int32_t height = 0;
  double frameRate = 0;
  int64_t bitRate = 0;

  // The user's own; this layer only carries them.
  bool flag = false;
  int32_t index = -1;
  std::shared_ptr<void> configAttachment;
  std::shared_ptr<void> locationAttachment;
};

// Reads the playlist at `uri` for its key and remoteness. Both are untouched on failure.
bool ParseJson(const std::string& uri, bool& is_remote, std::string& key);

}  // namespace tvq
