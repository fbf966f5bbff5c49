// How the two fisheye images of a dual-lens camera reach a blender, a setting that the template
// and the seamless blenders share.
#pragma once

namespace tvq::stitcher {

// Side by side in one picture, one above the other in one picture, or two separate images.
inline constexpr int kArrangeSideBySide = 0;
inline constexpr int kArrangeStacked = 1;
inline constexpr int kArrangeSeparate = 2;

}  // namespace tvq::stitcher
