#pragma once

namespace qelrender {

// The places in which a file keeps metadata: what Parse reads, and where a key is looked for. Each
// kind of asset ignores the bits that do not apply to it.
enum ParseFlags : unsigned {
  kParseTrailer = 0x1,
  kParseExif = 0x100,
  kParseXmp = 0x200,
  kParseContainer = 0x10000,

  // The three further bits always accompany the trailer's and have no effect of their own.
  kParseWholeTrailer = 0x1D,
  kParseAllButExif = kParseWholeTrailer | kParseXmp | kParseContainer,
  kParseAll = kParseAllButExif | kParseExif,
};

}  // namespace qelrender
