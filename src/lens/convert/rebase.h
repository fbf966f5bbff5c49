// Re-expresses a lens pair on the nominal angles of its camera type, keeping the measured rotation
// between the two lenses.
//
// The output is untouched unless the offset has two lenses or more, and as many as its camera type.
#pragma once

#include <string>
#include <vector>

namespace tvq::OffsetConvert {

// The angles, in degrees, of each lens of a perfect body. Empty for an unknown camera type.
void GetDefaultLensAngles(std::vector<float>& x, std::vector<float>& y, std::vector<float>& z,
                          int camera_type);

// Puts `nominal_lens`, 0 or 1, on its nominal angles and carries the other one along. With any
// other value both become nominal.
void RebaseLensRotations(const std::string& in, std::string& out, int nominal_lens);

// Shares the deviation evenly between the two.
void BalanceLensRotations(const std::string& in, std::string& out);

}  // namespace tvq::OffsetConvert
