// What an editor does: starts the service, asks it for a proxy, follows the progress, and cancels
// on Ctrl-C.

#include <csignal>
#include <cstdlib>
#include <exception>
#include <future>
#include <iostream>

#include "proxy_client.h"
#include "service_process.h"

namespace example {
namespace {

constexpr std::chrono::milliseconds kPollInterval{50};

std::atomic<bool> interrupted = false;

int Fail(const std::string& reason) {
  std::cerr << reason << '\n';
  return EXIT_FAILURE;
}

int Run(const std::string& program, const std::string& output,
        const std::vector<std::string>& sources) {
  const ServiceProcess service({.program = program});
  ProxyClient client(service.port());
  if (!client.Heartbeat()) return Fail("The service does not answer.");

  const auto footage = sources.size() > 1 ? wire::kPano : wire::kNormal;
  Reply last;
  auto job = std::async(std::launch::async, [&] {
    return client.MakeProxy(NewRequest(sources, output, wire::k720P, footage),
                            [&](const Reply& reply) {
                              if (reply.errorcode() == 0)
                                std::cout << '\r' << reply.progress() << '%' << std::flush;
                              last = reply;
                            });
  });
  std::signal(SIGINT, [](int) { interrupted = true; });
  while (job.wait_for(kPollInterval) == std::future_status::timeout) {
    if (interrupted) client.Cancel();
  }
  std::cout << std::endl;

  if (const grpc::Status status = job.get(); !status.ok()) {
    return Fail("Lost the service: " + status.error_message());
  }
  if (last.errorcode() != 0) {
    return Fail("Error " + std::to_string(last.errorcode()) + ": " + last.errorinfo());
  }
  if (last.progress() != 100) return Fail("Cancelled.");
  std::cout << "The proxy is " << output << '\n';
  return EXIT_SUCCESS;
}

}  // namespace
}  // namespace example

int main(int argc, char** argv) {
  if (argc < 4) return example::Fail("usage: proxy_demo SERVICE OUTPUT SOURCE [SECOND_SOURCE]");
  try {
    return example::Run(argv[1], argv[2], {argv + 3, argv + argc});
  } catch (const std::exception& error) {
    return example::Fail(error.what());
  }
}
