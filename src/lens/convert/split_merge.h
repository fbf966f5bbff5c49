// Between the offset of several lenses and offsets of one lens each. The camera type of a one-lens
// offset says where it came from: 0 for the first lens, 1 for any other. Both return 0 or -1.
#pragma once

#include <string>

namespace tvq::OffsetConvert {

// A lens of a pair is described in its own half of the picture. A one-lens offset is copied
// whatever the index; so is the input on failure.
int ExtractLensOffset(const std::string& in, std::string& out, int index);

// Puts a first and a second lens, given in either order, side by side in pictures of the size of
// `a`. They must agree in version and lens type. On failure the output is untouched.
int MergeLensOffsets(const std::string& a, const std::string& b, std::string& out);

}  // namespace tvq::OffsetConvert
