// Reading a cube playlist's binary form: a big-endian header, then an hqm::CubePlaylist.
//
//   0  "ctbn"   4  u16 major version   6  u16 minor version   8  u32 content length   12  unused
#pragma once

#include <vector>

#include "CubePlaylist.pb.h"
#include "base/byte_buffer.h"
#include "media/playlist/cube/records.h"

namespace tvq {

// Checks the header of `file`, and on success leaves only the content in it.
ErrorPtr StripBinaryHeader(chisel::ByteBuffer& file);

// Each is false, and fills nothing, if `message` lacks its section. A bad resize rate throws.
bool ConvertBaseVideoConfig(const hqm::PlayConfig& message, BaseVideoConfig& config);
bool ConvertTiledVideoConfig(const hqm::PlayConfig& message, TiledVideoConfig& config);
bool ConvertBackgroundVideoConfig(const hqm::PlayConfig& message,
                                  std::vector<DynsVideoLayerNormal>& layers);

}  // namespace tvq
