// The sensor data of a whole playlist; null unless every segment has the record.
#pragma once

#include <memory>
#include <string>

#include "asset/playlist/playlist_records.h"

namespace qelrender {

class ExposureRawData;
class GyroRawData;
class ThreeARawData;
class TimelapseRawData;

namespace AssetUtil {

// `type` is the primary or the secondary record of the kind, or else the result is null. With
// `use_file_cache` the samples stay in the segments' files, which needs trailers of version 3.
std::shared_ptr<GyroRawData> ReadGyroData(const PlaylistPtr& playlist, int gyro_type, bool is_raw,
                                          bool use_file_cache, extra_info::FrameType type,
                                          const std::string& cache_dir);

// The caller still has to set the frame rate.
std::shared_ptr<ExposureRawData> ReadExposureData(const PlaylistPtr& playlist,
                                                  extra_info::FrameType type,
                                                  const std::string& cache_dir, float time_scale);

// These two take their time base from the first segment.
std::shared_ptr<TimelapseRawData> ReadTimelapseData(const PlaylistPtr& playlist,
                                                    const std::string& cache_dir);
std::shared_ptr<ThreeARawData> ReadThreeAData(const PlaylistPtr& playlist,
                                              const std::string& cache_dir);

// Whether a record type is the primary or the secondary one of the kind; any other is refused.
bool IsGyroType(extra_info::FrameType type);
bool IsExposureType(extra_info::FrameType type);

}  // namespace AssetUtil
}  // namespace qelrender
