#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/byte_buffer.h"
#include "media/iosource/io_source.h"
#include "media/playlist/cube/cube_playlist.h"
#include "media/playlist/location.h"

namespace tvq {

// Reads the cube playlist at one location: a path, a "file://" URL or anything that FFmpeg opens.
// The location's text decides the form. Its bytes can be read once, and its media URLs come out as
// they are stored. A playlist that shows neither tiles nor a background, or whose frame rate or
// duration cannot be one, is refused. Errors are in kCubePlaylistErrorDomain.
class CplDeserializer {
 public:
  // Opens nothing yet.
  CplDeserializer(const std::string& location, int64_t network_id);

  // Blocks while it reads. `playlist` may be null, and is untouched on failure.
  [[nodiscard]] ErrorPtr Deserialize(std::shared_ptr<CubePlaylist>* playlist);

  // From any thread: makes the read fail, for good. True if it had been interrupted before.
  bool Interrupt();

  // The two halves of Deserialize(). Binary `content` is what follows the header.
  [[nodiscard]] ErrorPtr LoadCpl(std::shared_ptr<chisel::ByteBuffer>& buffer);
  [[nodiscard]] ErrorPtr DeserializeContent(const chisel::ByteBuffer& content,
                                            CubePlaylistType form);

  // Empty unless the last read succeeded.
  std::shared_ptr<CubePlaylist> GetPlaylist() const { return playlist_; }

 private:
  // Which sections of the play configuration a file has, whatever they hold.
  struct Sections {
    bool base;
    bool tiled;
    bool background;
  };

  // Both throw on a value of the wrong type.
  ErrorPtr DeserializeContentInternal(const chisel::ByteBuffer& content);
  ErrorPtr DeserializeProtoContentInternal(const chisel::ByteBuffer& content);
  // Makes the playlist, if its sections suffice.
  ErrorPtr Accept(PlayConfig config, const ServerUrls& urls, Sections sections,
                  bool implies_background);

  const std::string location_;
  const IOSourcePtr source_;
  std::atomic<bool> interrupted_ = false;
  std::shared_ptr<CubePlaylist> playlist_;
};

}  // namespace tvq
