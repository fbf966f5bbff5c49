#pragma once

#include <string>

namespace tvq::OffsetConvert {

// Applies one of the fixed edits, numbered 0 to 51, that a camera model or recording mode needs:
// another resolution, another arrangement of a lens pair, or the lens type that a protective shell
// makes of a lens. The tables in convert_offset.cc list them.
//
// The output is an exact copy of the input for an unknown kind, and for an offset that the kind
// does not apply to or cannot refit. The resolution kinds fail as CropOffset does. `in` and `out`
// may be one string.
void ConvertOffset(const std::string& in, std::string& out, int kind);

}  // namespace tvq::OffsetConvert
