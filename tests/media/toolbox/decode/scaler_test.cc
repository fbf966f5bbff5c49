#include "media/toolbox/decode/scaler.h"

#include <algorithm>
#include <cstring>

#include "media/ffmpeg/frame_util.h"
#include "media/toolbox/reading.h"
#include "support/log_capture.h"

namespace tvq {
namespace {

struct Picture {
  int width;
  int height;
  AVPixelFormat format;
};

FramePtr Noise(const Picture& picture) {
  FramePtr frame = NewAVFrame(picture.width, picture.height, picture.format, 32);
  std::string bytes = support::RandomBytes(frame->buf[0]->size);
  if (picture.format == AV_PIX_FMT_YUV420P10LE) {
    for (size_t high = 1; high < bytes.size(); high += 2) bytes[high] &= 3;
  }
  std::ranges::copy(bytes, frame->buf[0]->data);
  return frame;
}

std::string ScaleDirectly(const FramePtr& in, const Picture& to) {
  const UniqueHandle<SwsContext, sws_freeContext> context(
      sws_getContext(in->width, in->height, static_cast<AVPixelFormat>(in->format), to.width,
                     to.height, to.format, SWS_BICUBIC, nullptr, nullptr, nullptr));
  const FramePtr out = NewAVFrame(to.width, to.height, to.format, 32);
  sws_scale(context.get(), in->data, in->linesize, 0, in->height, out->data, out->linesize);
  return PixelsOf(out);
}

TEST(Scaler, EqualsLibswscaleWithAnyThreadCountAndChangingSources) {
  const Picture sources[] = {
      {480, 480, AV_PIX_FMT_YUV420P},     {480, 480, AV_PIX_FMT_YUV420P},
      {640, 362, AV_PIX_FMT_YUVJ420P},    {64, 48, AV_PIX_FMT_NV12},
      {480, 480, AV_PIX_FMT_YUV420P10LE},
  };
  const Picture targets[] = {
      {160, 160, AV_PIX_FMT_YUV420P},     {189, 91, AV_PIX_FMT_YUV420P},
      {160, 90, AV_PIX_FMT_YUVJ420P},     {126, 90, AV_PIX_FMT_NV12},
      {160, 160, AV_PIX_FMT_YUV420P10LE}, {10, 90, AV_PIX_FMT_RGB24},
  };
  for (const Picture& to : targets) {
    for (const int threads : {1, 4}) {
      Scaler scaler(to.width, to.height, to.format, SWS_BICUBIC, threads);
      for (const Picture& from : sources) {
        SCOPED_TRACE(testing::Message() << from.format << " to " << to.format << " at " << to.width
                                        << ", threads " << threads);
        const FramePtr in = Noise(from);
        in->pts = 77;
        FramePtr out;
        ASSERT_TRUE(scaler.SureInitContext(in));
        ASSERT_EQ(scaler.ScaleFrame(in, out), to.height);
        EXPECT_EQ(out->pts, 77);
        EXPECT_TRUE(PixelsOf(out) == ScaleDirectly(in, to));
      }
    }
  }
}

TEST(Scaler, ReusesOnlyThePicturesThatWereReleased) {
  Scaler scaler(32, 32, AV_PIX_FMT_YUV420P, SWS_BICUBIC, 2);
  const FramePtr in = Noise({64, 64, AV_PIX_FMT_YUV420P});
  FramePtr first;
  FramePtr second;
  ASSERT_GT(scaler.ScaleFrame(in, first), 0);
  ASSERT_GT(scaler.ScaleFrame(in, second), 0);
  const uint8_t* memory = first->data[0];
  EXPECT_NE(second->data[0], memory);
  first.reset();
  ASSERT_GT(scaler.ScaleFrame(in, first), 0);
  EXPECT_EQ(first->data[0], memory);
}

TEST(Scaler, ColorAttrChoosesRangeAndMatrixAndOutlastsAChangeOfSource) {
  // The red of Y = 100, Cb = 128, Cr = 178.
  const struct {
    AVColorRange range;
    AVColorSpace space;
    double red;
  } cases[] = {
      {AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, 100 + 1.5748 * 50},
      {AVCOL_RANGE_JPEG, AVCOL_SPC_BT2020_NCL, 100 + 1.402 * 50},
      {AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_BT709, 255 * (84 / 219.0 + 1.5748 * 50 / 224)},
  };
  for (const auto& c : cases) {
    Scaler scaler(16, 16, AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND, 2);
    EXPECT_FALSE(scaler.SetColorAttr(c.range, c.space));
    ASSERT_TRUE(scaler.SureInitContext(Noise({32, 32, AV_PIX_FMT_YUV444P})));
    ASSERT_TRUE(scaler.SetColorAttr(c.range, c.space));
    for (const int size : {32, 64}) {
      const FramePtr in = NewAVFrame(size, size, AV_PIX_FMT_YUV444P, 32);
      const int values[] = {100, 128, 178};
      for (int i = 0; i < 3; ++i) std::memset(in->data[i], values[i], in->linesize[i] * size);
      FramePtr out;
      ASSERT_GT(scaler.ScaleFrame(in, out), 0);
      EXPECT_NEAR(out->data[0][0], c.red, 1.5);
    }
  }
}

// With threads, libswscale would leak what it made for them on a format it cannot convert.
TEST(Scaler, FailureEmptiesTheOutputAndLeavesTheScalerUsable) {
  const FramePtr good = Noise({64, 64, AV_PIX_FMT_YUV420P});
  const FramePtr hardware = CloneAVFrame(good);
  hardware->format = AV_PIX_FMT_CUDA;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    Scaler scaler(32, 32, AV_PIX_FMT_YUV420P, SWS_BICUBIC, threads);
    EXPECT_FALSE(scaler.SureInitContext(hardware));
    EXPECT_FALSE(Scaler(0, 32, AV_PIX_FMT_YUV420P, SWS_BICUBIC, threads).SureInitContext(good));
    EXPECT_FALSE(Scaler(32, 32, AV_PIX_FMT_CUDA, SWS_BICUBIC, threads).SureInitContext(good));

    const support::LogCapture log;
    for (const FramePtr& bad : {hardware, NewAVFrame(), FramePtr()}) {
      FramePtr out;
      ASSERT_EQ(scaler.ScaleFrame(good, out), 32);
      EXPECT_LT(scaler.ScaleFrame(bad, out), 0);
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_TRUE(log.Contains("scale err:"));
  }
}

}  // namespace
}  // namespace tvq
