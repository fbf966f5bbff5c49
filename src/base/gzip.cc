/*
 * Converts a string to gzip form or back, wholly in memory. Both directions set up a zlib stream,
 * leave its release to a guard and share one loop, which offers the whole input at once and
 * collects the output in steps.
 */
#include "base/gzip.h"

#include <zlib.h>

#include <limits>
#include <memory>

namespace chisel {
namespace {

constexpr int kGzipWindowBits = MAX_WBITS + 16;
constexpr int kMemoryLevel = 8;
constexpr size_t kOutputStep = 16384;

using StreamGuard = std::unique_ptr<z_stream, int (*)(z_stream*)>;

// Runs `data` through deflate() or inflate() and replaces it by the output.
bool Transform(z_stream& stream, int (*step)(z_stream*, int), int flush, std::string& data) {
  // zlib counts input in a uInt, so the cast below would cut a larger size down.
  if (data.size() > std::numeric_limits<uInt>::max()) return false;
  stream.next_in = reinterpret_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());

  std::string output;
  int result;
  do {
    output.resize(output.size() + kOutputStep);
    stream.next_out = reinterpret_cast<Bytef*>(output.data() + output.size() - kOutputStep);
    stream.avail_out = kOutputStep;
    result = step(&stream, flush);
    // Drops the unfilled tail: if 384 bytes came out, avail_out is 16000 and only those 384 stay,
    // so the next round appends without a gap.
    output.resize(output.size() - stream.avail_out);
  } while (result == Z_OK);

  data = std::move(output);
  // Input cut short makes inflate() return Z_BUF_ERROR, which ends the loop without Z_STREAM_END.
  return result == Z_STREAM_END;
}

}  // namespace

bool GzipCompress(std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  const StreamGuard guard(&stream, deflateEnd);
  return Transform(stream, deflate, Z_FINISH, data);
}

bool GzipDecompress(std::string& data) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return false;
  const StreamGuard guard(&stream, inflateEnd);
  return Transform(stream, inflate, Z_NO_FLUSH, data);
}

}  // namespace chisel
