// Scaling and merging.

#include <gmock/gmock.h>

#include "service/filter/frame_merge_filter.h"
#include "service/filter/frame_scaler_filter.h"
#include "service/filter/frame_scaler_npp.h"
#include "service/stages.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace service {
namespace {

using Row = std::vector<uint16_t>;
// Odd on purpose of the chroma planes: with 4:2:0 they have 4 rows, not 3, so rounding down would
// lose one.
constexpr int kHeight = 7;

// FFmpeg gives null for a format it does not know, and the helpers below use the result unchecked,
// so the frame must have a valid format.
const AVPixFmtDescriptor* LayoutOf(const AVFrame& frame) {
  return av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
}

// The samples of one component in a row. Chroma is rounded up: 11 luma columns give 6 in 4:2:0.
// Interleaved formats count the same way, since U and V are separate components here.
int Columns(const AVFrame& frame, int component) {
  return AV_CEIL_RSHIFT(frame.width, component > 0 ? LayoutOf(frame)->log2_chroma_w : 0);
}

int Rows(const AVFrame& frame, int component) {
  return AV_CEIL_RSHIFT(frame.height, component > 0 ? LayoutOf(frame)->log2_chroma_h : 0);
}

// Reads the samples of one component as plain numbers. FFmpeg takes the step, offset and shift
// from the descriptor, so planar, interleaved and 10-bit layouts can be compared by the same code.
Row ReadRow(const AVFrame& frame, int component, int y) {
  Row row(Columns(frame, component));
  av_read_image_line(row.data(), const_cast<const uint8_t**>(frame.data), frame.linesize,
                     LayoutOf(frame), 0, y, component, static_cast<int>(row.size()), 0);
  return row;
}

// Each sample tells its place, counted from `base`.
tvq::FramePtr Picture(int width, int format, int base, int height = kHeight) {
  tvq::FramePtr frame = tvq::NewAVFrame(width, height, format, 32);
  std::fill_n(frame->buf[0]->data, frame->buf[0]->size, 0);
  for (int component = 0; component < 3; ++component) {
    for (int y = 0; y < Rows(*frame, component); ++y) {
      Row row(Columns(*frame, component));
      // For base 120, component 2, row 3 and column 5 the sample is 120 + 60 + 9 + 5 = 194. The
      // remainder keeps it within 8 bits, so one pattern fits all the formats used here.
      for (size_t x = 0; x < row.size(); ++x) row[x] = (base + 30 * component + 3 * y + x) % 256;
      av_write_image_line(row.data(), frame->data, frame->linesize, LayoutOf(*frame), 0, y,
                          component, static_cast<int>(row.size()));
    }
  }
  // The time equals the base, so a test can tell from the output which input it came from.
  frame->pts = base;
  return frame;
}

// The group has one slot for each entry. An empty pointer is set like any other, which gives a
// group with an empty slot.
FrameGroupPtr GroupOf(const std::vector<tvq::FramePtr>& frames) {
  auto group = std::make_shared<FrameGroup>(frames.size());
  for (size_t slot = 0; slot < frames.size(); ++slot) group->Set(slot, frames[slot]);
  return group;
}

// The number of lenses is given by the number of source files, whose names stay empty. The width
// is odd, so halving it for two lenses has to round: 33 becomes 16 for each.
TransCodeParams Params(size_t source_count, bool use_cuda = false) {
  return {.sourceFiles = std::vector<std::string>(source_count),
          .outputPath = "",
          .width = 33,
          .height = 12,
          .useCuda = use_cuda};
}

TEST(Merger, PlacesEverySampleOfEveryFormat) {
  FrameMerger merger;
  for (const int format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12,
                           AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV444P}) {
    // An even and an odd width: in the subsampled formats the right half of the chroma starts on a
    // whole sample for 10 but not for 11.
    for (const int width : {10, 11}) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", width " << width);
      const auto left = Picture(width, format, 1), right = Picture(width, format, 120);
      const tvq::FramePtr merged = merger.Merge(left, right);
      // The bases 1 and 120 are also the times, so this shows that the left picture's time is
      // kept.
      ASSERT_TRUE(merged && merged->width == 2 * width && merged->pts == left->pts);
      for (int component = 0; component < 3; ++component) {
        for (int y = 0; y < Rows(*merged, component); ++y) {
          const Row right_row = ReadRow(*right, component, y);
          Row expected = ReadRow(*left, component, y);
          // Two pictures 11 wide have 6 chroma columns each in 4:2:0, but the merged 22 have only
          // 11. The right keeps all 6 and the left gives up its last, so 11 - 6 = 5 remain. At
          // width 10 it is 5 and 5, and nothing is dropped.
          expected.resize(Columns(*merged, component) - right_row.size());
          expected.insert(expected.end(), right_row.begin(), right_row.end());
          ASSERT_EQ(ReadRow(*merged, component, y), expected);
        }
      }
    }
  }
}

TEST(Merger, RefusesAPictureWithoutPixels) {
  FrameMerger merger;
  const auto picture = Picture(10, AV_PIX_FMT_NV12, 1);
  // This frame has a size and a format that match the good picture, but no buffers, so a check of
  // the geometry alone would let it through.
  tvq::FramePtr unfilled = tvq::NewAVFrame();
  unfilled->width = 10;
  unfilled->height = kHeight;
  unfilled->format = AV_PIX_FMT_NV12;
  tvq::FramePtr no_chroma = tvq::CloneAVFrame(picture);
  // Only the clone's pointer is cleared. `picture` keeps its chroma and still serves as the good
  // side below.
  no_chroma->data[1] = nullptr;
  for (const tvq::FramePtr& damaged : {unfilled, no_chroma}) {
    EXPECT_FALSE(merger.Merge(picture, damaged));
    EXPECT_FALSE(merger.Merge(damaged, picture));
  }
  // The refusals must leave the merger usable, and the same picture may stand on both sides.
  EXPECT_TRUE(merger.Merge(picture, picture));
}

TEST(MergeFilter, PassesOneLensOnAndRefusesWhatItCannotJoin) {
  const auto frame = Picture(10, AV_PIX_FMT_YUV420P, 0);
  const struct {
    const char* name;
    std::vector<tvq::FramePtr> frames;
    bool use_cuda = false;
    // A row without an error expects the value that a new stream starts with, which means that
    // nothing was recorded.
    int error = kUnspecifiedError;
  } cases[] = {
      {"one lens", {frame}},
      {"three lenses", {frame, frame, frame}, false, AVERROR(EINVAL)},
      {"an empty slot", {frame, nullptr}, false, AVERROR(EINVAL)},
      {"two formats", {frame, Picture(10, AV_PIX_FMT_NV12, 0)}, false, AVERROR(EINVAL)},
      {"two heights", {frame, Picture(10, AV_PIX_FMT_YUV420P, 0, 4)}, false, AVERROR(EINVAL)},
      {"on the GPU", {frame, frame}, true, AVERROR(ENOSYS)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TransCodeParams params = Params(c.frames.size(), c.use_cuda);
    FrameMergeFilter filter(params);
    const auto next = Record(filter);
    TestStream stream(VideoStream());
    FrameGroupPtr group = GroupOf(c.frames);
    const bool single = c.frames.size() == 1;
    // The refusal may come from Init or from Filter; the test does not tell which.
    EXPECT_EQ(filter.Init(stream) && filter.Filter(stream, group), single);
    // This compares pointers: a single lens gets its very frame passed on, not a copy.
    EXPECT_EQ(next->elements(), single ? c.frames : std::vector<tvq::FramePtr>());
    EXPECT_EQ(stream.errorCode, c.error);
  }
}

// Before Init no merger has been chosen, and two lenses are not passed on as one.
TEST(MergeFilter, MergesNothingBeforeInit) {
  const auto frame = Picture(10, AV_PIX_FMT_YUV420P, 0);
  // One lens needs no merger and passes even without Init. Two and three are refused, as is a
  // missing group for any number of lenses.
  for (const size_t lenses : {1, 2, 3}) {
    SCOPED_TRACE(lenses);
    const TransCodeParams params = Params(lenses);
    FrameMergeFilter filter(params);
    const auto next = Record(filter);
    TestStream stream(VideoStream());
    FrameGroupPtr group = GroupOf(std::vector<tvq::FramePtr>(lenses, frame));
    EXPECT_EQ(filter.Filter(stream, group), lenses == 1);
    EXPECT_EQ(stream.errorCode, lenses == 1 ? kUnspecifiedError : AVERROR(EINVAL));
    EXPECT_EQ(next->elements().size(), lenses == 1 ? 1u : 0u);
    FrameGroupPtr none;
    EXPECT_FALSE(filter.Filter(stream, none));
  }
}

TEST(ScalerFilter, BringsAnyGeometryToTheFirstFramesFormatOrFails) {
  const TransCodeParams params = Params(2);
  FrameScalerFilter filter(params);
  const auto next = Record(filter);
  TestStream stream(VideoStream());
  const auto large = Picture(64, AV_PIX_FMT_NV12, 0, 64);
  const auto small = Picture(20, AV_PIX_FMT_YUV420P10LE, 0, 10);
  // The second group swaps the pictures, so both slots change their size and their format between
  // calls. The output must still be NV12, the format of the very first frame, though the second
  // group begins with a 10-bit picture.
  for (FrameGroupPtr group : {GroupOf({large, small}), GroupOf({small, large})}) {
    ASSERT_TRUE(filter.Filter(stream, group));
    for (const int slot : {0, 1}) {
      const tvq::FramePtr scaled = next->elements().back()->Get(slot);
      // Each lens gets half of the output width, 33 / 2 = 16, and the full height of 12.
      EXPECT_EQ(std::tuple(scaled->width, scaled->height, scaled->format),
                std::tuple(16, 12, AV_PIX_FMT_NV12));
    }
  }
  // The second frame has no picture to scale. The count below stays at 2, so the sound first slot
  // is not passed on by itself.
  FrameGroupPtr broken = GroupOf({large, FrameAt(0)});
  EXPECT_FALSE(filter.Filter(stream, broken));
  EXPECT_EQ(next->elements().size(), 2);
  EXPECT_EQ(stream.errorCode, AVERROR(EINVAL));

  // A new record, so that the code left by the broken group cannot pass for this one's.
  TestStream other(VideoStream());
  auto incomplete = std::make_shared<FrameGroup>(2);
  // Slot 1 is left unset, which must be refused just like a frame without a picture.
  incomplete->Set(0, large);
  EXPECT_FALSE(filter.Filter(other, incomplete));
  EXPECT_EQ(other.errorCode, AVERROR(EINVAL));

  // The scalers are set up for the lenses of the first group.
  for (FrameGroupPtr group : {GroupOf({large}), GroupOf({large, small, large}), FrameGroupPtr()}) {
    TestStream record(VideoStream());
    EXPECT_FALSE(filter.Filter(record, group));
    EXPECT_EQ(record.errorCode, AVERROR(EINVAL));
  }
  EXPECT_EQ(next->elements().size(), 2);
}

// Groups scaled at the same time come out in their order, the same as from one lane, and all
// before the notice that followed them. A failure shows in a later call.
TEST(ScalerFilter, LanesKeepTheOrderOfGroupsAndNotices) {
  const TransCodeParams params = Params(2);
  // The single lane is the reference: both filters get the same groups, and their outputs are
  // compared one by one.
  FrameScalerFilter one_lane(params), lanes(params, /*thread_count=*/1, /*lane_count=*/3);
  const auto expected = Record(one_lane), next = Record(lanes);
  TestStream stream(VideoStream());
  std::vector<int64_t> times;
  // Seven groups do not divide evenly among three lanes, so the last ones have to be drained while
  // some lanes have no work.
  for (int base = 0; base < 7; ++base) {
    FrameGroupPtr group = GroupOf({Picture(64, AV_PIX_FMT_YUV420P, base, 64),
                                   Picture(48, AV_PIX_FMT_YUV420P, 100 + base, 32)});
    ASSERT_TRUE(one_lane.Filter(stream, group) && lanes.Filter(stream, group));
    times.push_back(base);
  }
  // The lanes still hold some groups here. The notice has to bring those out before it is passed
  // on itself.
  EXPECT_LT(next->elements().size(), times.size());
  ASSERT_TRUE(lanes.Notify(stream, {MediaEvent::kEndOfInput}));
  EXPECT_EQ(next->calls(), "data event0");
  ASSERT_EQ(next->elements().size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    for (const int slot : {0, 1}) {
      const tvq::FramePtr scaled = next->elements()[i]->Get(slot);
      const tvq::FramePtr reference = expected->elements()[i]->Get(slot);
      // The pictures of a group were made 100 apart: group 3 has the times 3 and 103. A mix-up of
      // groups or of slots would show here.
      EXPECT_EQ(scaled->pts, times[i] + 100 * slot);
      for (int y = 0; y < scaled->height; ++y) {
        ASSERT_EQ(ReadRow(*scaled, 0, y), ReadRow(*reference, 0, y)) << i << " " << slot;
      }
    }
  }

  FrameGroupPtr broken = GroupOf({Picture(64, AV_PIX_FMT_YUV420P, 0, 64), FrameAt(0)});
  // The format is fixed by now, so the group is merely handed to a lane and the call succeeds. The
  // failure comes out at Close, which still closes the next stage but passes no further group on.
  EXPECT_TRUE(lanes.Filter(stream, broken));
  EXPECT_FALSE(lanes.Close(stream));
  EXPECT_EQ(next->calls(), "data event0 close");
}

// A plain bicubic conversion.
tvq::FramePtr BicubicScaled(const AVFrame& in, int width, int height, int format) {
  const tvq::UniqueHandle<SwsContext, sws_freeContext> context(
      sws_getContext(in.width, in.height, static_cast<AVPixelFormat>(in.format), width, height,
                     static_cast<AVPixelFormat>(format), SWS_BICUBIC, nullptr, nullptr, nullptr));
  tvq::FramePtr out = tvq::NewAVFrame(width, height, format, 32);
  // The picture is given as a single slice, so the number of rows written must be the full output
  // height.
  EXPECT_EQ(sws_scale(context.get(), in.data, in.linesize, 0, in.height, out->data, out->linesize),
            height);
  return out;
}

// Each recorded group holds its input's two pictures as the plain bicubic conversion makes them,
// 16 × 12 in `format`, sample for sample.
void ExpectBicubicGroups(const Recorder<FrameGroupPtr>& next,
                         const std::vector<FrameGroupPtr>& groups, int format) {
  // Checked first because the loop below indexes both lists by the same number. On a failure only
  // this helper is left, not the calling test.
  ASSERT_EQ(next.elements().size(), groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    for (const int slot : {0, 1}) {
      const tvq::FramePtr scaled = next.elements()[i]->Get(slot);
      ASSERT_EQ(std::tuple(scaled->width, scaled->height, scaled->format),
                std::tuple(16, 12, format))
          << "group " << i;
      // The reference is made from the inputs after the filter has run, so the filter must have
      // left the groups and their pictures unchanged.
      const tvq::FramePtr expected = BicubicScaled(*groups[i]->Get(slot), 16, 12, format);
      for (int component = 0; component < 3; ++component) {
        for (int y = 0; y < Rows(*scaled, component); ++y) {
          ASSERT_EQ(ReadRow(*scaled, component, y), ReadRow(*expected, component, y))
              << "group " << i << ", slot " << slot << ", component " << component;
        }
      }
    }
  }
}

// The job's first group fixes the pixel format for every lane, though the decoders change theirs
// within the first groups.
TEST(ScalerFilter, TheFirstGroupFixesTheFormatOfEveryLane) {
  const TransCodeParams params = Params(2);
  for (const int lane_count : {1, 3}) {
    SCOPED_TRACE(testing::Message() << lane_count << " lanes");
    FrameScalerFilter filter(params, /*thread_count=*/1, lane_count);
    const auto next = Record(filter);
    TestStream stream(VideoStream());
    std::vector<FrameGroupPtr> groups;
    for (int base = 0; base < 7; ++base) {
      // Only group 0 is 4:2:0. With three lanes some of them see a 4:2:2 picture first, and they
      // must still give out 4:2:0.
      const int format = base == 0 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
      groups.push_back(
          GroupOf({Picture(64, format, base, 64), Picture(48, format, 90 + base, 32)}));
      ASSERT_TRUE(filter.Filter(stream, groups.back()));
    }
    ASSERT_TRUE(filter.Notify(stream, {MediaEvent::kEndOfInput}));
    ExpectBicubicGroups(*next, groups, AV_PIX_FMT_YUV420P);
  }
}

// A group for which no scaler can be set up fixes nothing: the next takes its own first frame's
// format, whether it comes before or after a group that succeeded in another lane.
TEST(ScalerFilter, AGroupThatCannotBeSetUpLeavesTheFormatOpen) {
  const TransCodeParams params = Params(2);
  for (const int lane_count : {1, 3}) {
    SCOPED_TRACE(testing::Message() << lane_count << " lanes");
    FrameScalerFilter filter(params, /*thread_count=*/1, lane_count);
    const auto next = Record(filter);
    TestStream stream(VideoStream());
    const auto picture = [](int format, int base) {
      return GroupOf({Picture(64, format, base, 64), Picture(48, format, 90 + base, 32)});
    };
    // The first frame has no format, and it is the first frame that decides. The good picture in
    // the second slot must not take its place.
    FrameGroupPtr unknown = GroupOf({FrameAt(0), Picture(48, AV_PIX_FMT_YUV420P, 0, 32)});
    // The call itself fails even with three lanes: as long as no format is fixed, a group is set
    // up before the call returns.
    EXPECT_FALSE(filter.Filter(stream, unknown));
    EXPECT_EQ(stream.errorCode, AVERROR(EINVAL));
    // Cleared so that the check at the end sees only what the later groups record.
    stream.errorCode = 0;
    std::vector<FrameGroupPtr> groups;
    for (int base = 1; base < 6; ++base) {
      // The first good group is 4:2:2 and the others are 4:2:0, so the output shows which one
      // fixed the format.
      groups.push_back(picture(base == 1 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P, base));
      ASSERT_TRUE(filter.Filter(stream, groups.back())) << base;
    }
    ASSERT_TRUE(filter.Notify(stream, {MediaEvent::kEndOfInput}));
    ExpectBicubicGroups(*next, groups, AV_PIX_FMT_YUV422P);
    EXPECT_EQ(stream.errorCode, 0);
  }
}

// The GPU engine, with the answers of its graph given: one for the source, then the sink's in turn.
// A frame that the sink gives is as wide as the answer.
class ScriptedGpuEngine : public FrameScalerNPP {
 public:
  ScriptedGpuEngine(int source, std::vector<int> sink)
      : FrameScalerNPP(16, 12, AV_PIX_FMT_CUDA, SWS_BICUBIC), source_(source), sink_(sink) {}

  size_t sink_reads() const { return next_; }

 protected:
  int AddToSource(AVFrame* /*frame*/) override { return source_; }
  int ReadSink(AVFrame* frame) override {
    // `at` throws once the answers have run out, so an engine that reads too often fails the test.
    const int answer = sink_.at(next_++);
    // Any answer from 0 up counts as a success. Using it as the width marks the frame, so the test
    // can tell which read it came from.
    if (answer >= 0) frame->width = answer;
    return answer;
  }

 private:
  int source_;
  std::vector<int> sink_;
  size_t next_ = 0;
};

TEST(GpuEngine, ReadsTheSinkUntilItHasNoMore) {
  // The last frame read is the one that comes out: after 5 and 7 it is 7. A request for more and
  // the end both finish the reading with success. Any other error drops a frame already read, and
  // a refused input means that the sink is not read at all.
  const struct {
    const char* graph;
    int source;
    std::vector<int> sink;
    int result;
    int width;  // Of the frame that comes out; -1 for none.
  } cases[] = {
      {"one frame, then a request for more", 0, {5, AVERROR(EAGAIN)}, 0, 5},
      {"two frames and the end", 0, {5, 7, AVERROR_EOF}, 0, 7},
      {"no frame yet", 0, {AVERROR(EAGAIN)}, 0, 0},
      {"a failure after a frame", 0, {5, AVERROR(ENOMEM)}, AVERROR(ENOMEM), -1},
      {"a refused input", AVERROR(EINVAL), {}, AVERROR(EINVAL), -1},
  };
  // The base gives the input a time of 33, which the output must take over even when the sink had
  // no frame yet.
  const tvq::FramePtr in = Picture(64, AV_PIX_FMT_NV12, 33, 64);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graph);
    // Init is not called: the two overrides answer in place of the graph, so no GPU is needed.
    ScriptedGpuEngine engine(c.source, c.sink);
    // The output starts as a frame, so that a failed call is seen to empty it.
    tvq::FramePtr out = FrameAt(0);
    EXPECT_EQ(engine.Scale(in, out), c.result);
    // Every scripted answer must be used: stopping after the first frame would leave one over.
    EXPECT_EQ(engine.sink_reads(), c.sink.size());
    ASSERT_EQ(out != nullptr, c.width >= 0);
    if (out) {
      EXPECT_EQ(std::pair(out->width, out->pts), std::pair(c.width, in->pts));
    }
  }
}

// Without a graph, which a host picture or none cannot give it, the engine scales nothing.
TEST(GpuEngine, ScalesNothingUntilItsGraphIsBuilt) {
  FrameScalerNPP engine(16, 12, AV_PIX_FMT_NV12, SWS_BICUBIC);
  const tvq::FramePtr host = Picture(64, AV_PIX_FMT_NV12, 0, 64);
  // The host picture has the right format but no device frames to build the graph from. Init fails
  // for both, and Scale must then refuse rather than use a missing graph.
  for (const tvq::FramePtr& frame : {tvq::FramePtr(), host}) {
    EXPECT_FALSE(engine.Init(frame));
    tvq::FramePtr out = FrameAt(0);
    EXPECT_EQ(engine.Scale(host, out), AVERROR(EINVAL));
    EXPECT_FALSE(out);
  }
}

TEST(ScalerFilter, TheGpuEngineRefusesHostFrames) {
  const TransCodeParams params = Params(1, /*use_cuda=*/true);
  FrameScalerFilter filter(params);
  const auto next = Record(filter);
  TestStream stream(VideoStream());
  FrameGroupPtr group = GroupOf({Picture(64, AV_PIX_FMT_NV12, 0, 64)});
  // A refused first call gives false, so the second is made as well. It must fail too: a set-up
  // that failed may not count as done.
  EXPECT_FALSE(filter.Filter(stream, group) || filter.Filter(stream, group));
  EXPECT_EQ(next->calls(), "");
}

}  // namespace
}  // namespace service
