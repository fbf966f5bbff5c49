/*
 * Maps a lens type and version to rendering settings and a camera through constant tables.
 * GetLensConfig walks kConfigs in order and copies the filled cells of the first matching row; the
 * getters for one member wrap it and fall back on a fresh LensConfig. Display names come from a
 * second table, kNames, which knows nothing of versions.
 */
#include "asset/calibration/lens_config.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "base/log.h"

namespace qelrender {
namespace {

using Numbers = std::initializer_list<int32_t>;

// An empty cell leaves the caller's value alone.
struct ConfigRow {
  // An initializer_list does not own its numbers, so rows belong in constants like those below and
  // not in objects built at run time.
  Numbers types;
  Numbers versions;  // Empty for any.
  std::optional<double> angle;
  std::optional<bool> bottom;
  std::optional<bool> flip;
  std::optional<int32_t> gyro;
  const CameraModelName* camera;
};

// Separate from ConfigRow because the two tables can disagree: lens types 106 to 108 are
// configured as Corra but named Orrin.
struct NameRow {
  Numbers types;
  const CameraModelName* camera;
};

constexpr std::nullopt_t kKeep = std::nullopt;
constexpr int32_t kTestOnlyLensType = 12;
constexpr Numbers kAny = {};
constexpr Numbers kVossaTypes = {41, 42, 43, 44, 52, 53, 54};
constexpr Numbers kCorraPlainTypes = {70, 71, 77, 106, 107, 108};
constexpr Numbers kCorraLaterVersions = {1, 4, 11};

// The first row that matches counts.
// clang-format off
constexpr ConfigRow kConfigs[] = {
    // types               versions             angle  bottom flip   gyro
    {{2},                  kAny,                25,    kKeep, kKeep, 1,     &kCameraQuill},
    {{4},                  kAny,                30,    kKeep, kKeep, kKeep, &kCameraPallo},
    {{11},                 kAny,                10,    kKeep, kKeep, 2,     &kCameraMott},
    {{kTestOnlyLensType},  kAny,                15,    kKeep, kKeep, 36,    &kCameraTwyla},
    {{13, 17},             kAny,                20,    true,  true,  0,     &kCameraTarn},
    {{15},                 kAny,                10,    kKeep, kKeep, 129,   &kCameraFenn},
    {{23},                 kAny,                15,    kKeep, kKeep, 129,   &kCameraFenn},
    {{16},                 kAny,                20,    kKeep, kKeep, 1,     &kCameraQuillet},
    {{19},                 kAny,                18,    true,  kKeep, 16,    &kCameraDorvel},
    {{24},                 kAny,                10,    kKeep, kKeep, 16,    &kCameraDorvel},
    {{27},                 kAny,                5,     true,  kKeep, 16,    &kCameraDorvel},
    {{29},                 kAny,                10,    true,  kKeep, 16,    &kCameraDorvel},
    {{30},                 kAny,                20,    true,  kKeep, 7,     &kCameraPomu},
    {{32},                 {4},                 20,    true,  kKeep, 9,     &kCameraZibb},
    {{32},                 {11},                20,    kKeep, kKeep, 9,     &kCameraZibb},
    {{33},                 {4},                 18,    false, kKeep, 17,    &kCameraDeskel},
    {{33},                 kAny,                18,    false, kKeep, 17,    &kCameraKestle},
    {{34, 35},             kAny,                kKeep, kKeep, kKeep, 18,    &kCameraKestle},
    {{38, 39, 40, 51, 59}, kAny,                18,    false, kKeep, 17,    &kCameraKestle},
    {kVossaTypes,          {0},                 18,    true,  kKeep, 28,    &kCameraVossa},
    {kVossaTypes,          {1, 12},             18,    true,  kKeep, 26,    &kCameraVossa},
    {{45},                 kAny,                18,    true,  kKeep, 30,    &kCameraRaddle},
    {{50},                 kAny,                20,    true,  kKeep, 50,    &kCameraTwyla},
    {{58, 74, 75},         kAny,                kKeep, kKeep, kKeep, 32,    &kCameraKestle},
    {{62, 64},             kAny,                15,    kKeep, kKeep, 36,    &kCameraMarrow},
    {{63},                 kAny,                15,    kKeep, kKeep, 32,    &kCameraMarrow},
    {kCorraPlainTypes,     {0},                 18,    kKeep, kKeep, 147,   &kCameraCorra},
    {kCorraPlainTypes,     kCorraLaterVersions, 18,    kKeep, kKeep, 145,   &kCameraCorra},
    {{78, 79},             {0},                 3,     kKeep, kKeep, 147,   &kCameraCorra},
    {{78, 79},             kCorraLaterVersions, 3,     kKeep, kKeep, 145,   &kCameraCorra},
    {{86, 87},             {0},                 4,     kKeep, kKeep, 147,   &kCameraCorra},
    {{86, 87},             kCorraLaterVersions, 4,     kKeep, kKeep, 145,   &kCameraCorra},
    {{80},                 kAny,                18,    kKeep, kKeep, 32,    &kCameraBrin},
    {{81},                 kAny,                20,    true,  kKeep, 50,    &kCameraNebb},
    {{83},                 kAny,                20,    false, kKeep, 17,    &kCameraDeskel},
    {{89, 103},            kAny,                18,    kKeep, kKeep, 32,    &kCameraBrinex},
};
// clang-format on

constexpr NameRow kNames[] = {
    {{2}, &kCameraQuill},
    {{4}, &kCameraPallo},
    {{11}, &kCameraMott},
    {{13, 17}, &kCameraTarn},
    {{15, 23}, &kCameraFenn},
    {{16}, &kCameraQuillet},
    {{19, 24, 27, 29}, &kCameraDorvel},
    {{30}, &kCameraPomu},
    {{32}, &kCameraZibb},
    {{33, 34, 35, 38, 39, 40, 51, 58, 74, 75}, &kCameraKestle},
    {kVossaTypes, &kCameraVossa},
    {{45}, &kCameraRaddle},
    {{50}, &kCameraTwyla},
    {{62, 63}, &kCameraMarrow},
    {{70, 71, 77, 78, 79, 86, 87}, &kCameraCorra},
    {{80}, &kCameraBrin},
    {{81}, &kCameraNebb},
    {{106, 107, 108}, &kCameraOrrin},
};

bool Contains(Numbers numbers, int32_t number) {
  return std::ranges::find(numbers, number) != numbers.end();
}

// A kKeep cell passes the member's present value through value_or. Lens type 4 thus sets the angle
// to 30 and leaves the gyro type at 0 in a fresh config. The camera has no such choice and is
// overwritten each time.
void Apply(const ConfigRow& row, LensConfig& config) {
  config.blenderAngle = row.angle.value_or(config.blenderAngle);
  config.optimizeBottomBlend = row.bottom.value_or(config.optimizeBottomBlend);
  config.horizontalFlipLeft = row.flip.value_or(config.horizontalFlipLeft);
  config.gyroType = row.gyro.value_or(config.gyroType);
  config.cameraName = row.camera;
}

// `family` is a row of the lens type.
void RejectVersion(const ConfigRow& family, int32_t lens_version, LensConfig& config) {
  // Models are compared by address, which works because each is one constant that cannot be
  // copied. For the Zibb and the Vossa nothing is written to `config`.
  if (family.camera == &kCameraZibb) {
    LOG(E) << "Unknown ZIBB lensVersion. LensVersion:" << lens_version;
  } else if (family.camera == &kCameraVossa) {
    LOG(E) << "Unknown VOSSA lensVersion. lensVersion:" << lens_version;
  } else {
    // This must be the Corra, since the one other lens type with versioned rows, 33, also has a
    // row for any version. A new family whose rows all name versions needs its own branch, or it
    // is logged as a Corra and its angle is read unchecked.
    LOG(E) << "Unknown CORRA lensVersion. lensVersion:" << lens_version;
    // Of the Corra only the gyro type depends on the version.
    config.blenderAngle = *family.angle;
    config.cameraName = family.camera;
  }
}

// A failed lookup may have filled part of `config`: lens type 70 with version 2 sets the angle and
// the camera. Answering with a new LensConfig drops that, so the camera name is null there.
LensConfig ConfigOrInitial(int32_t lens_type, int32_t lens_version) {
  LensConfig config;
  return GetLensConfig(config, lens_type, lens_version) ? config : LensConfig();
}

}  // namespace

bool GetLensConfig(LensConfig& config, int32_t lens_type, int32_t lens_version) {
  // Handled before the search because no row carries a logo type. The search still goes on to this
  // type's row: angle 15, gyro type 36 and the Twyla.
  if (lens_type == kTestOnlyLensType) {
    LOG(W) << "case LENSTYPE:DE5081: test only, must not appear in any products";
    config.logoType = 1;
  }
  // Remembers a row with the right type but the wrong version, which tells an unknown version from
  // an unknown type after the loop.
  const ConfigRow* family = nullptr;
  // Row order decides: lens type 33 with version 4 stops at the Deskel row, and any other version
  // passes on to the Kestle row, which must therefore stay second.
  for (const ConfigRow& row : kConfigs) {
    if (!Contains(row.types, lens_type)) continue;
    if (std::empty(row.versions) || Contains(row.versions, lens_version)) {
      Apply(row, config);
      return true;
    }
    // Rows rejected together agree on camera and angle, so it makes no difference that the last
    // one is kept: both rows of type 78 hold angle 3.
    family = &row;
  }
  if (family) {
    RejectVersion(*family, lens_version, config);
  } else {
    LOG(E) << " no implemention!";
  }
  return false;
}

int32_t GetLensLogoType(int32_t lens_version, int32_t lens_type) {
  return ConfigOrInitial(lens_type, lens_version).logoType;
}

const CameraModelName* GetLensCameraName(int32_t lens_version, int32_t lens_type) {
  return ConfigOrInitial(lens_type, lens_version).cameraName;
}

int LensTypeToVariantIndex(int32_t lens_type) {
  constexpr int32_t kVariants[] = {17, 27, 24, 29};
  const auto* variant = std::ranges::find(kVariants, lens_type);
  // The answer is the position plus one, so 24 at index 2 gives 3. Reordering the list renumbers
  // the variants.
  return variant == std::end(kVariants) ? 0 : static_cast<int>(variant - kVariants) + 1;
}

bool IsSingleLensModuleType(int32_t lens_type) { return Contains({34, 35, 58, 74, 75}, lens_type); }

// Needs no version, so it can name a lens whose version GetLensConfig rejects. An empty answer
// makes ResolveRenderOffset hand its offset back unchanged.
std::string UtilFunc::ResolveCameraNameByCameraLensType(int32_t lens_type) {
  for (const NameRow& row : kNames) {
    if (Contains(row.types, lens_type)) return std::string(row.camera->text);
  }
  LOG(E) << "CameraLensType:" << lens_type;
  return {};
}

}  // namespace qelrender
