// Green weighted by four directional gradients through a shared table, then red and blue
// from colour differences to green.
// CPU only: a GPU run logs and leaves the output alone.
#pragma once

#include "vision/isp/demosaic/demosaic.h"

namespace hqc::isp {

class SimpleDemosaic : public DemosaicImpl {
 public:
  SimpleDemosaic() : DemosaicImpl(128, 128) {}

  Status runCPU() override;
  Status runCUDA() override;
};

}  // namespace hqc::isp
