/*
 * Wraps the library's dump(), where an indent of -1 means a single line, so that text it cannot
 * encode reaches callers as a value and not as an exception.
 */
#include "media/playlist/json_util.h"

#include "base/log.h"

namespace tvq {

std::string JsonToText(const nlohmann::json& document, bool pretty) {
  constexpr int kIndented = 1;
  constexpr int kCompact = -1;
  try {
    return document.dump(pretty ? kIndented : kCompact);
  } catch (const nlohmann::json::type_error& error) {
    LOG(E) << "json dump failed " << error.what();
    return {};
  }
}

}  // namespace tvq
