/*
 * Checks that a sample offers its stage frame in place of its own frame while one is set, and goes
 * back to its own once that is cleared.
 */
#include "media/playlist/sample/media_sample.h"

#include <gtest/gtest.h>

#include <thread>

#include "media/ffmpeg/frame_util.h"

namespace tvq {
namespace {

TEST(MediaSampleTest, StageFrameStandsInForTheFrameOnceSet) {
  const FramePtr frame = NewAVFrame();
  MediaSample sample(frame);
  EXPECT_EQ(sample.GetStageFrame(), nullptr);
  EXPECT_EQ(sample.GetStageFrameOrFrame(), frame);

  const FramePtr stage = NewAVFrame();
  // Sets the frame from another thread; the join orders that write before the reads below.
  std::thread decoder([&] { sample.SetStageFrame(stage); });
  decoder.join();
  EXPECT_EQ(sample.GetStageFrame(), stage);
  EXPECT_EQ(sample.GetStageFrameOrFrame(), stage);
  EXPECT_EQ(sample.GetFrame(), frame);
  sample.SetStageFrame(nullptr);
  EXPECT_EQ(sample.GetStageFrameOrFrame(), frame);
}

}  // namespace
}  // namespace tvq
