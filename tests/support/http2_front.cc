/*
 * Runs nginx as a child process that takes HTTP/2 clients on two loopback ports, one clear and one
 * TLS, and proxies them to the origin server. The constructor writes the configuration, passes on
 * sockets that already listen and starts the program. The URLs come from the ports of those
 * sockets, and the destructor stops the process.
 */
#include "support/http2_front.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <stdexcept>
#include <vector>

#include "base/string_printf.h"

namespace support {
namespace {

// Relative paths lie in the server's own folder.
constexpr char kConfiguration[] = R"(
daemon off;
pid pid;
error_log stderr;
events {}
http {
  access_log off;
  client_body_temp_path temp;
  fastcgi_temp_path temp;
  proxy_temp_path temp;
  scgi_temp_path temp;
  uwsgi_temp_path temp;
  server {
    listen 127.0.0.1:%d http2;
    listen 127.0.0.1:%d http2 ssl;
    ssl_certificate %s;
    ssl_certificate_key %s;
    location / {
      proxy_pass %s;
      proxy_buffering off;
      proxy_buffer_size 64k;
      proxy_buffers 4 64k;
      proxy_set_header X-Connection $connection;
      proxy_set_header X-Protocol $server_protocol;
    }
  }
})";

}  // namespace

Http2Front::Http2Front(const HttpServer& origin, const Certificate& certificate) {
  const std::string configuration =
      WriteFile(dir_ / "nginx.conf",
                StringPrintf(kConfiguration, clear_.port, tls_.port, certificate.path().c_str(),
                             certificate.key_path().c_str(), origin.Url("").c_str()));

  // nginx takes over the sockets that its variable lists, so clients may connect at once.
  std::string variable = "NGINX=";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int socket : {clear_.socket.get(), tls_.socket.get()}) {
    // The flag belongs to the open socket, not to the descriptor, so nginx gets it too; its event
    // loop must not block in accept().
    fcntl(socket, F_SETFL, O_NONBLOCK);
    // Copying a descriptor onto itself clears its close-on-exec flag here; otherwise the sockets
    // would be closed when the program starts.
    posix_spawn_file_actions_adddup2(&actions, socket, socket);
    // Descriptors 5 and 6 give "NGINX=5;6;".
    variable += std::to_string(socket) + ";";
  }
  // The child gets this one variable. posix_spawnp() searches the parent's PATH for setpriv, and
  // nginx is named by its full path.
  char* environment[] = {variable.data(), nullptr};

  // It must not outlive a test that crashes.
  std::vector<std::string> words = {"setpriv",         "--pdeathsig=TERM",
                                    "/usr/sbin/nginx", "-p",
                                    dir_.path(),       "-c",
                                    configuration,     "-e",
                                    "stderr"};
  std::vector<char*> argv;
  // These pointers lead into `words`, which must not change until the spawn is done.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int error = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start nginx");

  // Should nginx fail, clients are then refused instead of kept waiting.
  clear_.socket.Close();
  tls_.socket.Close();
}

Http2Front::~Http2Front() {
  // setpriv turns into nginx by exec, so pid_ is nginx itself. Waiting reaps it, and the folder is
  // removed after that, when the members are destroyed.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string Http2Front::ClearUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(clear_.port) + path;
}

std::string Http2Front::TlsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(tls_.port) + path;
}

}  // namespace support
