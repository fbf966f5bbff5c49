/*
 * Writes the trailer of a video to one file and a JSON description of it to another.
 * ExtractExtraDataToDisk parses the video, gathers its information as JSON, writes the trailer and
 * then completes the JSON with the version, size and records of what was written.
 */
#include "asset/extract/extract_trailer.h"

#include <nlohmann/json.hpp>

#include "asset/extract/trailer_file.h"
#include "asset/extract/video_info_json.h"
#include "asset/trailer/extra_info_asset.h"
#include "asset/video/video_asset.h"
#include "base/file.h"
#include "base/log.h"
#include "base/url.h"

namespace qelrender::AssetUtil {
namespace {

using nlohmann::json;

constexpr int kJsonIndent = 2;

// Returns false so that a caller can log and give up in one expression.
bool Fail(const std::string& message) {
  LOG(E) << message;
  return false;
}

// Null without records.
json DescribeRecords(const std::list<extra_info::FrameInfo>& records) {
  json described;
  // The first push_back turns the null value into an array.
  for (const extra_info::FrameInfo& record : records) {
    described.push_back({{"offset", record.offset},
                         {"size", record.size},
                         {"type", int{record.type}},
                         {"format", int{record.format}},
                         {"name", extra_info::FrameTypeToString(record.type)}});
  }
  return described;
}

bool WriteDescription(const std::string& path, const json& root) {
  // With `replace`, bytes that are not valid UTF-8 become a replacement character; the default
  // handler would throw from dump.
  const std::string text =
      root.dump(kJsonIndent, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
  return chisel::WriteFile(path, text.data(), text.size()) ||
         Fail("failed to write offset info to path: " + path);
}

}  // namespace

bool ExtractExtraDataToDisk(const std::string& video_url, const std::string& data_path,
                            const std::string& description_path) {
  VideoAsset video(video_url, kNoNetworkId);
  if (!video.Parse(kParseAll)) {
    return Fail("parse extra info failed, " + chisel::MaskUrlCredentials(video_url));
  }
  ExtraInfoAsset* const trailer = video.GetExtraInfoAsset();
  if (!trailer) return Fail("current video has no extra info data");
  extra_info::IOTool* const tool = trailer->GetIOTool();
  if (!tool) return Fail("failed to get io tools from extra info asset");
  json video_info;
  json extra_data_info;
  if (!ParseInfoToJson(video, video_info, extra_data_info)) {
    return Fail("failed to get video info json file");
  }
  // Both targets are checked before the first write, since writing over the video would destroy
  // the source of the trailer.
  for (const std::string& target : {data_path, description_path}) {
    if (chisel::IsSameFile(target, Url(video_url).GetPath())) {
      return Fail("refuse to extract over the video itself: " + target);
    }
  }

  const auto written = WriteTrailerFile(*tool, data_path);
  if (!written) return false;
  // Tested once the data file has been written, so on refusal that file stays on disk.
  if (chisel::IsSameFile(description_path, data_path)) {
    return Fail("refuse to write the description over the data file: " + description_path);
  }
  // Added after the write because these values describe the file as written. A key of the same
  // name that ParseInfoToJson had set would be replaced.
  extra_data_info["version"] = written->version;
  extra_data_info["totalSize"] = written->size;
  extra_data_info["frameInfo"] = DescribeRecords(written->frames);
  return WriteDescription(description_path,
                          {{"extraDataInfo", extra_data_info}, {"videoInfo", video_info}});
}

}  // namespace qelrender::AssetUtil
