// The libFuzzer entry of one target, chosen when the program is built.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TELVANOR_FUZZ_TARGET(data, size);
  return 0;
}
