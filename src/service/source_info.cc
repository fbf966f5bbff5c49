#include "service/source_info.h"

#include "asset/trailer/extra_info_asset.h"
#include "asset/video/video_asset.h"
#include "base/file.h"

namespace service {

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
  if (!asset.Parse(qelrender::kParseAllButExif)) return std::nullopt;
  const qelrender::ExtraInfoAsset* trailer = asset.GetExtraInfoAsset();
  if (trailer == nullptr) return ByteRange{};
  return ByteRange{trailer->GetExtraInfoOffset(), trailer->GetExtraInfoSize()};
}

}  // namespace service
