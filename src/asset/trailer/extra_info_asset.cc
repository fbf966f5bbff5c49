// Opening, creating and saving the trailer.
#include "asset/trailer/extra_info_asset.h"

#include <utility>

#include "asset/asset_info_filler.h"
#include "asset/location/extra_info_source.h"
#include "base/log.h"
#include "base/text_encoding.h"
#include "base/url.h"
#include "media/playlist/edit/zar_json.h"
#include "metadata/source/memory_source.h"
#include "metadata/trailer/layout.h"

namespace qelrender {
namespace {

using extra_info::FrameTypeMetadata;

std::shared_ptr<tvq::EmPlaylist> ReadPlaylist(const std::string& location) {
  auto playlist = tvq::GetPlaylistFromUrl(location);
  LOG_IF(W, !playlist) << "deserialize loop video json fail, path:"
                       << chisel::MaskUrlCredentials(location);
  return playlist;
}

template <typename Block>
void AppendBlock(std::string& bytes, const Block& block) {
  bytes.append(reinterpret_cast<const char*>(&block), sizeof block);
}

// Turns a metadata message into a trailer of that one record.
void AppendRecordHeaderAndFooter(std::string& message) {
  namespace layout = extra_info::layout;
  AppendBlock(message, layout::RecordHeader{extra_info::FrameFormatProtobuf, FrameTypeMetadata,
                                            static_cast<int32_t>(message.size())});
  const auto trailer_size = static_cast<uint32_t>(message.size() + layout::kV3FooterSize);
  AppendBlock(message, layout::V3Footer{.trailer_size = trailer_size});
}

std::unique_ptr<extra_info::IOSource> CreateMemorySource(const std::vector<uint8_t>& bytes,
                                                         bool is_trailer) {
  std::string content(bytes.begin(), bytes.end());
  if (!is_trailer) AppendRecordHeaderAndFooter(content);
  return std::make_unique<extra_info::MemorySource>(content.data(),
                                                    static_cast<int>(content.size()));
}

}  // namespace

ExtraInfoAsset::ExtraInfoAsset(const std::string& url, int64_t network_id)
    : ExtraInfoAsset(url, "", network_id) {}

ExtraInfoAsset::ExtraInfoAsset(const std::string& url, std::string cache_dir, int64_t network_id)
    : url_(url),
      cacheDir_(std::move(cache_dir)),
      isPlaylist_(tvq::GetZarJsonProtocolType(url) != tvq::kNotZarJson),
      emPlaylist_(isPlaylist_ ? ReadPlaylist(url) : nullptr),
      trailerLocation_(emPlaylist_ ? emPlaylist_->GetSegment(0).url : url),
      ioSource_(CreateExtraInfoSource(Url(trailerLocation_), cacheDir_, network_id)) {}

ExtraInfoAsset::ExtraInfoAsset(const std::vector<uint8_t>& bytes, bool is_trailer)
    : ioSource_(CreateMemorySource(bytes, is_trailer)) {}

bool ExtraInfoAsset::Parse(unsigned /*flags*/) {
  if (parsed_) return true;
  if (!chisel::IsUtf8(url_.text)) {
    LOG(I) << "extrainfo asset Parse fail: windows need utf-8 encode path";
    return false;
  }
  if (ioTool_.ReadHeader() != 0) {
    LOG(I) << "extrainfo asset Parse: iotool read header fail";
    return false;
  }
  parsed_ = ParseExtraMetadata() && (extraInfoCreated_ || ParseExtraGyro());
  return parsed_;
}

bool ExtraInfoAsset::GetAssetInfo(AssetInfo& info) const {
  if (!parsed_) return false;
  FillCommonAssetInfo(*this, info);
  FillRecordingAssetInfo(*this, info);
  // Unlike the other assets, this one reports a missing offset as an empty one.
  if (!FindMetadata(kKeyOffset)) info.offset = GetOffset();
  return true;
}

void ExtraInfoAsset::Close() {
  extraMetadatas_.reset();
  assignedKeys_.clear();
  extraInfoCreated_ = false;
  parsed_ = false;
}

bool ExtraInfoAsset::Save() {
  if (!parsed_) return true;
  // Another asset may have moved the records since this one listed them.
  extra_info::FrameInfo record;
  if (ioTool_.ReadHeader() != 0 || ioTool_.GetFrameInfo(FrameTypeMetadata, &record) != 0) {
    LOG(E) << "save extra metadata fail, the trailer cannot be read";
    return false;
  }
  const auto stored = ReadStoredRecord(record);
  std::string updated;
  if (!stored || !extraMetadatas_->SerializeOver(*stored, &updated)) {
    LOG(E) << "save extra metadata fail, the stored record cannot be updated";
    return false;
  }
  if (!HoldsAssignedKeys(*ToContainer(updated, record.format))) return false;
  const int result = ioTool_.WriteFrame(record, updated.data(), static_cast<int>(updated.size()));
  LOG_IF(E, result != 0) << "save extra metadata fail, write error " << result;
  return result == 0;
}

// Serializers skip the keys that they do not know, and need not store a value that is all zeros.
bool ExtraInfoAsset::HoldsAssignedKeys(const extra_info::MetadataContainer& saved) const {
  for (const std::string& key : assignedKeys_) {
    const bool is_blank = GetMetadataString(key, "").find_first_not_of('\0') == std::string::npos;
    if (is_blank || saved.Contains(key)) continue;
    LOG(E) << "save extra metadata fail, the record cannot hold the key " << key;
    return false;
  }
  return true;
}

bool ExtraInfoAsset::CreateExtraInfo(int version) {
  if (const int error = ioTool_.CreateExtraInfo(version)) {
    LOG(E) << "create extra info fail, write error " << error;
    return false;
  }
  extraInfoCreated_ = true;
  return Parse(kParseTrailer);
}

void ExtraInfoAsset::SetParseInfo(int mark, int size,
                                  const std::vector<extra_info::FrameInfo>& frames) {
  ioTool_.SetParseInfo(mark, size, frames);
}

}  // namespace qelrender
