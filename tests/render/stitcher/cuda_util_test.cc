/*
 * Checks how the CUDA entry points are loaded into tables and how contexts are pushed and popped
 * around work, with fake driver and runtime libraries in place of a GPU. The first tests call the
 * two loaders directly and pass each its own library name. Tests that need the process-wide tables
 * run in an EXPECT_EXIT child, which calls SetLibraryNames before it uses CudaUtil for anything
 * else and reports through its exit code. FakeCounter and FakeFail reach into the loaded fake
 * driver to read its call counts or to make an entry point fail. The closing tests feed hand-made
 * frames to the stitcher and the fusion and compare pushes with pops.
 */
#include "render/stitcher/cuda_util.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "hand_made_cuda_frame.h"
#include "media/ffmpeg/frame_util.h"
#include "media/playlist/sample/media_sample.h"
#include "media/toolbox/hwaccel/device_info_manager.h"
#include "render/model/frame_texture_data.h"
#include "render/stitcher/stitch_fusion_impl.h"
#include "render/stitcher/stitcher_impl.h"
#include "support/cuda.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace qelrender {
namespace {

// Paths of the stand-in libraries, from the build.
const std::string kFullDriver = FAKE_CUDA_FULL;
// A driver load from this library finds cuInit but fails at cuCtxGetDevice, which exercises a load
// that stops part-way.
const std::string kDriverWithoutQueries = FAKE_CUDA_PARTIAL;
const std::string kEmptyLibrary = FAKE_CUDA_EMPTY;

// Must equal kRefusedContext in the fake driver, whose push answers 201 for it and accepts other
// values. The fake driver compares and stores these handles without dereferencing them, so they
// need not point at memory.
CUcontext RefusedContext() { return reinterpret_cast<CUcontext>(0xBAD); }
CUcontext GoodContext() { return reinterpret_cast<CUcontext>(0x600D); }

// Returns -1 when the fake driver is not in the process or lacks the name. A comparison with 0
// therefore also proves that the library is loaded.
int FakeCounter(const char* name) {
  // RTLD_NOLOAD gives a handle to a library already in the process and loads nothing, so the
  // counters read here are the ones the code under test has moved.
  void* library = dlopen(kFullDriver.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return -1;
  auto* counter = reinterpret_cast<int (*)()>(dlsym(library, name));
  const int value = counter == nullptr ? -1 : counter();
  // A successful dlopen adds a reference even with RTLD_NOLOAD, so it is given back once the
  // counter has been read.
  dlclose(library);
  return value;
}

// A case expects either 0, a table and silence, or -1, no table and one line naming what was
// missing. The text is compared whole, so a loader that went on past the first missing name and
// printed a second line would fail.
TEST(CudaUtilTest, LoadersReportTheFirstMissingName) {
  const struct {
    const char* what;
    std::string library;
    bool runtime;
    const char* missing;  // null: loads
  } cases[] = {
      {"full driver", kFullDriver, false, nullptr},
      {"full runtime", kFullDriver, true, nullptr},
      {"driver without context queries", kDriverWithoutQueries, false, "cuCtxGetDevice"},
      {"library without names", kEmptyLibrary, false, "cuInit"},
      {"runtime without names", kEmptyLibrary, true, "cudaGraphicsUnregisterResource"},
      {"no library", "libtelvanor-no-such-driver.so", false, "libtelvanor-no-such-driver.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture covers the free as well as the load, so a message printed while freeing also
    // breaks the comparison below.
    testing::internal::CaptureStderr();
    int result;
    bool loaded;
    if (c.runtime) {
      CudaRuntimeFunctions* table = nullptr;
      result = LoadCudaRuntimeFunctions(&table, c.library.c_str());
      loaded = table != nullptr;
      if (loaded) {
        EXPECT_NE(table->cudaMemGetInfo, nullptr);
        EXPECT_NE(table->library, nullptr);
      }
      // Runs after failed loads too, when the table is null, so freeing nothing has to be
      // harmless. `loaded` is taken beforehand because this call clears the pointer.
      FreeCudaRuntimeFunctions(&table);
      EXPECT_EQ(table, nullptr);
    } else {
      CudaDriverFunctions* table = nullptr;
      result = LoadCudaDriverFunctions(&table, c.library.c_str());
      loaded = table != nullptr;
      if (loaded) {
        // Reads the struct as an array of pointers, which holds as long as its first 19 members
        // are each one pointer. Extending the table calls for a look at this bound.
        void* const* slots = reinterpret_cast<void* const*>(table);
        for (int i = 0; i < 19; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
      }
      FreeCudaDriverFunctions(&table);
      EXPECT_EQ(table, nullptr);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.missing == nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(loaded);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_FALSE(loaded);
      // For the absent library, `missing` is the library's own name instead of a symbol; both
      // kinds share one message format.
      EXPECT_EQ(err, std::string("Cannot load ") + c.missing + "\n");
    }
  }
}

// The second load gets a pointer that already holds a complete table and then fails. The caller
// must end up with null, not with the earlier table.
TEST(CudaUtilTest, LoadingAgainReplacesTheTable) {
  CudaDriverFunctions* table = nullptr;
  ASSERT_EQ(LoadCudaDriverFunctions(&table, kFullDriver.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadCudaDriverFunctions(&table, kDriverWithoutQueries.c_str()), -1);
  // Ends the capture and drops the text, as the wording is checked in
  // LoadersReportTheFirstMissingName.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(table, nullptr);
}

// The library named here would load, so -1 comes from the null address alone. Freeing through a
// null address must simply return.
TEST(CudaUtilTest, ANullTableLoadsNothing) {
  EXPECT_EQ(LoadCudaDriverFunctions(nullptr, kFullDriver.c_str()), -1);
  EXPECT_EQ(LoadCudaRuntimeFunctions(nullptr, kFullDriver.c_str()), -1);
  FreeCudaDriverFunctions(nullptr);
  FreeCudaRuntimeFunctions(nullptr);
}

TEST(CudaUtilTest, DefaultsNameThePlatformLibraries) {
  EXPECT_STREQ(kCudaDriverLibrary, "libcuda.so.1");
  EXPECT_STREQ(kCudaRuntimeLibrary, "libcudart.so");
}

// The process-wide tables load once, so each case runs in a child of its own.
TEST(CudaUtilDeathTest, WithoutADriverNothingIsPushedOrPopped) {
  // Only the driver's name is bad. The runtime table still loads, yet IsLoaded is false because it
  // needs both. PopContext runs with nothing pushed and no driver table, so it has to return
  // quietly. The last argument is a regular expression matched against the child's standard error,
  // hence the escaped dots.
  EXPECT_EXIT(
      {
        support::LogCapture log;
        CudaUtil::SetLibraryNames("libtelvanor-no-such-driver.so.1", kFullDriver);
        const bool pushed = CudaUtil::PushContext(GoodContext());
        CudaUtil::PopContext();
        const bool scoped = CudaContextScope(GoodContext()).pushed();
        const bool ok =
            !pushed && !scoped && !CudaUtil::IsLoaded() &&
            CudaUtil::GetCurrentContext() == nullptr && CudaUtil::CreateCudaContext() == nullptr &&
            CudaUtil::DriverFunctions() == nullptr && CudaUtil::RuntimeFunctions() != nullptr;
        // The missing library is told on standard error only, not in the program's log.
        std::exit(ok && log.text().empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "Cannot load libtelvanor-no-such-driver\\.so\\.1");
}

// Two refused pushes leave the pop count at 0, then the accepted scope brings it to 1 and empties
// the stack. Those counts are read before CreateCudaContext, which moves them: the fake
// cuCtxCreate_v2 pushes the new context, and a pop is the one fake call that takes it off again.
TEST(CudaUtilDeathTest, PushAnswersWhatTheDriverSaid) {
  EXPECT_EXIT(
      {
        CudaUtil::SetLibraryNames(kFullDriver, kFullDriver);
        bool ok = CudaUtil::IsLoaded();
        ok = ok && !CudaUtil::PushContext(RefusedContext());
        {
          CudaContextScope refused(RefusedContext());
          ok = ok && !refused.pushed();
        }
        ok = ok && FakeCounter("FakeCudaPopCalls") == 0;
        {
          CudaContextScope scope(GoodContext());
          ok = ok && scope.pushed() && CudaUtil::GetCurrentContext() == GoodContext();
        }
        ok = ok && FakeCounter("FakeCudaPopCalls") == 1 && FakeCounter("FakeCudaStackDepth") == 0;
        // A new context comes back without staying current.
        CUcontext created = CudaUtil::CreateCudaContext();
        ok = ok && created != nullptr && CudaUtil::GetCurrentContext() == nullptr;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The init count adds up within the child, so the order of steps matters. It is 0 after the
// refusing probe, then 0 or 1 by the machine's own adapters, and finally 1 on either kind of
// machine. A skipped call must therefore not use up the one initialisation.
TEST(CudaUtilDeathTest, DriverIsInitialisedOnceAndOnlyWithAnNvidiaAdapter) {
  EXPECT_EXIT(
      {
        CudaUtil::SetLibraryNames(kFullDriver, kFullDriver);
        CudaUtil::SetNvidiaProbe([] { return false; });
        bool ok = false;
        {
          support::LogCapture log;
          CudaUtil::SureInitCuda();
          ok = log.Contains("current has no nvidia graphic cards, skip cuda init") &&
               FakeCounter("FakeCudaInitCalls") == 0;
        }
        // An empty probe gives the question back to the machine's adapter list.
        const bool nvidia = tvq::DeviceInfoManager::GetInstance().HasNvidiaGpu();
        CudaUtil::SetNvidiaProbe(nullptr);
        CudaUtil::SureInitCuda();
        ok = ok && FakeCounter("FakeCudaInitCalls") == (nvidia ? 1 : 0);
        CudaUtil::SetNvidiaProbe([] { return true; });
        CudaUtil::SureInitCuda();
        CudaUtil::SureInitCuda();
        ok = ok && FakeCounter("FakeCudaInitCalls") == 1;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Works on a fake driver that is already in the process. The driver keeps the `name` pointer and
// not a copy of the text, so pass string literals.
void FakeFail(const char* name, int code) {
  void* library = dlopen(kFullDriver.c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto* fail = reinterpret_cast<void (*)(const char*, int)>(dlsym(library, "FakeCudaFail"));
  fail(name, code);
  dlclose(library);
}

// Driver errors are logged with their codes in hexadecimal, and nothing is retried.
TEST(CudaUtilDeathTest, DriverErrorsAreLoggedWithTheirCodes) {
  // The failures add up: cuCtxCreate_v2 is still set to fail when cuDeviceGet joins it, so the
  // second message shows that the device lookup comes before the creation. SureInitCuda then gets
  // through cuInit and reports the device error.
  EXPECT_EXIT(
      {
        CudaUtil::SetLibraryNames(kFullDriver, kFullDriver);
        CudaUtil::SetNvidiaProbe([] { return true; });
        support::LogCapture log;
        FakeFail("cuCtxCreate_v2", 0x2bd);
        bool ok = CudaUtil::CreateCudaContext() == nullptr &&
                  log.Contains("create cuda context met error: 0x2bd");
        FakeFail("cuDeviceGet", 0x65);
        ok = ok && CudaUtil::CreateCudaContext() == nullptr &&
             log.Contains("can't create cuda context, as device get met error: 0x65");
        CudaUtil::SureInitCuda();
        ok = ok && log.Contains("cuDeviceGet error: 0x65") && !log.Contains("cuInit error");
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // Needs a fresh child, since the first one has already initialised the driver. Two calls with a
  // failing cuInit must leave the count at 1, so a failed attempt is remembered like a successful
  // one.
  EXPECT_EXIT(
      {
        CudaUtil::SetLibraryNames(kFullDriver, kFullDriver);
        CudaUtil::SetNvidiaProbe([] { return true; });
        support::LogCapture log;
        FakeFail("cuInit", 0x64);
        CudaUtil::SureInitCuda();
        CudaUtil::SureInitCuda();
        std::exit(log.Contains("cuInit error: 0x64") && FakeCounter("FakeCudaInitCalls") == 1 ? 0
                                                                                              : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The counterpart of the missing driver: IsLoaded is false, yet pushing works, so IsLoaded does
// not tell whether a push can succeed. A stack depth of 0 shows that PopContext reached the
// driver.
TEST(CudaUtilDeathTest, ARuntimeWithoutNamesLeavesTheDriverWorking) {
  EXPECT_EXIT(
      {
        CudaUtil::SetLibraryNames(kFullDriver, kEmptyLibrary);
        const bool ok = !CudaUtil::IsLoaded() && CudaUtil::DriverFunctions() != nullptr &&
                        CudaUtil::PushContext(GoodContext());
        CudaUtil::PopContext();
        std::exit(ok && FakeCounter("FakeCudaStackDepth") == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "Cannot load cudaGraphicsUnregisterResource");
}

TEST(CudaUtilTest, FrameContextComesFromTheHardwareFramesContext) {
  tvq::FramePtr software = tvq::NewAVFrame(16, 16, AV_PIX_FMT_YUV420P, 1);
  EXPECT_EQ(CudaUtil::GetFrameCudaContext(software.get()), nullptr);
  EXPECT_EQ(CudaUtil::GetFrameCudaContext(nullptr), nullptr);

  tvq::FramePtr cuda = fixtures::HandMadeCudaFrame(16, 16, AV_PIX_FMT_NV12, GoodContext());
  EXPECT_EQ(CudaUtil::GetFrameCudaContext(cuda.get()), GoodContext());
  // Nothing but the pixel format changes here, so the format alone must be enough to give null,
  // whatever else the frame still carries.
  cuda->format = AV_PIX_FMT_NV12;
  EXPECT_EQ(CudaUtil::GetFrameCudaContext(cuda.get()), nullptr);
}

// A frame of one CUDA picture whose device context names `context`; the pixels are never read.
std::shared_ptr<FrameTextureData> CudaFrameIn(CUcontext context) {
  const tvq::FramePtr cuda = fixtures::HandMadeCudaFrame(128, 64, AV_PIX_FMT_NV12, context);
  TextureData entry;
  entry.sample = std::make_shared<tvq::MediaSample>(cuda);
  return std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
}

// Process and InitFromFrame push once each, and the fake driver counts refused pushes too. The
// refused pair gives 2 pushes and 0 pops; the good pair raises the totals to 4 and 2. A stray pop
// on the empty stack would still raise the pop count, although the depth would stay 0.
TEST(CudaUtilDeathTest, StitcherPopsOnlyTheContextsItPushed) {
  EXPECT_EXIT(
      {
        CudaUtil::SetLibraryNames(kFullDriver, kFullDriver);
        StitcherImpl impl(support::kPairOffsetV1, 64, 32, 0.1, 0);
        StitchResult result;
        bool ok = CudaUtil::IsLoaded();
        impl.Process(CudaFrameIn(RefusedContext()), tvq::ClipTime(0, 0.0), &result);
        impl.InitFromFrame(CudaFrameIn(RefusedContext()));
        ok = ok && FakeCounter("FakeCudaPushCalls") == 2 && FakeCounter("FakeCudaPopCalls") == 0;
        impl.Process(CudaFrameIn(GoodContext()), tvq::ClipTime(0, 40.0), &result);
        impl.InitFromFrame(CudaFrameIn(GoodContext()));
        ok = ok && FakeCounter("FakeCudaPushCalls") == 4 && FakeCounter("FakeCudaPopCalls") == 2 &&
             FakeCounter("FakeCudaStackDepth") == 0;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The refused frame gives 1 push and no pop, the accepted one brings the totals to 2 and 1. The
// log capture spans both calls, and its buffer message shows that work went on to the step that
// fails.
TEST(CudaUtilDeathTest, FusionPopsOnlyTheContextsItPushed) {
  EXPECT_EXIT(
      {
        CudaUtil::SetLibraryNames(kFullDriver, kFullDriver);
        support::UseCudaDevice();
        StitchFusion fusion(1);
        fusion.impl().SetProbes({[] { return true; }, [](hqc::DeviceType) { return true; }});
        const cv::Mat map(32, 64, CV_32FC2, cv::Scalar(0.25, 0.5));
        FusionInfo out;
        support::LogCapture log;
        // The frames have no planes, so each fails after the push; the pops are what counts.
        fusion.Process(CudaFrameIn(RefusedContext()), map, map, out);
        bool ok = CudaUtil::IsLoaded() && FakeCounter("FakeCudaPushCalls") == 1 &&
                  FakeCounter("FakeCudaPopCalls") == 0;
        fusion.Process(CudaFrameIn(GoodContext()), map, map, out);
        ok = ok && FakeCounter("FakeCudaPushCalls") == 2 && FakeCounter("FakeCudaPopCalls") == 1 &&
             FakeCounter("FakeCudaStackDepth") == 0 &&
             log.Contains("frame cuda context changed, from ") &&
             log.Contains("acquire CudaBuffer failed");
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qelrender
