// Plain-text dumps of a stabiliser's state, one value per line after a label, for comparing runs.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace tvq {
class FootageFilterBase_FIR;
namespace Stabilizer {
class GyroStabilizer;
}
}  // namespace tvq

namespace qelrender {

class GyroFilter;
class SequenceStabilizer;

// The stream forms write whatever they can and return true, nothing for an empty pointer; the
// gyro filter's holds its lock.
bool DumpGyroStabilizer(std::ostream& out,
                        std::shared_ptr<tvq::Stabilizer::GyroStabilizer> stabilizer);
bool DumpFootageFilter(std::ostream& out, std::shared_ptr<tvq::FootageFilterBase_FIR> filter);
bool DumpGyroFilter(std::ostream& out, std::shared_ptr<GyroFilter> filter);
bool DumpSequenceStabilizer(std::ostream& out, std::shared_ptr<SequenceStabilizer> stabilizer);
// All four into a new file. False, with the reason in `error`, when nothing is given or the file
// cannot be written.
bool DumpSequenceStabilizerToFile(const std::string& path,
                                  std::shared_ptr<SequenceStabilizer> stabilizer,
                                  std::string* error);

}  // namespace qelrender
