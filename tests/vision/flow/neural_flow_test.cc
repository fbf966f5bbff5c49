/*
 * Runs a neural optical flow engine on small seeded images and compares its flows with numbers a
 * Python script computes from the same bytes. Configuration 0 serves the stitch estimate, which
 * takes a mask and returns forward and backward flows, and configuration 1 the plain estimate of
 * one flow; calling the wrong one gives an error code. Tests go through NeuralFlowContext or
 * straight to MNNNeuralFlow, with models written into a temporary directory. Decryption is a
 * process-wide setting, so a scoped object turns it off again.
 */
#include "vision/flow/neural/neural_flow.h"

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "support/files.h"
#include "support/process.h"
#include "vision/flow/neural/model_decrypt.h"

namespace hqz::flow {
namespace {

// The model size of these tests: a multiple of 8, so images pass unresized.
constexpr int kWidth = 64;
// A flow has a quarter of the model size, 16 x 8 here, so one direction holds 16 * 8 * 2 = 256
// floats.
constexpr int kHeight = 32;

std::string MakeModel(const support::TempDir& dir, const std::string& kind, int padding = 0) {
  const std::string path = dir / (kind + ".onnx");
  std::vector<std::string> argv = {support::kPython, ONNX_MODELS, "make", kind, path};
  if (padding > 0) argv.push_back(std::to_string(padding));
  support::CommandOutput(argv);
  return path;
}

cv::Mat Picture(unsigned seed) {
  cv::Mat image(kHeight, kWidth, CV_8U);
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Writes raw pixels without a header, which is why the script is also given the height and width.
// The data is read as one block, so the matrix must be continuous.
std::string WriteBytes(const support::TempDir& dir, const std::string& name, const cv::Mat& m) {
  return support::WriteFile(dir / name, std::string_view(reinterpret_cast<const char*>(m.data),
                                                         m.total() * m.elemSize()));
}

// Compares the interleaved x and y values with the numbers from `at` on and leaves `at` behind the
// last one, so successive calls walk through one list. A failed ASSERT returns from this helper
// alone.
void ExpectFlowNear(const cv::Mat& flow, const std::vector<double>& expected, size_t& at) {
  ASSERT_EQ(flow.type(), CV_32FC2);
  const float* f = flow.ptr<float>();
  for (size_t k = 0; k < flow.total() * 2; ++k, ++at) {
    ASSERT_LT(at, expected.size());
    ASSERT_NEAR(f[k], expected[at], 1e-4) << k;
  }
}

// Turns decryption on for a scope. ModelDencrypt::Get() is one shared object, so the destructor
// has to switch decryption off and overwrite the key table, or later tests would load models under
// these settings.
class ScopedDecryption {
 public:
  explicit ScopedDecryption(std::vector<std::string> keys) {
    EXPECT_TRUE(ModelDencrypt::Get().SetKeyTable(keys));
    ModelDencrypt::Get().EnableModelDecryption();
  }
  ~ScopedDecryption() {
    ModelDencrypt::Get().DisableModelDecryption();
    EXPECT_TRUE(
        ModelDencrypt::Get().SetKeyTable(std::vector<std::string>(ModelDencrypt::kKeyCount)));
  }
};

TEST(NeuralFlow, StitchFlowsMatchTheNumpyEstimatePlainAndEnciphered) {
  support::TempDir dir;
  const cv::Mat image0 = Picture(1), image1 = Picture(2);
  cv::Mat mask = (Picture(3) > 100) & 255;
  const auto expected = support::ParseNumbers(support::CommandOutput(
      {support::kPython, ONNX_MODELS, "bino", std::to_string(kHeight), std::to_string(kWidth),
       WriteBytes(dir, "i0", image0), WriteBytes(dir, "i1", image1), WriteBytes(dir, "m", mask)}));
  // Two directions of two channels on a 16 x 8 grid: 2 * 2 * 8 * 16 = 512 numbers. The script
  // prints four passes, 2048 in total.
  const size_t per_call = 2 * 2 * (kHeight / 4) * (kWidth / 4);
  ASSERT_EQ(expected.size(), 4 * per_call);

  const std::string plain = MakeModel(dir, "bino", 5000);
  ASSERT_TRUE(
      ModelDencrypt::Get().SetKeyTable({"", "", "0123456789abcdef0123456789abcdef", "", "", ""}));
  ModelDencrypt::Get().SetEncryptKeyIndex(2);
  ASSERT_EQ(ModelDencrypt::Get().EncryptModel(plain, dir / "enciphered"), 0);
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered);
    // Declared ahead of the context so that it outlives it: decryption stays on while the model
    // loads and during the calls, and ends with the loop round.
    std::unique_ptr<ScopedDecryption> decryption;
    if (enciphered) {
      decryption = std::make_unique<ScopedDecryption>(
          std::vector<std::string>{"", "", "0123456789abcdef0123456789abcdef", "", "", ""});
    }
    NeuralFlowConfig config(0);
    config.backend = 1;
    config.precision = 1;
    NeuralFlowContext context(enciphered ? dir / "enciphered" : plain, 1, config);
    ASSERT_EQ(context.GetErrorCode(), 0);
    cv::Mat forward, backward;
    // The call rewrites its mask, from 0 and 255 to values of at most 1, so it gets a copy and the
    // next round starts from the original.
    cv::Mat m = mask.clone();
    testing::internal::CaptureStdout();
    ASSERT_EQ(context.EstimateStitchFlows(image0, image1, m, forward, backward), 0);
    const std::string notices = testing::internal::GetCapturedStdout();
    EXPECT_EQ(notices, " Init input_flows\n[8 x 4]\n[8 x 4]\n");
    EXPECT_EQ(cv::countNonZero(m > 1), 0);
    // The third warm-start pass is the result of the first call.
    size_t at = 2 * per_call;
    ExpectFlowNear(forward, expected, at);
    ExpectFlowNear(backward, expected, at);
    // Quarter-size flows are replaced by zeros: one more run, with the notice again.
    testing::internal::CaptureStdout();
    ASSERT_EQ(context.EstimateStitchFlows(image0, image1, m, forward, backward), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), notices);
    // `at` stands at 1536 by now, after 1024 skipped numbers and the 512 of the first call, so
    // this compares with the fourth pass.
    ExpectFlowNear(forward, expected, at);
    ExpectFlowNear(backward, expected, at);

    EXPECT_FALSE(context.Cancel());
    EXPECT_EQ(context.EstimateStitchFlows(image0, image1, m, forward, backward), 206);
  }
}

TEST(NeuralFlow, PlainEstimateMatchesNumpy) {
  support::TempDir dir;
  const cv::Mat image0 = Picture(4), image1 = Picture(5);
  const auto expected = support::ParseNumbers(support::CommandOutput(
      {support::kPython, ONNX_MODELS, "normal", std::to_string(kHeight), std::to_string(kWidth),
       WriteBytes(dir, "i0", image0), WriteBytes(dir, "i1", image1)}));
  NeuralFlowContext context(MakeModel(dir, "normal"), 1, NeuralFlowConfig(1));
  ASSERT_EQ(context.GetErrorCode(), 0);
  cv::Mat flow;
  ASSERT_EQ(context.Estimate(image0, image1, flow), 0);
  ASSERT_EQ(flow.size(), cv::Size(kWidth / 4, kHeight / 4));
  size_t at = 0;
  ExpectFlowNear(flow, expected, at);

  // Later images of another size are resized to the first call's model size.
  cv::Mat small;
  cv::resize(image0, small, {40, 24});
  ASSERT_EQ(context.Estimate(small, small, flow), 0);
  EXPECT_EQ(flow.size(), cv::Size(kWidth / 4, kHeight / 4));
}

TEST(NeuralFlow, SizesTheModelFromTheFirstImages) {
  support::TempDir dir;
  auto engine = std::make_shared<MNNNeuralFlow>(MakeModel(dir, "normal"), NeuralFlowConfig(1));
  ASSERT_EQ(engine->GetErrorCode(), 0);
  // 100 x 50 is rounded up to multiples of 8, 104 x 56, and the flow is a quarter of that, 26 x
  // 14.
  cv::Mat image(50, 100, CV_8U, cv::Scalar(90));
  cv::Mat flow;
  ASSERT_EQ(engine->Estimate(image, image, flow), 0);
  EXPECT_EQ(engine->model_size(), cv::Size(104, 56));
  EXPECT_EQ(flow.size(), cv::Size(26, 14));

  engine->Cancel();
  // The size differs from what a run would return, so a cancelled engine that still wrote its
  // output would show.
  cv::Mat untouched(3, 3, CV_32FC2, cv::Scalar(1, 2));
  EXPECT_EQ(engine->Estimate(image, image, untouched), 206);
  EXPECT_EQ(untouched.size(), cv::Size(3, 3));
}

// A second input size set on a sized engine is the size of its later calls, with the ratios of
// the images that sized it; a size of no pixels is refused and changes nothing.
TEST(NeuralFlow, RunsAtAnInputSizeSetAfterSizing) {
  support::TempDir dir;
  const std::string model = MakeModel(dir, "normal");
  const cv::Mat image0 = Picture(4), image1 = Picture(5);
  MNNNeuralFlow engine(model, NeuralFlowConfig(1));
  cv::Mat first;
  ASSERT_EQ(engine.Estimate(image0, image1, first), 0);
  for (const cv::Size size : {cv::Size(0, 0), cv::Size(-8, -8), cv::Size(kWidth, 0)}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(engine.SetModelInputSize(size.width, size.height), 131);
    EXPECT_EQ(engine.model_size(), cv::Size(kWidth, kHeight));
    cv::Mat again;
    ASSERT_EQ(engine.Estimate(image0, image1, again), 0);
    // The difference must be exactly 0: a refused size may not leave the engine half changed.
    EXPECT_EQ(cv::norm(again, first, cv::NORM_INF), 0.0);
  }

  const cv::Size half(kWidth / 2, kHeight / 2);
  ASSERT_EQ(engine.SetModelInputSize(half.width, half.height), 0);
  EXPECT_EQ(engine.model_size(), half);
  cv::Mat flow;
  ASSERT_EQ(engine.Estimate(image0, image1, flow), 0);
  // The same network on the halved images, whose flow is in pixels of half the size.
  cv::Mat small0, small1, alone;
  cv::resize(image0, small0, half, 0, 0, cv::INTER_AREA);
  cv::resize(image1, small1, half, 0, 0, cv::INTER_AREA);
  ASSERT_EQ(MNNNeuralFlow(model, NeuralFlowConfig(1)).Estimate(small0, small1, alone), 0);
  ASSERT_EQ(flow.size(), alone.size());
  // One pixel at half size is two at full size, so the small flow is doubled before the
  // comparison.
  EXPECT_LT(cv::norm(flow, 2 * alone, cv::NORM_INF), 1e-4);

  MNNNeuralFlow stitch(MakeModel(dir, "bino"), NeuralFlowConfig(0));
  EXPECT_EQ(stitch.SetModelInputSize(4, 4), 131);
  // The size itself is usable here; the error of the load, 20, is what comes back.
  MNNNeuralFlow missing(dir / "missing.onnx", NeuralFlowConfig(1));
  EXPECT_EQ(missing.SetModelInputSize(kWidth, kHeight), 20);
}

TEST(NeuralFlow, ReportsWhatCannotRun) {
  support::TempDir dir;
  const cv::Mat image = Picture(6);
  cv::Mat mask = image.clone(), forward, backward, flow;
  NeuralFlowContext missing(dir / "missing.onnx", 1, NeuralFlowConfig(0));
  EXPECT_EQ(missing.GetErrorCode(), 20);
  EXPECT_EQ(missing.EstimateStitchFlows(image, image, mask, forward, backward), 20);
  // The model file can be loaded; the 0 given as second argument is what brings 140.
  NeuralFlowContext none(MakeModel(dir, "bino"), 0, NeuralFlowConfig(0));
  EXPECT_EQ(none.GetErrorCode(), 140);
  EXPECT_EQ(none.Estimate(image, image, flow), 140);

  NeuralFlowContext stitch(MakeModel(dir, "bino"), 1, NeuralFlowConfig(0));
  ASSERT_EQ(stitch.GetErrorCode(), 0);
  EXPECT_EQ(stitch.Estimate(image, image, flow), 131);
  EXPECT_EQ(stitch.EstimateStitchFlows(cv::Mat(), image, mask, forward, backward), 5);
  cv::Mat no_mask;
  EXPECT_EQ(stitch.EstimateStitchFlows(image, image, no_mask, forward, backward), 2);
  NeuralFlowContext normal(MakeModel(dir, "normal"), 1, NeuralFlowConfig(1));
  EXPECT_EQ(normal.EstimateStitchFlows(image, image, mask, forward, backward), 131);
  // An empty image gives 2 here but 5 in the stitch estimate above, where 2 is the answer to an
  // empty mask.
  EXPECT_EQ(normal.Estimate(cv::Mat(), image, flow), 2);
  cv::Mat colour(kHeight, kWidth, CV_8UC3);
  EXPECT_EQ(normal.Estimate(colour, colour, flow), 5);

  // A description without a known type sizes nothing.
  NeuralFlowContext unknown(MakeModel(dir, "normal"), 1, NeuralFlowConfig(3));
  ASSERT_EQ(unknown.GetErrorCode(), 0);
  EXPECT_EQ(unknown.Estimate(image, image, flow), 131);
}

// The model size comes from the first images, the scale and the alignment; where they give no
// size the call is refused with 131 and the engine stays unsized for a later call.
TEST(NeuralFlow, RefusesAScaleOrAlignmentThatSizesNoModel) {
  support::TempDir dir;
  const std::string model = MakeModel(dir, "normal");
  // A scale of 0.001 leaves 0.064 of a pixel from 64, and 1e30 gives 6.4e31, beyond the range of
  // int. NaN compares false with any number, so a test for scale <= 0 does not catch it.
  const struct {
    float scale;
    int alignment;
  } cases[] = {{0, 8}, {-1, 8}, {NAN, 8}, {0.001f, 8}, {1e30f, 8}, {1, 0}, {1, -8}};
  const cv::Mat image = Picture(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << " " << c.alignment);
    NeuralFlowConfig config(1);
    config.scale = c.scale;
    config.alignment = c.alignment;
    MNNNeuralFlow engine(model, config);
    // The constructor accepts the setting; the error comes with the first images, when the size is
    // worked out.
    ASSERT_EQ(engine.GetErrorCode(), 0);
    cv::Mat flow;
    EXPECT_EQ(engine.Estimate(image, image, flow), 131);
    EXPECT_EQ(engine.model_size(), cv::Size(0, 0));
    EXPECT_TRUE(flow.empty());
  }
}

}  // namespace
}  // namespace hqz::flow
