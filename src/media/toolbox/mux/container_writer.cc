/*
 * Guards FFmpeg's muxing calls with a stage that only moves forward: the header leads from blank
 * to writing, or straight to ended when it fails, and the trailer leads to ended. Each public call
 * checks the stage before it runs the virtual call that does the work.
 */
#include "media/toolbox/mux/container_writer.h"

#include <utility>

#include "base/log.h"

namespace tvq {

int ContainerWriter::RefuseUnlessWriting() const {
  if (stage_ == Stage::kWriting) return 0;
  LOG(E) << (stage_ == Stage::kBlank ? "the header has not been written"
                                     : "the container has been ended");
  return AVERROR(EINVAL);
}

int ContainerWriter::WriteHeader(Dictionary options) {
  if (stage_ != Stage::kBlank) {
    LOG(E) << "the header has been written once";
    return AVERROR(EINVAL);
  }
  // FFmpeg cannot take a header again after one that failed.
  const int ret = DoWriteHeader(std::move(options));
  // Positive results are success codes in FFmpeg, so only a negative one ends the writer.
  stage_ = ret < 0 ? Stage::kEnded : Stage::kWriting;
  return ret;
}

int ContainerWriter::Write(AVPacket& packet) {
  if (const int ret = RefuseUnlessWriting()) return ret;
  return DoWrite(packet);
}

int ContainerWriter::WriteInterleaved(AVPacket& packet) {
  if (const int ret = RefuseUnlessWriting()) return ret;
  return DoWriteInterleaved(packet);
}

int ContainerWriter::EndFragment() {
  if (const int ret = RefuseUnlessWriting()) return ret;
  return DoEndFragment();
}

int ContainerWriter::WriteTrailer() {
  if (const int ret = RefuseUnlessWriting()) return ret;
  // Set before the call, so that a trailer that fails cannot be tried again.
  stage_ = Stage::kEnded;
  return DoWriteTrailer();
}

}  // namespace tvq
