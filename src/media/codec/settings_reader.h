// Typed reads of a settings bag: the default for an absent key, else the held value, which must
// have exactly the type asked for (std::bad_cast otherwise, after an error line).
#pragma once

#include <map>

#include "media/eventloop/any.h"

namespace tvq {

template <typename T, typename Key>
T ReadSetting(const std::map<Key, any>& settings, Key key, T absent) {
  const auto entry = settings.find(key);
  return entry == settings.end() ? absent : any_cast<T>(entry->second);
}

}  // namespace tvq
