#include "service/source_info.h"

#include "asset/trailer/extra_info_asset.h"
#include "asset/video/video_asset.h"
#include "base/file.h"
#include "metadata/io_tool.h"
#include "metadata/source/file_source.h"

namespace service {
namespace {

// The trailer as its footer, index or chain gives it, whatever its records hold.
ByteRange TrailerFrame(const std::string& path) {
  extra_info::FileSource source(path);
  extra_info::IOTool tool(&source);
  if (tool.ReadHeader() != 0) return {};
  return {.offset = tool.StartOffset(), .size = tool.TotalSize()};
}

}  // namespace

std::optional<SourceInfo> ReadSourceInfo(const std::string& path) {
  qelrender::VideoAsset asset(path, tvq::kNoNetworkId);
  // Opening a named pipe would block for ever.
  if (!chisel::IsFile(path) || !asset.Parse(qelrender::kParseAll)) return std::nullopt;
  return SourceInfo{.width = asset.GetWidth(),
                    .height = asset.GetHeight(),
                    .camera = asset.GetCameraName(),
                    .selfie = asset.IsSelfieVideo()};
}

std::optional<ByteRange> FindTrailer(const std::string& path) {
  qelrender::VideoAsset asset(path, tvq::kNoNetworkId);
  if (!chisel::IsFile(path) || !asset.Parse(qelrender::kParseAllButExif)) return std::nullopt;
  const qelrender::ExtraInfoAsset* trailer = asset.GetExtraInfoAsset();
  // The asset has none when a record that it needs, such as the metadata, is damaged or missing;
  // the trailer is still the camera's, and is copied as it stands.
  if (trailer == nullptr) return TrailerFrame(path);
  return ByteRange{trailer->GetExtraInfoOffset(), trailer->GetExtraInfoSize()};
}

}  // namespace service
