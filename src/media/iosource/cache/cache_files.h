// File operations that the caches share.
#pragma once

#include <string>

namespace tvq {

// Logs what it creates, and why it cannot.
bool CreateDiretoryIfNotExist(const std::string& path);

// Moves the file aside before deleting it, so that its name is free at once.
bool SimpleCacheDeleteFile(const std::string& path);

// The system's text for `errno`.
std::string LastSystemError();

}  // namespace tvq
