// What the muxer's suites share.
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "media/toolbox/mux/muxer.h"
#include "support/files.h"
#include "support/media.h"
#include "support/recording.h"

namespace tvq::test {

using support::Media;

// One second of H.264 with B-frames, and AAC.
Media VideoAndAudio(const support::TempDir& dir);

// `options` are the format's own, as "key=value:key=value". The output is reproducible.
FormatContextPtr NewContext(const std::string& format, const std::string& path,
                            const std::string& options = "");

void AddStreams(Muxer& muxer, const Media& media);
// Writes a copy, so that `media` can be used again.
int Write(Muxer& muxer, const Media& media, const PacketPtr& packet);

// Muxes all of `media`, calling `prepare` before `Open`, and expects success. Returns the path.
std::string Mux(const Media& media, FormatContextPtr context,
                const std::function<void(Muxer&)>& prepare = {});

// The boxes of a file as a walker written in Python finds them; it fails unless every container
// is exactly filled. Paths look like "moov/trak1/mdia/hdlr", with tracks numbered in file order.
class Boxes {
 public:
  explicit Boxes(const std::string& file);

  bool Has(const std::string& path) const { return payloads_.contains(path); }
  const std::string& Payload(const std::string& path) const { return payloads_.at(path); }
  uint32_t U32(const std::string& path, size_t offset) const;
  // The types of a container's children, separated by spaces.
  std::string Children(const std::string& path) const { return children_.at(path); }

 private:
  std::map<std::string, std::string> payloads_;
  std::map<std::string, std::string> children_;
};

}  // namespace tvq::test
