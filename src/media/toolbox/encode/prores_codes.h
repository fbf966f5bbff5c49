// FFmpeg's values as the codes of a ProRes frame header.
#pragma once

#include "media/ffmpeg/av.h"

namespace tvq {

inline constexpr int kProresUnknownFrameRate = 0;
inline constexpr int kProresUnspecifiedColor = 2;

// Only a rate written exactly as usual has a code: 30000/1001 does, 2997/100 and 50/2 do not.
int GetProresFrameRateCode(AVRational frame_rate);

// A value without a code is logged and becomes unspecified.
int GetProresColorPrimaries(int primaries);
int GetProresTransferFunction(int transfer);
int GetProresYCBCRMatrix(int color_space);

}  // namespace tvq
