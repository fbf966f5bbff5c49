// A file can carry a calibration in each version of the offset text. For a single lens with a
// picture that is not square, these merge them: the lens's own curve (version 2) near the centre,
// fading into the nominal curve (version 1) by 40 degrees off the axis. Both are pure.
#pragma once

#include <string>

namespace tvq {

enum MergeResult : int {
  kMergeFailed = -1,       // The output is untouched.
  kMergeRefitted = 0,      // The merged offset.
  kMergeOnlyLegacy = 1,    // A newer text is missing; the first one, rewritten.
  kMergeCopiedNewest = 2,  // The first text is not such a lens; the last one, as it is.
};

// Refits the omnidirectional lens, and gives it the rotation of version 2.
int MergeOffsetV1V2V3(const std::string& offset_v1, const std::string& offset_v2,
                      const std::string& offset_v3, std::string& out);

// Refits the polynomial lens.
int MergeOffsetV1V2(const std::string& offset_v1, const std::string& offset_v2, std::string& out);

}  // namespace tvq
