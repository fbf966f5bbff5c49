#pragma once

namespace hqc::block_flow {

// A bit set of the planes of an image.
enum PlaneSet : int {
  kPlaneY = 1,
  kPlaneU = 2,
  kPlaneV = 4,
  kPlanesYuv = 7,
};

}  // namespace hqc::block_flow
