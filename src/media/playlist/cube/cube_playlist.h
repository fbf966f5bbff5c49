#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "media/playlist/multitile/video_config.h"

namespace tvq {

// A cube playlist: its records as they were read, and the decode configurations derived from them.
// It has no lock.
class CubePlaylist {
 public:
  // Both read either form, and make the tile and background URLs absolute: by putting
  // `url_prefix` in front of each or, without one, by resolving relative ones against `location`.
  // On failure the first gives an empty pointer, and the second leaves `*playlist` alone.
  static std::shared_ptr<CubePlaylist> CreateFromJson(const std::string& location,
                                                      const std::string& url_prefix);
  [[nodiscard]] static ErrorPtr CreateFromJson2(const std::string& location,
                                                std::shared_ptr<CubePlaylist>* playlist,
                                                const std::string& url_prefix);

  explicit CubePlaylist(const PlayConfig& play_config, const ServerUrls& server_urls = {});

  // The only format version that is read and written.
  static constexpr int GetMajorVersion() { return 2; }
  static constexpr int GetMinorVersion() { return 0; }

  bool HasTileVideo() const;
  bool HasBackgroundVideo() const;
  bool IsValid() const { return HasTileVideo() || HasBackgroundVideo(); }

  // An index out of range throws std::out_of_range.
  size_t GetTileVideoUrlCount() const { return serverUrls_.tileVideoUrls.size(); }
  std::string GetTileVideoUrl(size_t index) const { return serverUrls_.tileVideoUrls.at(index); }
  size_t GetBackgroundVideoUrlCount() const { return serverUrls_.backgroundVideoUrls.size(); }
  std::string GetBackgroundVideoUrl(size_t index) const;
  // The first one; empty if there is none.
  std::string GetBackgroundVideoUrl() const;
  std::string GetAudioUrl() const { return serverUrls_.audioUrl; }

  const ServerUrls& GetServerUrls() const { return serverUrls_; }
  const PlayConfig& GetPlayConfig() const { return playConfig_; }
  const DynsBaseVideoConfig& GetBaseConfig() const { return baseConfig_; }
  const DynsTiledVideoConfig& GetTiledConfig() const { return tiledConfig_; }
  const DynsBackgroundVideoConfig& GetBackgroundConfig() const { return backgroundConfig_; }
  // Of the first background layer; unset if there is none.
  DynsCubeInfo GetBackgroundCubeInfo() const;

  // Builds the pyramid anew.
  void SetTiledVideoConfig(const TiledVideoConfig& config);

 private:
  void ResolveMediaUrls(const std::string& location, const std::string& url_prefix);

  ServerUrls serverUrls_;
  PlayConfig playConfig_;
  DynsBaseVideoConfig baseConfig_;
  DynsTiledVideoConfig tiledConfig_;
  DynsBackgroundVideoConfig backgroundConfig_;
};

}  // namespace tvq
