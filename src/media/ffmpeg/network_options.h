#pragma once

#include <string>
#include <string_view>

#include "media/ffmpeg/handles.h"

namespace tvq {

// A PEM file of the authorities whose certificates media sources accept from now on; empty, as at
// the start, for the system's own. Process-wide, and callable from any thread.
void SetTrustedCertificateFile(std::string path);
std::string TrustedCertificateFile();

// Readies `options` for `avio_open2` or `avformat_open_input` on `url`. Switches on the check of
// TLS certificates, and resolves the options that this FFmpeg does not know:
//   "network_id"        the network a socket should use; sockets cannot be bound to one on this
//                       platform, so it only shows in FFmpeg's log
//   "rtmp_tcp_timeout"  the socket time-out of RTMP, in microseconds
//   "stimeout"          the socket time-out of RTSP and RTP, in microseconds
void PrepareNetworkOptions(std::string_view url, Dictionary& options);

}  // namespace tvq
