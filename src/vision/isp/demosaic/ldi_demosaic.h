// Green by local directional interpolation, then red and blue from colour differences.
// CPU only: a GPU run logs and leaves the output alone.
#pragma once

#include "vision/isp/demosaic/demosaic.h"

namespace hqc::isp {

class LDIDemosaic : public DemosaicImpl {
 public:
  LDIDemosaic() : DemosaicImpl(256, 256) {}

  Status runCPU() override;
  Status runCUDA() override;
};

}  // namespace hqc::isp
