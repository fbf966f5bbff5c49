/*
 * Both look-ups share one range check and one table and differ in how they report an unknown type.
 */
#include "vision/isp/common/raw_type.h"

#include "base/log.h"

namespace hqc::isp {
namespace {

// Read from the lowest bits up: 0x94 gives 0, 1, 1, 2, so raw type 1 is RGGB.
constexpr uint32_t kFilterCodes[] = {0x61616161, 0x94949494, 0x16161616, 0x49494949};

bool IsKnown(int raw_type) { return raw_type >= 0 && raw_type < 4; }

}  // namespace

Status GetFilterFromRawType(int raw_type, uint32_t* filter) {
  if (!IsKnown(raw_type)) {
    *filter = 0;
    LOG(E) << "hqc: unknown raw type.";
    return Status(kInvalidParam);
  }
  *filter = kFilterCodes[raw_type];
  return Status();
}

uint32_t FilterCodeFromRawType(int raw_type) {
  if (!IsKnown(raw_type)) {
    LOG(E) << "hqc: unknown raw type.";
    return 0;
  }
  return kFilterCodes[raw_type];
}

}  // namespace hqc::isp
