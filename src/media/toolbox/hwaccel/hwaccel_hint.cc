/*
 * Holds the host's latest hardware hint for the whole process, replaced and read under one mutex.
 */
#include "media/toolbox/hwaccel/hwaccel_hint.h"

#include "base/log.h"

namespace tvq {

GlobalHwaccelHint& GlobalHwaccelHint::GetInstance() {
  static GlobalHwaccelHint instance;
  return instance;
}

void GlobalHwaccelHint::UpdataProbeHint(const HwaccelHint& hint) {
  const std::lock_guard lock(mutex_);
  // Replaces the whole hint; nothing of an earlier one is merged in. The lock is held through the
  // logging, so the lines of two updates do not mix.
  hint_ = hint;
  LOG(I) << "UpdataProbeHint:";
  LOG(I) << "hasOpenGL: " << hint.hasOpenGL;
  LOG(I) << "zeroCopyRender: " << hint.zeroCopyRender;
  LOG(I) << "disableHwaccelDecoder: " << hint.disableHwaccelDecoder;
  LOG(I) << "disableHwaccelDecoderH265: " << hint.disableHwaccelDecoderH265;
  LOG(I) << "disableHwaccelEncoder: " << hint.disableHwaccelEncoder;
  LOG(I) << "disableHwaccelEncoderH265: " << hint.disableHwaccelEncoderH265;
  LOG(I) << "decoderHwaccel: " << HwaccelTypeName(hint.decoderHwaccel);
  LOG(I) << "decoderHwaccelH265: " << HwaccelTypeName(hint.decoderHwaccelH265);
  LOG(I) << "encoderHwaccel: " << HwaccelTypeName(hint.encoderHwaccel);
  LOG(I) << "encoderHwaccelH265: " << HwaccelTypeName(hint.encoderHwaccelH265);
  LOG_IF(I, hint.amfPlatform.version != 0) << hint.amfPlatform.ToString();
}

std::optional<HwaccelHint> GlobalHwaccelHint::Get() const {
  const std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so a caller's hint does not change under a later
  // update.
  return hint_;
}

}  // namespace tvq
