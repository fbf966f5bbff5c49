// Opening, creating and saving the trailer.
#include "asset/trailer/extra_info_asset.h"

#include <utility>

#include "asset/asset_info_filler.h"
#include "asset/location/extra_info_source.h"
#include "asset/trailer/metadata_record.h"
#include "base/log.h"
#include "base/text_encoding.h"
#include "base/url.h"
#include "media/playlist/edit/zar_json.h"
#include "metadata/source/memory_source.h"
#include "metadata/trailer/layout.h"

namespace qelrender {
namespace {

using extra_info::FrameTypeMetadata;

// Returns null on failure. The constructor then falls back to the location itself, and
// RefusesWrites recognises the case by that null. The URL may carry credentials, so they are
// masked in the log.
std::shared_ptr<tvq::EmPlaylist> ReadPlaylist(const std::string& location) {
  auto playlist = tvq::GetPlaylistFromUrl(location);
  LOG_IF(W, !playlist) << "deserialize loop video json fail, path:"
                       << chisel::MaskUrlCredentials(location);
  return playlist;
}

// Appends the object's bytes as they lie in memory, so Block has to be a plain struct laid out
// exactly as in the trailer.
template <typename Block>
void AppendBlock(std::string& bytes, const Block& block) {
  bytes.append(reinterpret_cast<const char*>(&block), sizeof block);
}

// Turns a metadata message into a trailer of that one record.
void AppendRecordHeaderAndFooter(std::string& message) {
  namespace layout = extra_info::layout;
  // The size is taken before the header is appended and so counts the message alone. The trailer
  // size below is taken afterwards and covers message, header and footer: a message of 100 bytes
  // gives 100 here, and 100 plus both blocks there.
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

// Returns false so that a caller can log and fail in one statement.
bool SaveFailed(const char* reason) {
  LOG(E) << "save extra metadata fail, " << reason;
  return false;
}

}  // namespace

ExtraInfoAsset::ExtraInfoAsset(const std::string& url, int64_t network_id)
    : ExtraInfoAsset(url, "", network_id) {}

// Members are initialised in the order of their declaration, and each step here feeds the next:
// the kind of location decides whether a playlist is read, the playlist gives the file of the
// trailer, and that file is opened as the source. ioTool_ is declared after ioSource_ because it
// takes its pointer.
ExtraInfoAsset::ExtraInfoAsset(const std::string& url, std::string cache_dir, int64_t network_id)
    : url_(url),
      cacheDir_(std::move(cache_dir)),
      isPlaylist_(tvq::GetZarJsonProtocolType(url) != tvq::kNotZarJson),
      emPlaylist_(isPlaylist_ ? ReadPlaylist(url) : nullptr),
      trailerLocation_(emPlaylist_ ? emPlaylist_->GetSegment(0).url : url),
      ioSource_(CreateExtraInfoSource(Url(trailerLocation_), cacheDir_, network_id)) {}

// The location stays empty and isPlaylist_ false, so RefusesWrites lets writes to the memory
// source pass.
ExtraInfoAsset::ExtraInfoAsset(const std::vector<uint8_t>& bytes, bool is_trailer)
    : ioSource_(CreateMemorySource(bytes, is_trailer)) {}

bool ExtraInfoAsset::Parse(unsigned /*flags*/) {
  // Parsing again is a no-op until Close, which keeps unsaved changes alive.
  if (parsed_) return true;
  if (!chisel::IsUtf8(url_.text)) {
    LOG(I) << "extrainfo asset Parse fail: windows need utf-8 encode path";
    return false;
  }
  if (ioTool_.ReadHeader() != 0) {
    LOG(I) << "extrainfo asset Parse: iotool read header fail";
    return false;
  }
  // CreateExtraInfo sets extraInfoCreated_ before it calls this, which spares a new trailer the
  // gyro step that would look for a record it does not have.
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

// Drops unsaved changes together with the container. A Save right after it succeeds and writes
// nothing.
void ExtraInfoAsset::Close() {
  extraMetadatas_.reset();
  extraInfoCreated_ = false;
  unheldChange_ = false;
  parsed_ = false;
}

bool ExtraInfoAsset::Save() {
  // This test has to precede the one for parsed_, which takes an unparsed asset as having nothing
  // to save; the other way round the change would be lost and Save would report success.
  if (unheldChange_) return SaveFailed("a change was made where no trailer was parsed");
  if (!parsed_) return true;
  if (RefusesWrites("save")) return false;
  if (!WriteChanges(ioTool_)) return false;
  // The baseline moves only after a successful write, so a failed save can be repeated with the
  // same differences.
  storedValues_ = extraMetadatas_->Values();
  return true;
}

std::optional<std::vector<uint8_t>> ExtraInfoAsset::WithChangesSaved(
    const std::vector<uint8_t>& trailer) const {
  if (unheldChange_) {
    SaveFailed("a change was made where no trailer was parsed");
    return std::nullopt;
  }
  if (!parsed_) return trailer;
  if (RefusesWrites("save")) return std::nullopt;
  // Runs the same WriteChanges as Save, but on a source in memory. storedValues_ is left alone, so
  // a later Save still finds the changes.
  extra_info::MemorySource source(reinterpret_cast<const char*>(trailer.data()),
                                  static_cast<int>(trailer.size()));
  extra_info::IOTool tool(&source);
  if (!WriteChanges(tool)) return std::nullopt;
  int64_t size = 0;
  std::vector<uint8_t> saved;
  // The size is asked for after the write, since a rewritten record can change the length. If that
  // fails, `saved` stays empty and the next test catches it.
  if (source.GetSize(&size) == 0) saved.resize(size);
  if (saved.empty() || source.Read(saved.data(), static_cast<int>(size), 0) != 0) {
    SaveFailed("the new trailer cannot be read");
    return std::nullopt;
  }
  return saved;
}

// Leaves the asset's own state as it is; moving the baseline is up to Save.
bool ExtraInfoAsset::WriteChanges(extra_info::IOTool& tool) const {
  extra_info::FrameInfo record;
  const bool found = tool.ReadHeader() == 0 && tool.GetFrameInfo(FrameTypeMetadata, &record) == 0;
  const auto stored = found ? ReadStoredRecord(tool, record) : std::nullopt;
  if (!stored) return SaveFailed("the trailer cannot be read");
  // The difference between the stored and the present values is applied to the record just read.
  // If only one key was changed here, a value that another asset has since written under a
  // different key survives.
  const auto updated =
      UpdateMetadataRecord(*stored, record.format, storedValues_, extraMetadatas_->Values());
  if (!updated) return SaveFailed("the stored record cannot take the changes");
  // A rewrite moves the record, grows an indexed trailer, and fails where the file is read-only.
  if (*updated == *stored) return true;
  if (tool.WriteFrame(record, updated->data(), static_cast<int>(updated->size())) != 0) {
    return SaveFailed("the record cannot be written");
  }
  return true;
}

bool ExtraInfoAsset::CreateExtraInfo(int version) {
  if (version != extra_info::Version2 && version != extra_info::Version3) {
    LOG(E) << "create extra info fail, there is no trailer version " << version;
    return false;
  }
  if (RefusesWrites("create extra info")) return false;
  // A second trailer would hide the first one, and every record in it.
  if (const int found = parsed_ ? 0 : ioTool_.ReadHeader(); found != extra_info::kNoTrailer) {
    LOG(E) << "create extra info fail, "
           << (found == 0 ? "the file has a trailer" : "read error " + std::to_string(found));
    return false;
  }
  if (const int error = ioTool_.CreateExtraInfo(version)) {
    LOG(E) << "create extra info fail, write error " << error;
    return false;
  }
  // Has to be set before Parse, which reads it.
  extraInfoCreated_ = true;
  // Values of an earlier trailer are no baseline for the new one.
  storedValues_.clear();
  return Parse(kParseTrailer);
}

bool ExtraInfoAsset::RefusesWrites(const char* write) const {
  // Media files, memory and readable playlists pass; for a playlist that was read, writes go to
  // its first segment.
  if (!isPlaylist_ || emPlaylist_) return false;
  LOG(E) << "refuse to " << write
         << ": the playlist cannot be read, path:" << chisel::MaskUrlCredentials(url_.text);
  return true;
}

void ExtraInfoAsset::SetParseInfo(int mark, int size,
                                  const std::vector<extra_info::FrameInfo>& frames) {
  ioTool_.SetParseInfo(mark, size, frames);
}

}  // namespace qelrender
