#include "media/iosource/io_source_factory.h"

#include "media/iosource/avio_source.h"

namespace tvq {

IOSourcePtr IOSourceFactory::Create(const IOSourceParam& param) {
  return std::make_shared<AVIOSource>(param.uri, param.read_partial, AVIO_FLAG_READ,
                                      param.network_id, param.reconnect);
}

IOSourcePtr IOSourceFactory::CreateWithCache(const IOSourceParam& param,
                                             std::shared_ptr<AbstractSourceCache> /*cache*/) {
  return Create(param);
}

}  // namespace tvq
