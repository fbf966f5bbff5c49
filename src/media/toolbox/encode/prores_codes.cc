/*
 * Translates a frame rate and three FFmpeg colour values into ProRes header codes. The rate is
 * looked up in a table by position; each colour function passes a value through, folds it into an
 * equivalent one, or hands it to a shared fallback that logs it and answers unspecified.
 */
#include "media/toolbox/encode/prores_codes.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "base/log.h"

namespace tvq {
namespace {

// Numbered from 1.
constexpr AVRational kFrameRates[] = {
    {24000, 1001}, {24, 1}, {25, 1},  {30000, 1001},  {30, 1},  {50, 1},
    {60000, 1001}, {60, 1}, {100, 1}, {120000, 1001}, {120, 1},
};

int Unsupported(const char* what, const char* name) {
  LOG(I) << what << " " << name << " is not supported.\n";
  return kProresUnspecifiedColor;
}

}  // namespace

// The code is the index plus one: 25/1 sits at index 2 and gives 3. That leaves 0 free for a rate
// that is not in the table.
int GetProresFrameRateCode(AVRational frame_rate) {
  for (int i = 0; i < std::ssize(kFrameRates); ++i) {
    if (kFrameRates[i].num == frame_rate.num && kFrameRates[i].den == frame_rate.den) return i + 1;
  }
  return kProresUnknownFrameRate;
}

// ProRes and FFmpeg both number colours as ITU-T H.273 does; ProRes knows fewer.
int GetProresColorPrimaries(int primaries) {
  switch (primaries) {
    case AVCOL_PRI_BT709:
    case AVCOL_PRI_UNSPECIFIED:
    case AVCOL_PRI_BT470BG:
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_BT2020:
      return primaries;
    default:
      return Unsupported("Color primaries",
                         av_color_primaries_name(static_cast<AVColorPrimaries>(primaries)));
  }
}

int GetProresTransferFunction(int transfer) {
  switch (transfer) {
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_GAMMA28:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_SMPTE240M:
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12:
      // SMPTE 170M and the two BT.2020 curves are BT.709's under other numbers. The gamma 2.8 and
      // SMPTE 240M curves are folded in with them.
      return AVCOL_TRC_BT709;
    case AVCOL_TRC_UNSPECIFIED:
      return transfer;
    default:
      return Unsupported(
          "Transfer function",
          av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(transfer)));
  }
}

int GetProresYCBCRMatrix(int color_space) {
  switch (color_space) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_BT2020_NCL:
      return color_space;
    // These two matrices have the same coefficients, so one code serves both. Their primaries
    // differ, which is why `GetProresColorPrimaries` keeps them apart.
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return AVCOL_SPC_SMPTE170M;
    default:
      return Unsupported("Color space",
                         av_color_space_name(static_cast<AVColorSpace>(color_space)));
  }
}

}  // namespace tvq
