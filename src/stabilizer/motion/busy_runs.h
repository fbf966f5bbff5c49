#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tvq::Stabilizer {

// The first and one past the last index of each long stretch in which the upward acceleration (in
// g, 1 at rest) varies more than it does over the whole series. Short pauses do not end a stretch,
// and one that lasts to the end is left out. A run is 2101 values or more, so a shorter series has
// none.
std::vector<std::pair<size_t, size_t>> FindBusyRuns(const std::vector<double>& upward);

}  // namespace tvq::Stabilizer
