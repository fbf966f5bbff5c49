/*
 * Turns the JSON text of a playlist into an EmPlaylist and back. Reading goes from the location to
 * its text, inline, downloaded or from a file, then through ReadContent(), which turns a parsing
 * exception into an ErrorPtr, to ReadDocument(), which checks the content. url_ carries the folder
 * for relative urls, so it is set or cleared before ReadContent() runs. Writing goes through
 * SerializeInternal() for files and for inline locations alike.
 */
#include "media/playlist/edit/zar_json.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "base/string_printf.h"
#include "base/url.h"
#include "media/playlist/edit/download.h"
#include "media/playlist/json_util.h"

namespace tvq {
namespace {

using chisel::MaskUrlCredentials;
using nlohmann::json;

constexpr int kVersion = 1;
constexpr char kVersionKey[] = "ZarVersion";
constexpr char kRelativePathKey[] = "testRelativePath";
constexpr char kPlaylistKey[] = "playlist";
constexpr char kUrlKey[] = "url";
constexpr char kDurationKey[] = "totalSrcDurationMs";
constexpr char kValidKey[] = "isValid";

ErrorPtr InvalidContent(const std::string& description) {
  return MakeEmPlaylistError(kEmPlaylistInvalidContent, description);
}

std::optional<std::string> Fetch(const std::string& location) {
  if (IsRemoteLocation(location)) return DownloadText(location);
  std::string content;
  if (!chisel::ReadFileToString(location, content)) return std::nullopt;
  return content;
}

struct SegmentEntry {
  std::string url;
  // Stays negative when the document gives no duration, and ReadDocument() then refuses the
  // segment. A missing flag, by contrast, means valid.
  double duration_ms = -1;
  bool valid = true;
};

// An empty `directory` leaves the url as it is.
SegmentEntry ReadSegment(const json& element, const std::string& directory) {
  SegmentEntry entry;
  ForEachMember(element, [&](const std::string& key, const json& value) {
    // Null counts as a missing member and leaves the default. So do an empty array and an empty
    // object, while a string given as the duration throws in the conversion below.
    if (value.empty()) return;
    if (key == kDurationKey) value.get_to(entry.duration_ms);
    if (key == kUrlKey) entry.url = chisel::JoinPath(directory, value.get<std::string>());
    if (key == kValidKey) value.get_to(entry.valid);
  });
  return entry;
}

// The time that the clip's segments make together, in ticks and in milliseconds.
bool HasFiniteLength(const std::vector<EmSegment>& segments) {
  // Every single duration can be finite and the sum still overflow: two of 1e308 ms pass the
  // largest double, about 1.8e308.
  PwTime total;
  for (const EmSegment& segment : segments) total += segment.totalSrcDuration;
  return std::isfinite(total.GetTickDouble()) && std::isfinite(total.ToMs());
}

}  // namespace

ErrorPtr ZarJsonDeserializer::Deserialize(const std::string& location) {
  // Both are cleared before anything can fail, so that a reused reader does not hand out the
  // playlist of an earlier call.
  url_.clear();
  playlist_.reset();
  const ZarJsonProtocolType type = GetZarJsonProtocolType(location);
  if (type == kZarJsonInline) return DeserializeContent(location.substr(kZarJsonPrefix.size()));
  if (type == kNotZarJson) {
    LOG(E) << "ZarJson protocol type check failed, dump: " << MaskUrlCredentials(location);
    return InvalidContent("ZarJson protocol type check failed!");
  }

  url_ = location;
  const std::optional<std::string> content = Fetch(location);
  if (content) return ReadContent(*content);
  const std::string description = "open json file failed. " + MaskUrlCredentials(location);
  LOG(E) << description;
  return MakeEmPlaylistError(kEmPlaylistIoError, description);
}

ErrorPtr ZarJsonDeserializer::DeserializeContent(const std::string& content) {
  url_.clear();
  return ReadContent(content);
}

ErrorPtr ZarJsonDeserializer::ReadContent(const std::string& content) {
  playlist_.reset();
  ErrorPtr error;
  try {
    error = ReadDocument(content);
  } catch (const std::exception& exception) {
    // The parser's message can quote the text that it read last, so it is masked like the content.
    error = InvalidContent("json parse failed " + MaskUrlCredentials(exception.what()));
  }
  if (error) {
    LOG_IF(E, !url_.empty()) << "invalid zar json url: " << MaskUrlCredentials(url_);
    LOG(E) << error->description;
    LOG(E) << "invalid json content: " << MaskUrlCredentials(content);
  }
  return error;
}

ErrorPtr ZarJsonDeserializer::ReadDocument(const std::string& content) {
  const json root = json::parse(content);
  // Every version so far reads alike, and writers have stored all kinds of values there, so the
  // version must be present but is never read.
  if (!root.contains(kVersionKey) || !root.contains(kPlaylistKey)) {
    // A root that is no object ends here too, since contains() is false for it.
    return InvalidContent("invalid json");
  }
  // JsonToInteger() drops a fraction, so 1.5 counts as 1. A number such as 4294967297, which would
  // wrap around to 1 in 32 bits, throws instead and ends as an invalid document.
  const bool relative =
      root.contains(kRelativePathKey) && JsonToInteger<int32_t>(root.at(kRelativePathKey)) == 1;
  const std::string directory = relative ? chisel::DirName(url_) : "";

  std::vector<EmSegment> segments;
  for (const json& element : root.at(kPlaylistKey)) {
    const SegmentEntry entry = ReadSegment(element, directory);
    if (entry.duration_ms <= 0) {
      return InvalidContent(StringPrintf("invalid segment info, total %f", entry.duration_ms));
    }
    segments.emplace_back(entry.url, entry.duration_ms, entry.valid);
  }
  // The EmPlaylist constructor treats an empty list, or one without a valid file, as a fatal
  // check, so a bad document has to be turned away before it gets there.
  if (segments.empty()) return InvalidContent("no segment info found");
  if (!HasFiniteLength(segments)) return InvalidContent("invalid playlist, its total is infinite");
  if (std::ranges::none_of(segments, &EmSegment::CountsAsValid)) {
    return InvalidContent("no valid segment found");
  }
  playlist_ = std::make_shared<EmPlaylist>(segments);
  return nullptr;
}

std::shared_ptr<EmPlaylist> GetPlaylistFromUrl(const std::string& location) {
  ZarJsonDeserializer reader;
  if (const ErrorPtr error = reader.Deserialize(location)) {
    LOG(E) << "zar json parse failed. url: " << MaskUrlCredentials(location)
           << " error: " << error->description;
  }
  return reader.GetPlaylist();
}

int ZarJsonSerializer::SerializeToFile(const std::shared_ptr<EmPlaylist>& emPlaylist,
                                       const std::string& path) {
  CHECK(emPlaylist.get() != nullptr);
  return SerializeToFile(emPlaylist->GetSegments(), path);
}

int ZarJsonSerializer::SerializeToFile(const std::vector<EmSegment>& segments,
                                       const std::string& path) {
  if (segments.empty()) {
    LOG(E) << "empty segment list!!! : " << path;
    return kEmPlaylistNoSegments;
  }
  LOG(I) << "serialize to json, " << path;
  const std::string text = SerializeInternal(segments, /*pretty=*/true);
  // The list is not empty here, so an empty text means that the JSON could not be dumped, and the
  // file at the path is left alone.
  if (text.empty() || !chisel::WriteFile(path, text.data(), text.size())) {
    LOG(E) << "failed write database file: " << path;
    return kEmPlaylistIoError;
  }
  return 0;
}

std::string ZarJsonSerializer::SerializeToMemory(const std::shared_ptr<EmPlaylist>& emPlaylist,
                                                 bool pretty) {
  CHECK(emPlaylist.get() != nullptr);
  return SerializeToMemory(emPlaylist->GetSegments(), pretty);
}

std::string ZarJsonSerializer::SerializeToMemory(const std::vector<EmSegment>& segments,
                                                 bool pretty) {
  return std::string(kZarJsonPrefix) + SerializeInternal(segments, pretty);
}

std::string ZarJsonSerializer::SerializeInternal(const std::vector<EmSegment>& segments,
                                                 bool pretty) {
  if (segments.empty()) {
    LOG(W) << "serialize with empty playlist";
    return {};
  }
  json root = {{kVersionKey, kVersion}};
  // The key for relative paths is not written: the urls go out as they stand, with the folder that
  // ReadSegment() may have joined to them. The first push_back() turns the null member into an
  // array. A segment without a url is stored as not valid, whatever its flag.
  for (const EmSegment& segment : segments) {
    root[kPlaylistKey].push_back({{kDurationKey, segment.totalSrcDuration.ToMs()},
                                  {kUrlKey, segment.url},
                                  {kValidKey, segment.CountsAsValid()}});
  }
  return JsonToText(root, pretty);
}

}  // namespace tvq
