/*
 * Logs both type names before throwing, because std::bad_cast itself carries neither of them.
 */
#include "media/eventloop/any.h"

#include "base/log.h"

namespace tvq::internal {

void ThrowBadCast(const std::type_info& wanted, const std::type_info& held) {
  LOG(E) << "any_cast badcast. name: " << wanted.name() << ", " << held.name();
  throw std::bad_cast();
}

}  // namespace tvq::internal
