/*
 * Answers questions about an offset text. ReadFacts does the parsing, the small getters each pick
 * one field of its result, and the configuration functions feed the lens type and version to
 * GetLensConfig. For an invalid text the defaults in OffsetFacts carry through to the answer.
 */
#include "asset/calibration/offset_util.h"

#include "lens/convert/default_offset.h"
#include "lens/offset/camera_offset.h"

namespace qelrender::OffsetUtil {
namespace {

// The initial values are the answers for an invalid offset.
struct OffsetFacts {
  int32_t version = -1;
  int32_t lens_type = kUnknownLensType;
  int32_t lens_version = kUnknownLensVersion;
  int32_t lens_count = 0;
};

OffsetFacts ReadFacts(const std::string& text) {
  OffsetFacts facts;
  if (!IsValidOffset(text)) return facts;
  hqc::CameraOffset offset;
  offset.SetOffset(text);
  facts.version = offset.GetVersion() == tvq::kLegacyOffset ? 1 : offset.GetVersion();
  offset.GetLensType(facts.lens_type, 0);
  offset.GetLensCount(facts.lens_count);
  // Without a camera type the version stays -1, which only configuration rows open to any version
  // accept.
  if (uint32_t camera_type; offset.GetCameraType(camera_type)) facts.lens_version = camera_type;
  return facts;
}

}  // namespace

bool IsValidOffset(const std::string& offset) {
  return !offset.empty() && hqc::CameraOffset::CheckOffsetString(offset) == 0;
}

int32_t GetOffsetVersion(const std::string& offset) { return ReadFacts(offset).version; }

int32_t GetLensType(const std::string& offset) { return ReadFacts(offset).lens_type; }

int32_t GetLensVersion(const std::string& offset) { return ReadFacts(offset).lens_version; }

uint32_t GetLensCount(const std::string& offset) { return ReadFacts(offset).lens_count; }

std::optional<LensConfig> FindLensConfig(const std::string& offset) {
  const OffsetFacts facts = ReadFacts(offset);
  LensConfig config;
  // The count is tested first so that an invalid offset, with count 0, ends here and does not log
  // an unknown lens type.
  if (facts.lens_count == 0 || !GetLensConfig(config, facts.lens_type, facts.lens_version)) {
    return std::nullopt;
  }
  return config;
}

bool HasLensConfig(const std::string& offset) {
  const auto config = FindLensConfig(offset);
  // A lens whose row leaves the gyro type open, such as type 4, keeps the initial 0 and still
  // counts as known.
  return config && config->gyroType != kUnknownGyroType;
}

const CameraModelName* ResolveCameraNameFromOffset(const std::string& offset) {
  const auto config = FindLensConfig(offset);
  return config ? config->cameraName : nullptr;
}

// HasLensConfig goes first, so an invalid or unknown offset does not reach IsDefaultOffset.
bool IsBuiltInDefaultOffset(const std::string& offset) {
  return HasLensConfig(offset) &&
         tvq::OffsetConvert::IsDefaultOffset(offset) == tvq::OffsetConvert::kIsDefaultOffset;
}

}  // namespace qelrender::OffsetUtil
