/*
 * Reads the first source file, derives the proxy's size from it and from the request, and fills in
 * the job's parameters. Special pictures take their size from a table with one row per mode;
 * others are scaled to the row's height.
 */
#include "service/proxy_request.h"

#include <algorithm>
#include <climits>

#include "asset/camera_model.h"

namespace service {
namespace {

constexpr int kBitRate = 5'000'000;

struct ModeSizes {
  LowQualityProxy::ProxyMode mode;
  ProxySize selfie;
  ProxySize near_square;  // For the 2944 x 2880 pictures of the Marrow and the Kestle.
  int square_side;        // For 2880 x 2880 pictures; a panorama is two such squares wide.
  int height;             // For all others, which keep their aspect ratio.
};

constexpr ModeSizes kModes[] = {
    {LowQualityProxy::k720P, {2880, 720}, {1472, 720}, 960, 720},
    {LowQualityProxy::k480P, {1920, 480}, {756, 360}, 512, 480},
};

}  // namespace

ProxySize ChooseProxySize(const SourceInfo& source, LowQualityProxy::ProxyMode mode,
                          LowQualityProxy::FootageType footage) {
  const ModeSizes* sizes = std::ranges::find(kModes, mode, &ModeSizes::mode);
  if (sizes == std::end(kModes)) return {};
  // Comes before the tests of the picture size, so a selfie recording gets this size whatever its
  // dimensions.
  if (source.selfie) return sizes->selfie;

  const ProxySize picture = {source.width, source.height};
  if (picture == ProxySize{2944, 2880} &&
      (source.camera == &qelrender::kCameraMarrow || source.camera == &qelrender::kCameraKestle)) {
    return sizes->near_square;
  }
  if (picture == ProxySize{2880, 2880}) {
    // In 480P mode a panorama becomes 1024 x 512, other footage 512 x 512.
    return {sizes->square_side * (footage == LowQualityProxy::kPano ? 2 : 1), sizes->square_side};
  }
  // A 3840 x 2160 source in 480P mode gives 3840 * 480 / 2160 = 853, then rounded down to an even
  // 852. The product is 64-bit because it could overflow an int.
  const int64_t width = int64_t{source.width} * sizes->height / source.height;
  return {static_cast<int>(std::min<int64_t>(width, INT_MAX)) / 2 * 2, sizes->height};
}

bool ParseProxyRequest(const LowQualityProxy::LowQualityProxyRequest& request,
                       TransCodeParams& params) {
  const auto& files = request.sourcegroup().sourcefile();
  if (files.empty()) return false;
  const std::optional<SourceInfo> source = ReadSourceInfo(files[0]);
  // ChooseProxySize divides by the height, so zero must not get past here.
  if (!source || source->width <= 0 || source->height <= 0) return false;

  const ProxySize size = ChooseProxySize(*source, request.proxymode(), request.footagetype());
  params.codecId = AV_CODEC_ID_H264;
  params.bitRate = kBitRate;
  params.width = size.width;
  params.height = size.height;
  params.sourceFiles.assign(files.begin(), files.end());
  params.outputPath = request.outputpath();
  return true;
}

}  // namespace service
