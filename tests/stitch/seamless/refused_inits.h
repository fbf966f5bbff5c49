// What a seamless blender's init refuses after a good set-up, for the tests that every blender
// keeps that set-up through it. The angle is set before the refused init and the default one after
// it, since frames read the stored belt size.
#pragma once

#include "support/offsets.h"

namespace tvq::stitcher::testing {

inline constexpr float kDefaultBlendAngle = 16;

struct RefusedInit {
  const char* refusal;
  float blend_angle;
  const char* offset;
};

inline constexpr RefusedInit kRefusedInits[] = {
    {"one lens", kDefaultBlendAngle, support::kSingleOffsetV1},
    {"a negative blend angle", -5, support::kPairOffsetV1},
    {"a belt of more pixels than an int counts", 1e9f, support::kPairOffsetV1},
};

}  // namespace tvq::stitcher::testing
