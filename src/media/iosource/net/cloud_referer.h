#pragma once

#include <string>

namespace tvq {

// The address of the cloud service, which the curl and HTTP/2 sources send as their Referer.
// Process-wide, and callable from any thread.
void SetCloudReferer(std::string address);
std::string CloudReferer();

}  // namespace tvq
