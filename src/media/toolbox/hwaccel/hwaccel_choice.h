// Which hardware path, if any, a decoder or an encoder takes. Codec ids are `AVCodecID` values.
#pragma once

#include <cstdint>
#include <mutex>

#include "media/toolbox/hwaccel/device_info_manager.h"
#include "media/toolbox/hwaccel/hwaccel_hint.h"
#include "media/toolbox/hwaccel/hwaccel_type.h"

namespace tvq {

// Decides from a machine's devices and the host's hint, which both must outlive it. Thread-safe.
class HwaccelChooser {
 public:
  HwaccelChooser(DeviceInfoManager& devices, const GlobalHwaccelHint& hints)
      : devices_(devices), hints_(hints) {}

  // CUDA, QSV, D3D11VA or none.
  HWVideoAccelType ChooseDecoder(int codec_id);
  // CUDA, AMF, QSV or none.
  HWVideoAccelType ChooseEncoder(int codec_id);

  // The packed version: the hint's if there is one, else that of the runtime, which is asked only
  // once. 0 when unknown, and without an AMD adapter.
  uint64_t AmfVersion();
  bool CheckAmfSupport();

  // Whether an AMF codec takes pictures of this size. True for every other type.
  bool CheckAMFSizeSupport(HWVideoAccelType type, int codec_id, bool is_encoder, int width,
                           int height) const;

 private:
  HWVideoAccelType ChooseDecoderOn(const GpuDeviceInfo& gpu, int codec_id);
  HWVideoAccelType ChooseEncoderWithoutHint(int codec_id);

  DeviceInfoManager& devices_;
  const GlobalHwaccelHint& hints_;
  std::once_flag amf_asked_;
  uint64_t amf_version_ = 0;
};

// The same for the machine we run on and the process-wide hint. Of a decoder's arguments only the
// codec decides.
HWVideoAccelType ChooseHwaccelDecoderImpl(int codec_id, int width, int height, bool copy);
HWVideoAccelType ChooseHwaccelEncoderImpl(int codec_id);
uint64_t QueryAmfVerion();
bool CheckAmfSupport();
bool CheckAMFSizeSupport(HWVideoAccelType type, int codec_id, bool is_encoder, int width,
                         int height);

}  // namespace tvq
