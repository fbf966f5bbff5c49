#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/recording.h"
#include "support/running_service.h"
#include "support/trailer.h"

namespace service {

namespace wire = example::wire;
using support::ReadFile;
using support::Replies;

// How a stream of replies ended: "100", "cancelled", or the error's code and text. Expects it to
// be well formed: changing progress from 1 to 99, and then at most one final reply.
inline std::string Ending(const Replies& replies) {
  std::string ending;
  int progress = 0;
  for (const example::Reply& reply : replies) {
    EXPECT_EQ(ending, "") << "followed by " << reply.ShortDebugString();
    if (reply.errorcode() != 0) {
      EXPECT_EQ(reply.progress(), 0);
      ending = std::to_string(reply.errorcode()) + " " + reply.errorinfo();
      continue;
    }
    EXPECT_NE(std::exchange(progress, reply.progress()), reply.progress());
    EXPECT_TRUE(progress >= 1 && progress <= 100 && reply.errorinfo().empty());
    if (progress == 100) ending = "100";
  }
  return ending.empty() ? "cancelled" : ending;
}

inline std::string CameraTrailer(const std::string& camera = "Telvanor Mott", int capture_mode = 0,
                                 size_t thumbnail_size = 1000) {
  using support::TrailerRecord;
  const auto metadata = support::WireMessage().Bytes(2, camera).Message(
      26, support::WireMessage().Varint(1, capture_mode));
  return support::ChainedTrailer(
      {{TrailerRecord::kThumbnail, TrailerRecord::kBinary, support::RandomBytes(thumbnail_size)},
       {TrailerRecord::kMetadata, TrailerRecord::kProtobuf, metadata.str()}});
}

// A request as the independent client in client.py sends it.
struct PlainRequest {
  std::vector<std::string> sources;
  std::string output;
  int mode = wire::k480P;
  int footage = wire::kNormal;
};

// For each request, in order, what that client saw: how the replies ended, how many there were, and
// the count that a heartbeat sent right after them came back with (1 for the first, and so on),
// separated by tabs. `runner`, when given, is the command that runs the client, such as one that
// puts it in another network.
inline std::vector<std::string> AskIndependentClient(int port,
                                                     const std::vector<PlainRequest>& requests,
                                                     std::vector<std::string> runner = {}) {
  // The paths of these tests need no escaping.
  const auto quoted = [](const std::string& text) { return '"' + text + '"'; };
  std::string input;
  for (const PlainRequest& request : requests) {
    std::string sources;
    for (const std::string& source : request.sources) {
      sources += (sources.empty() ? "" : ", ") + quoted(source);
    }
    input += "{\"sources\": [" + sources + "], \"output\": " + quoted(request.output) +
             ", \"mode\": " + std::to_string(request.mode) +
             ", \"footage\": " + std::to_string(request.footage) + "}\n";
  }
  runner.insert(runner.end(), {support::kPython, PYTHON_CLIENT, std::to_string(port)});
  return support::Split(support::CommandOutput(runner, input), '\n');
}

class ProgramTest : public testing::Test {
 protected:
  std::string Make(const std::string& name, const support::Recording& recording = {},
                   const std::string& trailer = "") {
    return support::AppendFile(support::MakeRecording(dir_ / name, recording), trailer);
  }

  // Most of an hour of video in a small file, for a job that is still running when the test needs
  // it to be.
  std::string MakeEndless(const std::string& name) {
    const std::string piece =
        Make("piece.mp4", {.width = 16, .height = 64, .frames = 300, .scene = "color"});
    support::RunFfmpeg("-stream_loop 300 -i " + piece + " -c copy " + dir_ / name);
    return dir_ / name;
  }

  example::Request RequestFor(const std::vector<std::string>& sources,
                              wire::ProxyMode mode = wire::k480P) const {
    return example::NewRequest(sources, output_, mode, wire::kPano);
  }

  support::TempDir dir_;
  const std::string output_ = dir_ / "proxy.mp4";
};

}  // namespace service
