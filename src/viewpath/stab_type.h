#pragma once

namespace tvq {

// What a stabilised view keeps steady. The types travel as plain integers, and each filter says
// which of them it tells apart.
enum StabType : int {
  kStabOff = -1,
  kStill = 0,
  kZDirectional = 1,
  kFullDirectional = 2,
  kReferenceDirectional = 3,
  kFreeFootage = 4,
  kBulletTime = 5,
  kBulletTime_Offline = 6,
  kBulletTimeZDirectional = 7,
  TVQ_RELATIVE_HORIZON_LINE_REFINE = 8,
  TVQ_ABSOLUTE_HORIZON_LINE_REFINE = 9,
  kBulletTimePomu = 12,
  kStabOffWIthGravityAdjust = 13,
  kStabHyperlapse = 14,
  kStabSwingMotion = 15,
  kMainAxisDirectional = 22,
};

constexpr bool IsBulletTime(int type) {
  return type >= kBulletTime && type <= kBulletTimeZDirectional;
}

}  // namespace tvq
