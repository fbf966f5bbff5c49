/*
 * Fetches a text with one blocking GET over HTTP or HTTPS. The URL is split into parts, which
 * choose a plain or a TLS client, and a bad URL, a missing reply, a status outside 2xx or a thrown
 * exception all end as an empty optional.
 */
#include "media/playlist/edit/download.h"

#include <httplib.h>

#include <chrono>
#include <exception>
#include <memory>

#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "media/ffmpeg/network_options.h"

namespace tvq {
namespace {

constexpr std::chrono::seconds kTimeout{300};

bool IsSuccess(int http_status) { return http_status >= 200 && http_status <= 299; }

std::unique_ptr<httplib::ClientImpl> NewClient(const chisel::UrlParts& url) {
  // The resolver takes an IPv6 address without its brackets.
  const bool bracketed = url.host.starts_with('[') && url.host.ends_with(']');
  const std::string host = bracketed ? url.host.substr(1, url.host.size() - 2) : url.host;
  // Any scheme other than http, in any letter case, gets the TLS client and the certificate file
  // that goes with it.
  if (chisel::ToLower(url.scheme) == "http") {
    return std::make_unique<httplib::ClientImpl>(host, url.port);
  }
  auto client = std::make_unique<httplib::SSLClient>(host, url.port);
  client->set_ca_cert_path(TrustedCertificateFile());
  return client;
}

std::optional<std::string> Get(const chisel::UrlParts& url) {
  if (!url.valid) return std::nullopt;
  const auto client = NewClient(url);
  client->set_connection_timeout(kTimeout);
  client->set_read_timeout(kTimeout);
  client->set_write_timeout(kTimeout);
  httplib::Result reply = client->Get(url.target);
  // Without a reply there is no status to read, so that test must stay first.
  if (!reply || !IsSuccess(reply->status)) return std::nullopt;
  return std::move(reply->body);
}

}  // namespace

std::optional<std::string> DownloadText(const std::string& url) {
  try {
    return Get(chisel::UrlParts(url));
  } catch (const std::exception& error) {  // A port that is no number, for one.
    LOG(E) << "http request failed. " << error.what();
    return std::nullopt;
  }
}

}  // namespace tvq
