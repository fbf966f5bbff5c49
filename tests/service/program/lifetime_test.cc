// How the program starts and ends, and how its jobs are stopped.

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>

#include "service/program/program_test.h"
#include "support/process.h"
#include "support/wait.h"

namespace service {
namespace {

using support::WaitFor;
using testing::HasSubstr;

constexpr int kWatchdogPeriodS = 3;

// Stands for the editor. Once killed it stays unreaped for as long as this object lives.
class Parent {
 public:
  Parent() {
    std::string words[] = {"sleep", "300"};
    char* const argv[] = {words[0].data(), words[1].data(), nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv, environ), 0);
  }
  ~Parent() {
    Kill();
    waitpid(pid_, nullptr, 0);
  }

  void Kill() const { kill(pid_, SIGKILL); }

  example::Launch Launch(const std::string& name = "sleep") const {
    example::Launch launch = support::ServiceLaunch();
    launch.parent_name = name;
    launch.parent_pid = pid_;
    return launch;
  }

 private:
  pid_t pid_ = 0;
};

class Lifetime : public ProgramTest {
 protected:
  Lifetime() { setenv("XDG_DATA_HOME", dir_.path().c_str(), /*overwrite=*/1); }

  // Returns once the job is writing its file.
  std::future<Replies> Begin(support::RunningService& service, const std::string& source,
                             const std::string& output) {
    std::filesystem::remove(output);
    auto call = std::async(std::launch::async, [=, &service] {
      return service.Run(example::NewRequest({source}, output, wire::k720P, wire::kNormal));
    });
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(output); }));
    return call;
  }

  static int AwaitExit(example::ServiceProcess& process) {
    EXPECT_TRUE(WaitFor([&] { return process.ExitStatus().has_value(); }));
    return process.ExitStatus().value_or(-1);
  }
};

TEST_F(Lifetime, WrongArgumentsAreLoggedInTheFileOfTheDay) {
  EXPECT_EQ(support::RunCommand({support::ServiceLaunch().program, "50000"}).status, 255);
  const std::filesystem::path log =
      *std::filesystem::directory_iterator(dir_ / "Telvanor/Telvanor Studio/log");
  EXPECT_THAT(log.filename(),
              testing::MatchesRegex("[0-9]{4}_[01][0-9]_[0-3][0-9]_low_quality.log"));
  EXPECT_THAT(ReadFile(log), HasSubstr("please input low quality proxy server port number"));
}

TEST_F(Lifetime, APortThatCannotBeHadIsAFailure) {
  support::RunningService first;
  for (const std::string& port :
       {std::to_string(first.process().port()), std::string("x"), std::string("0"),
        std::to_string(example::FindFreePort() + 65536), std::string("-1"), std::string("80x")}) {
    SCOPED_TRACE(port);
    const auto result = support::RunCommand({support::ServiceLaunch().program, port, "none", "0"});
    EXPECT_EQ(result.status, 4);
    EXPECT_THAT(result.out, testing::Not(HasSubstr("server start.")));
  }
  EXPECT_TRUE(first.client().Heartbeat());
}

TEST_F(Lifetime, AParentOfAnotherNameCountsAsGone) {
  const Parent parent;
  example::ServiceProcess service(parent.Launch("Sleep"));
  EXPECT_EQ(AwaitExit(service), 0);
}

TEST_F(Lifetime, TheParentsDeathEndsEveryJobAndTheService) {
  const std::string source = MakeEndless("a.mp4");
  const Parent parent;
  support::RunningService service(parent.Launch());
  auto replaced = Begin(service, source, output_), current = Begin(service, source, output_ + "2");
  parent.Kill();
  // The sources are endless, so only the watchdog ends the jobs: after one period of it, and the
  // time to stop them and the server, which a busy machine stretches.
  EXPECT_TRUE(WaitFor([&] { return service.process().ExitStatus().has_value(); },
                      std::chrono::seconds(kWatchdogPeriodS * 10)));
  EXPECT_EQ(Ending(replaced.get()), "cancelled");
  EXPECT_EQ(Ending(current.get()), "cancelled");
  EXPECT_EQ(AwaitExit(service.process()), 0);
  EXPECT_THAT(service.ConsoleText(),
              testing::ContainsRegex("Cancel Task Begin.*Cancel Task end.*Shutdown Server"));
}

// A call that the service has begun and can never finish: its request is never sent.
class HeldCall {
 public:
  explicit HeldCall(int port)
      : channel_(grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                     grpc::InsecureChannelCredentials())),
        stub_(channel_) {
    call_ = stub_.PrepareCall(
        &context_, "/service.LowQualityProxy.LowQualityProxyService/SendRequestStreamReply",
        &queue_);
    call_->StartCall(this);
    void* tag = nullptr;
    bool ok = false;
    EXPECT_TRUE(queue_.Next(&tag, &ok) && ok);
    // Answered on the same connection, so the service has seen the call's headers before it.
    grpc::ClientContext context;
    example::wire::HeartBeat beat, echo;
    beat.set_count(1);
    EXPECT_TRUE(example::wire::LowQualityProxyService::NewStub(channel_)
                    ->SendHeartBeatPackage(&context, beat, &echo)
                    .ok());
  }
  ~HeldCall() {
    context_.TryCancel();
    call_.reset();
    queue_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) {
    }
  }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  grpc::GenericStub stub_;
  grpc::ClientContext context_;
  grpc::CompletionQueue queue_;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
};

// Callers cannot keep the service alive once its parent has gone: it is gone within one period of
// its watchdog and a second, whether their channels are idle or hold a call open.
TEST_F(Lifetime, TheParentsDeathEndsTheServiceWhateverItsCallersHold) {
  const Parent parent;
  support::RunningService service(parent.Launch());  // Its channel stays idle after a heartbeat.
  const HeldCall held(service.process().port());
  parent.Kill();
  // A busy machine, or a sanitizer's checks at the exit, add some time to the bound.
  constexpr std::chrono::seconds kBound(kWatchdogPeriodS + 1 + 2);
  EXPECT_TRUE(WaitFor([&] { return service.process().ExitStatus().has_value(); }, kBound));
  EXPECT_EQ(AwaitExit(service.process()), 0);
}

TEST_F(Lifetime, CancelStopsTheJobAndLeavesNothingBehindButItsFile) {
  const std::string source = MakeEndless("a.mp4");
  support::RunningService service;
  const auto run_and_cancel = [&] {
    auto call = Begin(service, source, output_);
    EXPECT_TRUE(service.client().Heartbeat());
    EXPECT_TRUE(service.client().Cancel().ok());
    const std::string partial = ReadFile(output_);
    EXPECT_EQ(Ending(call.get()), "cancelled");
    EXPECT_TRUE(ReadFile(output_) == partial && partial.find("moov") != std::string::npos);
  };
  run_and_cancel();
  const int64_t threads = service.Status("Threads");
  const int descriptors = service.OpenDescriptors();
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) run_and_cancel();
  // gRPC's own threads come and go.
  EXPECT_TRUE(WaitFor([&] { return service.Status("Threads") < threads + kRounds / 2; }));
  EXPECT_TRUE(WaitFor([&] { return service.OpenDescriptors() <= descriptors; }));
}

TEST_F(Lifetime, AFileThatIsBeingWrittenIsNotGivenToASecondJob) {
  const std::string source = MakeEndless("a.mp4");
  support::RunningService service;
  const auto first = Begin(service, source, output_);
  EXPECT_EQ(Ending(service.Run(RequestFor({source}))), "-99 failed to create pipe line");
  kill(service.process().pid(), SIGTERM);  // Cancel reaches only the latest request.
}

// A refused request is the latest as much as one that runs: the Cancel after it does not reach the
// job that still runs.
TEST_F(Lifetime, ACancelAfterARefusedRequestLeavesTheRunningJob) {
  // A detailed picture, so that the file grows by a buffer many times a second.
  const std::string piece = Make("piece.mp4", {.frames = 300});
  const std::string source = dir_ / "a.mp4";
  support::RunFfmpeg("-stream_loop 20 -i " + piece + " -c copy " + source);
  support::RunningService service;
  const auto running = Begin(service, source, output_);
  const struct {
    const char* refusal;
    example::Request request;
  } cases[] = {
      {"-100 failed to parse video file", RequestFor({dir_ / "missing.mp4"})},
      {"-99 failed to create pipe line", RequestFor({source})},  // The running job's output.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    EXPECT_EQ(Ending(service.Run(c.request)), c.refusal);
    // Once answered, a cancelled job writes nothing more.
    ASSERT_TRUE(service.client().Cancel().ok());
    const auto size = std::filesystem::file_size(output_);
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::file_size(output_) > size; }));
  }
  kill(service.process().pid(), SIGTERM);
}

}  // namespace
}  // namespace service
