// The binary form of an encoder's settings, as the packet recorder's dump holds them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "media/eventloop/any.h"

namespace tvq {

using SettingsMap = std::map<int, any>;

// Appends the key and the value. Throws `std::bad_cast` for a value of another type than the key's.
using SettingWriter = void (*)(std::vector<uint8_t>* out, int key, const any& value);

// By key. Settings that hold pointers or records have no writer.
extern const std::map<int, SettingWriter> kSettingWriters;

// The settings in key order; those without a writer are logged and skipped.
std::vector<uint8_t> SettingsToBuffer(const SettingsMap& settings);

}  // namespace tvq
