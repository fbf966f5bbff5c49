/*
 * Checks the copying of video planes into plain memory and the transfer of decoded Direct3D 11
 * frames, either to a mapped view or to a texture of their own. Paint fills the source with a
 * pattern that depends on position and ShowsPattern looks for it in the result, so a wrong row,
 * pitch, plane or slice shows up. D3DFramesTest puts a device that watches its lock behind
 * hand-made FFmpeg hardware contexts, and its destructor checks after each test that lock,
 * mappings and references were given back.
 */
#include "media/toolbox/hwaccel/frame_transfer.h"

#include <gmock/gmock.h>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "media/ffmpeg/frame_util.h"
#include "media/toolbox/hwaccel/d3d_frames.h"
#include "media/toolbox/hwaccel/hwaccel_context.h"
#include "platform/direct3d/host_device.h"
#include "support/log_capture.h"

namespace tvq {
namespace {

namespace d3d = platform::d3d;

// Wraps at 256. For x 3, y 2 and seed 4 it is 3 + 14 + 124 = 141; one row down it is 148, and with
// seed 5 it is 172.
uint8_t Pattern(int x, int y, int seed) { return static_cast<uint8_t>(x + 7 * y + 31 * seed); }

void Paint(uint8_t* data, int pitch, int rows, int seed) {
  for (int i = 0; i < rows * pitch; ++i) data[i] = Pattern(i % pitch, i / pitch, seed);
}

// Reads only the first `row_bytes` of each row, so the pitch may differ from the one that was
// painted.
bool ShowsPattern(const uint8_t* data, int pitch, int row_bytes, int rows, int seed) {
  for (int i = 0; i < rows * row_bytes; ++i) {
    const int x = i % row_bytes, y = i / row_bytes;
    if (data[y * pitch + x] != Pattern(x, y, seed)) return false;
  }
  return true;
}

TEST(CopyVideoPlane, CopiesExactlyTheRowsOfThePlane) {
  const struct {
    AVPixelFormat format;
    int plane, line_size, row_bytes, rows;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, 0, 0, 50, 21},
      {AV_PIX_FMT_YUV420P, 1, 0, 25, 11},
      {AV_PIX_FMT_YUV422P, 2, 40, 25, 21},
      {AV_PIX_FMT_P010LE, 1, -1, 100, 11},
  };
  for (const auto& c : cases) {
    const FramePtr frame = NewAVFrame(50, 21, c.format, 32);
    Paint(frame->data[c.plane], frame->linesize[c.plane], c.rows, 0);
    // A line size of 0 or -1 asks for tightly packed rows, 40 for rows 40 bytes apart. Chroma
    // sizes round up: 21 rows become 11. P010 has 25 chroma pairs of 4 bytes, which makes 100 a
    // row.
    const int pitch = std::max(c.line_size, c.row_bytes);
    std::vector<uint8_t> out(pitch * (c.rows + 1), 0xEE);
    ASSERT_TRUE(CopyVideoPlane(frame.get(), out.data(), c.plane, c.line_size));
    EXPECT_TRUE(ShowsPattern(out.data(), pitch, c.row_bytes, c.rows, 0));
    // Nothing may be written after the last visible byte. With a pitch of 40 the guard starts at
    // 40 × 20 + 25 = 825 of 880 bytes, so it covers the last row's padding as well as the spare
    // row.
    EXPECT_THAT(std::span(out).subspan(pitch * (c.rows - 1) + c.row_bytes), testing::Each(0xEE));
  }
}

TEST(CopyVideoPlane, RefusesWhatItCannotRead) {
  const support::LogCapture log;
  uint8_t out[1024];
  // The frame does have this fourth plane, the alpha, and it is refused all the same.
  EXPECT_FALSE(CopyVideoPlane(NewAVFrame(8, 8, AV_PIX_FMT_YUVA420P, 1).get(), out, 3, 0));
  const FramePtr frame = NewAVFrame(8, 8, AV_PIX_FMT_NV12, 1);
  EXPECT_FALSE(CopyVideoPlane(frame.get(), out, 2, 0));
  EXPECT_FALSE(CopyVideoPlane(frame.get(), out, -1, 0));
  EXPECT_FALSE(CopyVideoPlane(nullptr, out, 0, 0));
  EXPECT_FALSE(CopyVideoPlane(frame.get(), nullptr, 0, 0));
  EXPECT_EQ(HwaccelContext(nullptr).ref(), nullptr);
  EXPECT_EQ(CopyCUDAFrameToHost(frame), nullptr);

  // Just the label changes; the buffers are still those of an NV12 frame, so the refusal has to
  // come from the format alone.
  frame->format = AV_PIX_FMT_CUDA;
  EXPECT_FALSE(CopyVideoPlane(frame.get(), out, 0, 0));
  frame->format = AV_PIX_FMT_QSV;
  EXPECT_FALSE(CopyVideoPlane(frame.get(), out, 0, 0));
  EXPECT_TRUE(log.Contains("copy frame plane is not support, format: qsv"));
  frame->format = AV_PIX_FMT_DXVA2_VLD;
  EXPECT_EQ(MapD3DFrame(frame), nullptr);
  EXPECT_EQ(CopyCUDAFrameToHost(nullptr), nullptr);
  EXPECT_TRUE(log.Contains("Error transferring d3d frame to system memory, "));
}

// Insists on being locked, and can be made to fail.
class WatchedDevice final : public d3d::HostDevice {
 public:
  std::unique_ptr<d3d::Texture2D> CreateTexture2D(const d3d::TextureDesc& desc) override {
    EXPECT_TRUE(locked);
    return can_create ? HostDevice::CreateTexture2D(desc) : nullptr;
  }
  d3d::Result Map(d3d::Texture2D& texture, d3d::MappedSlice& mapped) override {
    EXPECT_TRUE(locked);
    // Adds 1 only when mapping is allowed, so that a refused Map needs no Unmap to bring the count
    // back to 0.
    mappings += can_map;
    return can_map ? HostDevice::Map(texture, mapped) : d3d::kFailed;
  }
  void Unmap(d3d::Texture2D& texture) override {
    EXPECT_TRUE(locked);
    --mappings;
    HostDevice::Unmap(texture);
  }

  bool locked = false;
  bool can_create = true;
  bool can_map = true;
  int mappings = 0;
};

class D3DFramesTest : public testing::Test {
 protected:
  D3DFramesTest() { hardware.hwctx = &access; }
  ~D3DFramesTest() override {
    // Frames local to the test body are gone by now. The one reference left is the fixture's own.
    EXPECT_FALSE(device.locked);
    EXPECT_EQ(device.mappings, 0);
    EXPECT_EQ(av_buffer_get_ref_count(frames_context.get()), 1);
  }

  // A 50 × 20 picture in the last slice of a padded pool; the seeds of its planes are 4 and 5.
  FramePtr DecodedFrame(AVPixelFormat format) {
    auto& frames = *reinterpret_cast<AVHWFramesContext*>(frames_context->data);
    frames.sw_format = format;
    frames.device_ctx = &hardware;
    const auto texture_format = format == AV_PIX_FMT_NV12 ? d3d::Format::kNv12 : d3d::Format::kP010;
    // Naming the base class passes by the lock check and `can_create`, so a pool can be built even
    // while the device is set to fail. The assignment frees the former pool.
    pool = device.HostDevice::CreateTexture2D({128, 32, 3, texture_format});
    for (int slice = 0; slice < 3; ++slice) {
      const auto [data, pitch] = d3d::HostDevice::SliceOf(*pool, slice);
      Paint(data, pitch, 32, 2 * slice);
      // Chroma starts after all 32 rows of the padded texture, not after the picture's 20. Slice 2
      // gets the seeds 2 × 2 = 4 and 5.
      Paint(data + 32 * pitch, pitch, 16, 2 * slice + 1);
    }
    const FramePtr frame = NewAVFrame();
    frame->format = AV_PIX_FMT_D3D11;
    frame->width = 50;
    frame->height = 20;
    frame->pts = 1234;
    frame->flags = AV_FRAME_FLAG_CORRUPT;
    frame->data[0] = reinterpret_cast<uint8_t*>(pool.get());
    // In a D3D11 frame data[1] is not an address but the index of the slice.
    frame->data[1] = reinterpret_cast<uint8_t*>(2);
    frame->hw_frames_ctx = av_buffer_ref(frames_context.get());
    return frame;
  }

  WatchedDevice device;
  D3D11DeviceContext access{
      .device = &device,
      .lock = [](void* locked) { EXPECT_FALSE(std::exchange(*static_cast<bool*>(locked), true)); },
      .unlock = [](void* locked) { *static_cast<bool*>(locked) = false; },
      .lock_ctx = &device.locked};
  AVHWDeviceContext hardware = {};
  BufferRef frames_context{av_buffer_allocz(sizeof(AVHWFramesContext))};
  std::unique_ptr<d3d::Texture2D> pool;
};

TEST_F(D3DFramesTest, ViewsAndCopiesOutliveTheDecodersPool) {
  for (const AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE}) {
    const FramePtr direct = MapD3DFrame(DecodedFrame(format));
    // Building this second source frame frees the first pool while `direct` is still mapped, so
    // `direct` must not depend on that pool.
    const FramePtr copy = CopyD3DFrameToDevice(DecodedFrame(format));
    pool.reset();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->data[1], nullptr);
    EXPECT_EQ(copy->flags, 0x10000 | AV_FRAME_FLAG_CORRUPT);

    for (const FramePtr& view : {direct, MapD3DFrame(CloneAVFrame(copy))}) {
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->format, format);
      EXPECT_EQ(view->pts, 1234);
      EXPECT_EQ(view->flags, 0x10000 | AV_FRAME_FLAG_CORRUPT);
      const int row_bytes = format == AV_PIX_FMT_NV12 ? 50 : 100;
      EXPECT_TRUE(ShowsPattern(view->data[0], view->linesize[0], row_bytes, 20, 4));
      EXPECT_TRUE(ShowsPattern(view->data[1], view->linesize[1], row_bytes, 10, 5));
      // `direct` and the view of the copy both live in the loop's list, hence two mappings on each
      // pass.
      EXPECT_EQ(device.mappings, 2);
    }
  }
}

TEST_F(D3DFramesTest, FailuresLeaveNothingBehind) {
  const support::LogCapture log;
  // Creating textures still works at this point, so the failure comes from mapping the staging
  // texture.
  device.can_map = false;
  EXPECT_EQ(MapD3DFrame(DecodedFrame(AV_PIX_FMT_NV12)), nullptr);
  device.can_create = false;
  for (const auto transfer : {MapD3DFrame, CopyD3DFrameToDevice}) {
    EXPECT_EQ(transfer(nullptr), nullptr);
    EXPECT_EQ(transfer(DecodedFrame(AV_PIX_FMT_P016LE)), nullptr);
    EXPECT_EQ(transfer(DecodedFrame(AV_PIX_FMT_NV12)), nullptr);
  }
  EXPECT_EQ(MapDxvaFrame(nullptr), nullptr);
  device.can_create = device.can_map = true;
  const FramePtr without_texture = DecodedFrame(AV_PIX_FMT_NV12);
  without_texture->data[0] = nullptr;
  for (const auto transfer : {MapD3DFrame, CopyD3DFrameToDevice}) {
    EXPECT_EQ(transfer(without_texture), nullptr);
    // The pool has slices 0 to 2. Cut down to 32 bits, 1 << 40 would be 0, a valid slice, so the
    // index has to be checked at its full width.
    for (const intptr_t slice : {intptr_t{3}, intptr_t{-1}, intptr_t{1} << 40}) {
      SCOPED_TRACE(slice);
      const FramePtr frame = DecodedFrame(AV_PIX_FMT_NV12);
      frame->data[1] = reinterpret_cast<uint8_t*>(slice);
      EXPECT_EQ(transfer(frame), nullptr);
    }
  }
  EXPECT_TRUE(log.Contains("d3d11 frame names slice 3 of a pool of 3"));
  // The log covers the whole test, so a match shows that the failure was reported at some point,
  // not by which call.
  for (const char* message : {"map d3d staging frame failed", "frame is nullptr or non hardware",
                              "frame sw format not supported: 170", "d3d11 create texture failed",
                              "create d3d11 texture failed"}) {
    EXPECT_TRUE(log.Contains(message)) << message;
  }
}

}  // namespace
}  // namespace tvq
