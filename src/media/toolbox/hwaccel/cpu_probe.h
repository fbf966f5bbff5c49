#pragma once

#include "media/toolbox/hwaccel/hardware_provider.h"

namespace tvq {

// Intel processor generations, ordered by what their Quick Sync Video engine can do.
enum QsvCpuPlatform : int {
  kQsvCpuUnknown = 0,  // Not an Intel processor of family 6.
  kQsvCpuBNL,
  kQsvCpuSNB,
  kQsvCpuIVB,
  kQsvCpuSLM,
  kQsvCpuCHT,
  kQsvCpuHSW,
  kQsvCpuBDW,
  kQsvCpuSKL,
  kQsvCpuKBL,
  kQsvCpuICL,
  kQsvCpuIntel,  // A model we do not know, taken to be newer than the rest.
};

QsvCpuPlatform QueryQsvCpuPlatform(const HardwareProvider& provider = HardwareProvider::System());

const char* QsvCpuPlatformName(QsvCpuPlatform platform);

}  // namespace tvq
