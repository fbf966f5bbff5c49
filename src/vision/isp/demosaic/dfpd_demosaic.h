// Green from the directional filter with a posteriori decision, then red and blue from colour
// differences to green.
// CPU only: a GPU run logs and leaves the output alone.
#pragma once

#include "vision/isp/demosaic/demosaic.h"

namespace hqc::isp {

class DFPDDemosaic : public DemosaicImpl {
 public:
  DFPDDemosaic() : DemosaicImpl(128, 128) {}

  Status runCPU() override;
  Status runCUDA() override;
};

}  // namespace hqc::isp
