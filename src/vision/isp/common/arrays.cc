/*
 * Logs one fixed line and returns kUnsupported, whatever the array was.
 */
#include "vision/isp/common/arrays.h"

#include "base/log.h"

namespace hqc::isp {

Status UnsupportedKind() {
  LOG(V) << "hqc: unsupported data type.";
  return Status(kUnsupported);
}

}  // namespace hqc::isp
