/*
 * Decodes the protobuf form of a gyro record and returns its samples as one run of bytes, which
 * CopyGyroData needs for version-2 trailers.
 */
#include "asset/trailer/wrapped_gyro.h"

#include <memory>

#include "metadata/gyro/gyro_data_parser.h"
#include "metadata/serializer/pb_serializer.h"

namespace qelrender {

chisel::WritableBufferRef UnwrapGyroSamples(const chisel::BufferRef& wrapped, bool is_raw) {
  extra_info::GyroDataParser parser(std::make_shared<extra_info::CppPbSerializer>(), is_raw);
  if (!parser.Parse({wrapped.Data(), wrapped.Data() + wrapped.Size()})) return {};
  const auto& samples = parser.Data();
  return {samples.data(), static_cast<int32_t>(samples.size())};
}

}  // namespace qelrender
