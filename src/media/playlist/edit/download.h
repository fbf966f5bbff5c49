#pragma once

#include <optional>
#include <string>

namespace tvq {

// The body of a 2xx reply to a GET of an HTTP(S) URL; nothing for any other outcome. Certificates
// are checked as for media sources. A silent server blocks the caller for five minutes.
std::optional<std::string> DownloadText(const std::string& url);

}  // namespace tvq
