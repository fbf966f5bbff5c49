// What the service reads from a caller: a request, and the recording that it names.
#include <cstring>
#include <memory>
#include <string>

#include "LowQualityProxy.pb.h"
#include "fuzz/scratch_file.h"
#include "fuzz/targets.h"
#include "service/filter/file_media_src.h"
#include "service/proxy_request.h"
#include "service/source_info.h"

namespace fuzz {
namespace {

// What the service learns of a source before a job starts.
void ReadSource(const std::string& path, size_t size) {
  (void)service::ReadSourceInfo(path);
  if (const auto trailer = service::FindTrailer(path)) {
    if (trailer->offset < 0 || trailer->size < 0 ||
        static_cast<uint64_t>(trailer->offset) + static_cast<uint64_t>(trailer->size) > size) {
      __builtin_trap();
    }
  }
  const auto source = std::make_shared<service::FileMediaSrc>(path);
  if (source->Open() && source->video_stream() != nullptr) (void)source->GetVideoDurationMs();
  source->Close();
}

}  // namespace

void ServiceSource(const uint8_t* data, size_t size) {
  static const ScratchFile file("service_source");
  if (!file.Write(data, size)) return;
  ReadSource(file.path(), size);
}

// A 32-bit little-endian length, the serialised request, then the recording that each of its
// sources stands for.
void ProxyRequest(const uint8_t* data, size_t size) {
  static const ScratchFile file("proxy_request");
  uint32_t length = 0;
  if (size < sizeof length) return;
  std::memcpy(&length, data, sizeof length);
  if (length > size - sizeof length) return;
  service::LowQualityProxy::LowQualityProxyRequest request;
  if (!request.ParseFromArray(data + sizeof length, static_cast<int>(length))) return;
  const uint8_t* recording = data + sizeof length + length;
  if (!file.Write(recording, size - sizeof length - length)) return;
  for (std::string& source : *request.mutable_sourcegroup()->mutable_sourcefile()) {
    source = file.path();
  }

  service::TransCodeParams params;
  if (!service::ParseProxyRequest(request, params)) return;
  if (params.width < 0 || params.height < 0 || params.width % 2 != 0 ||
      params.sourceFiles.size() != static_cast<size_t>(request.sourcegroup().sourcefile_size())) {
    __builtin_trap();
  }
}

}  // namespace fuzz
