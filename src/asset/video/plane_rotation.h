// The Pomu records flat slow motion however it is held. These tell the turn that sets the picture
// upright, from the gravity that the middle gyro sample felt. It is 0 for any asset but a video,
// and whenever it cannot be told, as when the lens points up or down.
#pragma once

#include <cstdint>

namespace qelrender {

class Asset;

namespace AssetUtil {

// 0, 90, 180 or 270.
int32_t ResolvePomuCameraSlowMotionVideoPlaneRotationDegree(const Asset& asset);
float ResolvePomuCameraSlowMotionVideoPlaneRotationRadian(const Asset& asset);

// Takes whole turns off an angle, towards zero, so that it keeps its sign.
double WrapTurns(double radians);
// The quarter turn within an eighth of a turn of an angle in (-pi/4, 9pi/4), else 0 with an error.
// An angle exactly between two quarter turns belongs to neither.
int32_t NearestQuarterTurn(double radians);

}  // namespace AssetUtil
}  // namespace qelrender
