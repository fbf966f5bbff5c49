/*
 * Merges the facts of a video's streams into one JSON object and puts its calibration offset into
 * another. Both targets are checked and the asset info is fetched before the first change, so a
 * false return leaves them as they were.
 */
#include "asset/extract/video_info_json.h"

#include <nlohmann/json.hpp>

#include "asset/asset_info.h"
#include "asset/video/video_asset.h"
#include "base/log.h"

namespace qelrender {

bool ParseInfoToJson(const VideoAsset& video, nlohmann::json& video_info,
                     nlohmann::json& extra_data_info) {
  // On an array, a string or a number, update() and operator[] would throw; a null they turn into
  // an object.
  for (const nlohmann::json* target : {&video_info, &extra_data_info}) {
    if (!target->is_null() && !target->is_object()) {
      LOG(E) << "video info goes only into a JSON object, not into " << target->type_name();
      return false;
    }
  }
  AssetInfo info;
  if (!video.GetAssetInfo(info)) {
    LOG(E) << "failed to get asset info from video";
    return false;
  }
  // Keys already in the target are overwritten and others stay. A fact that is unknown is written
  // as false, 0 or an empty string, so a reader cannot tell it from a real zero. Each element must
  // remain a pair that begins with a string, or the list would become a JSON array, which update()
  // rejects.
  video_info.update({
      {"isVideo", info.isVideo.value_or(false)},
      {"isPanoramaFormat", info.isPanoramaFormat.value_or(false)},
      {"isNormalPlane", info.isNormalPlane.value_or(false)},
      {"hasVideo", info.hasVideo.value_or(false)},
      {"hasAudio", info.hasAudio.value_or(false)},
      {"width", info.width.value_or(0)},
      {"height", info.height.value_or(0)},
      {"videoFrameRate", info.videoFrameRate.value_or(0)},
      {"videoDurationS", info.videoDurationS.value_or(0)},
      {"videoCodecName", info.videoCodecName.value_or("")},
      {"sphereMappingTypeName", info.sphereMappingTypeName.value_or("")},
      {"stereo3dTypeName", info.stereo3dTypeName.value_or("")},
      {"planeRotationDegree", info.planeRotationDegree.value_or(0)},
      {"bitrate", info.bitrate.value_or(0)},
      {"videoBitrate", info.videoBitrate.value_or(0)},
      {"audioBitrate", info.audioBitrate.value_or(0)},
      {"audioDurationS", info.audioDurationS.value_or(0)},
      {"audioChannelCount", info.audioChannelCount.value_or(0)},
      {"audioChannelLayout", info.audioChannelLayout.value_or(0)},
      {"audioSampleRate", info.audioSampleRate.value_or(0)},
      {"audioCodecName", info.audioCodecName.value_or("")},
      {"videoRealBaseFramerate", video.VideoRealBaseFrameRate()},
      {"videoRotate", video.VideoRotate()},
      {"videoCodec", video.VideoCodec()},
      {"codecID", video.CodecId()},
      {"colorRange", video.ColorRange()},
      {"colorSpace", video.ColorSpace()},
      {"audioCodec", video.AudioCodec()},
      {"hasSpatialAudio", video.HasSpatialAudio()},
  });
  // Sets this one key and keeps the rest; the string is empty if the video has no offset.
  extra_data_info["offset"] = info.offset.value_or("");
  return true;
}

}  // namespace qelrender
