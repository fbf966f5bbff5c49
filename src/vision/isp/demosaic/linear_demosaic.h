// Bilinear interpolation: shifts only, reading the mosaic alone.
// CPU only: a GPU run leaves the output alone.
#pragma once

#include "vision/isp/demosaic/demosaic.h"

namespace hqc::isp {

class LinearDemosaic : public DemosaicImpl {
 public:
  LinearDemosaic() : DemosaicImpl(64, 64) {}

  Status runCPU() override;
  Status runCUDA() override;
};

}  // namespace hqc::isp
