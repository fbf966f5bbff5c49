#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "asset/location/url.h"
#include "media/iosource/io_source_param.h"
#include "metadata/source/io_source.h"

namespace qelrender {

// The bytes from which the trailer at `url` is read; never null. With any scheme but http and https
// the path is opened as a local file. `cache_directory` may be empty.
std::unique_ptr<extra_info::IOSource> CreateExtraInfoSource(const Url& url,
                                                            const std::string& cache_directory,
                                                            int64_t network_id);

// A read-only remote file behind the disk cache. Every operation opens it anew, so any number of
// threads may use one object.
class ExtraInfoCachedSource : public extra_info::IOSource {
 public:
  ExtraInfoCachedSource(const std::string& uri, const std::string& cache_directory,
                        int64_t network_id, bool enable_buffering);

  // Fails with the input source's negative code.
  int GetSize(int64_t* size) override;
  int Read(void* dst, int len, int64_t pos) override;
  int Write(const void* /*src*/, int /*len*/, int64_t /*pos*/) override { return kFailed; }
  int Truncate(int64_t /*size*/) override { return kFailed; }

 private:
  static constexpr int kFailed = -1;

  tvq::IOSourceParam sourceParam_;
};

}  // namespace qelrender
