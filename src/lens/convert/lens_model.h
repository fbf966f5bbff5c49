// Rewrites a whole offset for another lens model. The models can only approximate each other: by a
// few pixels at a radius of 1500.
//
// Each returns 0 with the converted offset, or with a copy of one that has that model already.
// An unreadable text gives -1 and leaves the output untouched.
#pragma once

#include <string>

namespace tvq::OffsetConvert {

// To version 3. A negative `xi` is fitted for each lens. Prints xi, the cost and xi again for each
// lens to standard output. A fit that fails gives -1 and leaves the output untouched.
int EquiToOmniOffset(const std::string& in, std::string& out, float xi);

// To version 2. A lens that cannot be fitted gives -1 and a copy of the input.
int OmniToEquidOffset(const std::string& in, std::string& out);

// To version 1, where only the radius is free. Fails as the previous one does.
int ToDefaultDistortionOffset(const std::string& in, std::string& out);

}  // namespace tvq::OffsetConvert
