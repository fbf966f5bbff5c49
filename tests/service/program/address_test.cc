// Where the program listens: at the loopback addresses themselves, whatever the system calls them,
// and nowhere if another program holds one of them.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/unique_fd.h"
#include "service/program/program_test.h"
#include "support/wait.h"

namespace service {
namespace {

using testing::HasSubstr;

// 127.0.0.1 on an IPv4 socket or on an IPv6 one, and ::1, as the kernel lists local addresses:
// IPv4 in eight hex digits, IPv6 in thirty-two, each 32-bit word in the byte order of this
// (little-endian) machine.
const auto kIPv4Loopback = testing::AnyOf("0100007F", "0000000000000000FFFF00000100007F");
constexpr char kIPv6Loopback[] = "00000000000000000000000001000000";

// What most systems' hosts files say.
constexpr char kBothLocalhosts[] = "127.0.0.1 localhost\n::1 localhost\n";

// The local addresses at which sockets listen on `port`, in the network of process `pid`.
std::vector<std::string> ListeningAddresses(int port, const std::string& pid = "self") {
  constexpr char kListening[] = "0A";
  std::vector<std::string> addresses;
  for (const char* table : {"tcp", "tcp6"}) {
    std::istringstream lines(ReadFile("/proc/" + pid + "/net/" + table));
    std::string line;
    std::getline(lines, line);  // The column names.
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const size_t colon = local.find(':');
      if (state == kListening && std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
        addresses.push_back(local.substr(0, colon));
      }
    }
  }
  return addresses;
}

// Another program's socket, listening at a loopback address on a port of the system's choice.
class Listener {
 public:
  explicit Listener(int family) : socket_(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 v6 = {};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    const bool is_v4 = family == AF_INET;
    auto* const address =
        is_v4 ? reinterpret_cast<sockaddr*>(&v4) : reinterpret_cast<sockaddr*>(&v6);
    socklen_t size = is_v4 ? sizeof(v4) : sizeof(v6);
    // At ::1 alone, leaving 127.0.0.1 free.
    const int v6_only = 1;
    EXPECT_TRUE(socket_ &&
                (is_v4 || setsockopt(socket_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only,
                                     sizeof(v6_only)) == 0) &&
                bind(socket_.get(), address, size) == 0 && listen(socket_.get(), 1) == 0 &&
                getsockname(socket_.get(), address, &size) == 0);
    port_ = ntohs(is_v4 ? v4.sin_port : v6.sin6_port);
  }

  int port() const { return port_; }

 private:
  chisel::UniqueFd socket_;
  int port_ = 0;
};

struct Namespaces {
  std::string hosts;
  bool own_network = false;
  bool ipv6 = true;
};

class Addresses : public ProgramTest {
 protected:
  Addresses() { setenv("XDG_DATA_HOME", dir_.path().c_str(), /*overwrite=*/1); }

  // The program in a mount namespace of its own, in which `hosts` stands over /etc/hosts; with
  // `own_network`, in a network of its own too, with only its loopback interface up, and that
  // without IPv6 unless `ipv6`. Each launch has a console of its own.
  example::Launch LaunchIn(const Namespaces& namespaces) {
    // Run by the shell that unshare starts, with the hosts file as $0 and the program and its
    // arguments behind it.
    std::string setup;
    if (!namespaces.ipv6) setup += "echo 1 > /proc/sys/net/ipv6/conf/lo/disable_ipv6 && ";
    if (namespaces.own_network) setup += "ip link set lo up && ";
    setup += "mount --bind \"$0\" /etc/hosts && exec \"$@\"";
    // The paths of the temporary folder and of the program need no more quoting than this.
    const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
    const std::string wrapper = support::WriteFile(
        dir_ / "in_namespaces", "#!/bin/sh\nexec unshare --mount --propagation private " +
                                    std::string(namespaces.own_network ? "--net " : "") +
                                    "-- sh -c " + quoted(setup) + " " +
                                    quoted(support::WriteFile(dir_ / "hosts", namespaces.hosts)) +
                                    " " + quoted(support::ServiceLaunch().program) + " \"$@\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    example::Launch launch = support::ServiceLaunch();
    launch.program = wrapper;
    launch.console = dir_ / ("console" + std::to_string(++launches_));
    return launch;
  }

  // Whether the service has started, once it has either started or ended.
  static bool Started(example::ServiceProcess& service, const example::Launch& launch) {
    const auto said = [&] {
      return ReadFile(launch.console).find("server start.") != std::string::npos;
    };
    EXPECT_TRUE(support::WaitFor([&] { return said() || service.ExitStatus().has_value(); }));
    return said() && !service.ExitStatus().has_value();
  }

  // A request answered and a heartbeat echoed, through a client in the network of the service.
  std::vector<std::string> AskInNetworkOf(example::ServiceProcess& service) {
    return AskIndependentClient(
        service.port(), {{{}, output_}},
        {"nsenter", "--net=/proc/" + std::to_string(service.pid()) + "/ns/net", "--"});
  }

 private:
  int launches_ = 0;
};

const std::vector<std::string> kAnswered = {"-100 failed to parse video file\t1\t1"};

// The service lets whoever reaches it read and write files, so no other host may reach it.
TEST_F(Addresses, ListensOnThisMachineOnly) {
  support::RunningService service;
  EXPECT_THAT(ListeningAddresses(service.process().port()),
              testing::UnorderedElementsAre(kIPv4Loopback, kIPv6Loopback));
  EXPECT_TRUE(service.client().Heartbeat());
}

// Each in a network of its own, where no address but the loopback ones exists, so that a service
// that listened where the hosts file points would reach no network.
TEST_F(Addresses, WhatTheHostsFileCallsLocalhostChangesNothing) {
  const struct {
    const char* name;
    const char* hosts;
  } cases[] = {
      {"localhost is this machine's address on the network", "192.0.2.2 localhost\n"},
      {"localhost is ::1 alone", "::1 localhost\n"},
      {"no localhost", "127.0.0.1 telvanor-host\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const example::Launch launch = LaunchIn({.hosts = c.hosts, .own_network = true});
    example::ServiceProcess service(launch);
    if (!Started(service, launch)) {
      ADD_FAILURE() << ReadFile(launch.console);
      continue;
    }
    EXPECT_THAT(ListeningAddresses(service.port(), std::to_string(service.pid())),
                testing::UnorderedElementsAre(kIPv4Loopback, kIPv6Loopback));
    EXPECT_EQ(AskInNetworkOf(service), kAnswered);
  }
}

TEST_F(Addresses, WithoutIPv6ItListensAt127001Alone) {
  const example::Launch launch =
      LaunchIn({.hosts = kBothLocalhosts, .own_network = true, .ipv6 = false});
  example::ServiceProcess service(launch);
  ASSERT_TRUE(Started(service, launch)) << ReadFile(launch.console);
  EXPECT_THAT(ListeningAddresses(service.port(), std::to_string(service.pid())),
              testing::ElementsAre(kIPv4Loopback));
  EXPECT_EQ(AskInNetworkOf(service), kAnswered);
  EXPECT_THAT(ReadFile(launch.console),
              HasSubstr("not listening on [::1]:" + std::to_string(service.port())));
}

// A client of the address that the other program holds would reach that program, so the service
// does not start, and says why.
TEST_F(Addresses, AnAddressThatAnotherProgramHoldsIsNotShared) {
  const struct {
    int family;
    const char* host;
  } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "[::1]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const Listener other(c.family);
    const std::string port = std::to_string(other.port());
    // A parent that never existed: a service that started ends after one watchdog period.
    const auto result =
        support::RunCommand({LaunchIn({.hosts = kBothLocalhosts}).program, port, "none", "0"});
    EXPECT_EQ(result.status, 4);
    EXPECT_THAT(result.err, HasSubstr("cannot listen on " + std::string(c.host) + ":" + port +
                                      ": Address already in use"));
    EXPECT_THAT(result.out, testing::Not(HasSubstr("server start.")));
  }
}

}  // namespace
}  // namespace service
