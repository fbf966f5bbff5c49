// The building blocks of the neural flow: the pipeline's codes, feature maps, conversions, the
// worker pool and tensor dumps.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "vision/flow/neural/flow_process.h"
#include "vision/flow/neural/messages.h"
#include "vision/flow/neural/mnn_pipeline.h"
#include "vision/flow/neural/tensor_dump.h"
#include "vision/flow/neural/thread_pool.h"

namespace hqz {
namespace {

// Has a Python script write a model of the given kind to the folder. The path is of use only while
// `dir` lives.
std::string MakeModel(const support::TempDir& dir, const std::string& kind) {
  const std::string path = dir / (kind + ".onnx");
  support::CommandOutput({support::kPython, ONNX_MODELS, "make", kind, path});
  return path;
}

// Walks one working pipeline through its calls, then one set up for OpenCL, then three that have
// no model. The steps on the first pipeline build on each other: the shapes set by the last
// accepted resize decide which data fits, and the image conversion needs its configuration first.
TEST(MNNPipeline, ReportsItsCodes) {
  support::TempDir dir;
  flow::NeuralFlowConfig config(1);
  config.backend = 0;
  config.cache_file = ".cache";
  util::MNNPipeline pipeline(MakeModel(dir, "normal"), config.description, config);
  ASSERT_EQ(pipeline.GetErrorCode(), 0);
  EXPECT_TRUE(pipeline.interpreter()->cacheFile().empty());  // only with OpenCL
  // One shape for two names is refused, and so is a shape of three extents for an input of four.
  EXPECT_EQ(pipeline.ResizeInputs({{1, 1, 8, 8}}, {"input_0", "input_1"}), 131);
  EXPECT_EQ(pipeline.ResizeInputs({{1, 1, 8}, {1, 1, 8, 8}}, {"input_0", "input_1"}), 131);
  // A negative extent, or a tensor larger than a session may hold, would abort the allocation.
  const std::vector<int> declared = pipeline.GetInputTensor("input_0")->shape();
  for (const std::vector<int>& shape : std::vector<std::vector<int>>{
           {1, 1, -8, 8}, {1, 3, 100000, 100000}, {1, 1, 1 << 30, 1 << 30}}) {
    EXPECT_EQ(pipeline.ResizeInputs({{1, 1, 8, 8}, shape}, {"input_0", "input_1"}), 131);
  }
  EXPECT_EQ(pipeline.GetInputTensor("input_0")->shape(), declared);
  // Names are matched with their case, and an unknown one has a code of its own, 7 instead of 131.
  EXPECT_EQ(pipeline.ResizeInputs({{1, 1, 8, 8}}, {"Input_0"}), 7);
  EXPECT_EQ(pipeline.ResizeInputs({}, {}), 0);
  EXPECT_EQ(pipeline.ResizeInputs({{1, 1, 8, 16}, {1, 1, 8, 16}}, {"input_0", "input_1"}), 0);
  EXPECT_EQ(pipeline.GetInputTensor("input_1")->shape(), (std::vector<int>{1, 1, 8, 16}));
  // "default" stands for the first input; it is matched with its case like the other names.
  EXPECT_EQ(pipeline.GetInputTensor("default"), pipeline.GetInputTensor("input_0"));
  EXPECT_EQ(pipeline.GetInputTensor("Default"), nullptr);

  // cv::Mat takes rows before columns, so 8 x 16 fits the shape {1, 1, 8, 16} set above, and 8 x 8
  // has only half the values.
  const cv::Mat fits(8, 16, CV_32F, cv::Scalar(2)), wrong(8, 8, CV_32F, cv::Scalar(2));
  EXPECT_EQ(pipeline.SetInputTensorData(fits, "input_0", 1), 0);
  EXPECT_EQ(pipeline.SetInputTensorData(wrong, "input_0", 1), 131);
  // The extents fit, but bytes are not taken for the float tensor.
  EXPECT_EQ(pipeline.SetInputTensorData(cv::Mat(8, 16, CV_8U), "input_0", 1), 131);
  {
    support::LogCapture log;
    EXPECT_EQ(pipeline.SetInputTensorData(fits, "flow", 1), 7);
    EXPECT_TRUE(log.Contains("can not find input_name: flow"));
  }
  // The input holds 8 * 16 = 128 floats, so 129 are one too many. An unknown name gives 23 in this
  // call, where the call for a single tensor gives 7.
  EXPECT_EQ(pipeline.SetInputTensorsData({std::vector<float>(129)}, {"input_1"}, 1), 131);
  EXPECT_EQ(pipeline.SetInputTensorsData({std::vector<float>(128, 1)}, {"none"}, 1), 23);
  EXPECT_EQ(pipeline.SetInputTensorsData({std::vector<float>(128, 1)}, {"input_1"}, 1), 0);
  EXPECT_EQ(pipeline.Run(), 0);
  // The network reduces each side by four, 8 x 16 to 2 x 4, and puts out two channels.
  EXPECT_EQ(pipeline.GetOutputTensor("default")->shape(), (std::vector<int>{1, 2, 2, 4}));

  const cv::Mat picture(8, 16, CV_8UC3, cv::Scalar(1, 2, 3));
  // Asked on purpose before any configuration is set. The two refused configurations below give
  // separate codes, for the format and for the filter, whose names must be in capitals.
  EXPECT_EQ(pipeline.ConvertImageToInput(picture, "input_0"), 22);
  EXPECT_EQ(pipeline.SetImageProcessConfig({0, 0, 0}, {1, 1, 1}, "rgb", "BGR", "NEAREST"), 3);
  EXPECT_EQ(pipeline.SetImageProcessConfig({0, 0, 0}, {1, 1, 1}, "RGB", "BGR", "Bilinear"), 6);
  EXPECT_EQ(pipeline.SetImageProcessConfig({10, 0, 0}, {0.5f, 1, 1}, "BGR", "RGB", "BILINEAR"), 0);
  EXPECT_EQ(pipeline.ConvertImageToInput(picture, "input_0"), 0);
  // The source is BGR and the target RGB, so the first value comes from the third byte, 3. The
  // mean goes off before the factor is applied: (3 - 10) * 0.5 = -3.5.
  EXPECT_EQ(pipeline.GetInputTensor("input_0")->host<float>()[0], (3 - 10) * 0.5f);
  EXPECT_EQ(pipeline.ConvertImageToInput(picture, "mask"), 7);
  // An image that is not tightly packed bytes of the source format would be read past its end.
  const cv::Mat wide(8, 32, CV_8UC3);
  for (const cv::Mat& unfit :
       {cv::Mat(8, 16, CV_8UC1), cv::Mat(8, 16, CV_32FC3), wide.colRange(0, 16)}) {
    EXPECT_EQ(pipeline.ConvertImageToInput(unfit, "input_0"), 131);
  }

  flow::NeuralFlowConfig opencl(1);
  opencl.backend = 1;
  opencl.precision = 1;
  opencl.cache_file = ".cache";
  util::MNNPipeline gpu(MakeModel(dir, "normal"), opencl.description, opencl);
  EXPECT_EQ(gpu.interpreter()->cacheFile(), ".cache");
  EXPECT_EQ(gpu.interpreter()->cacheKeySize(), 128u);
  EXPECT_EQ(gpu.schedule().type, MNN::MNN_FORWARD_OPENCL);
  EXPECT_EQ(gpu.schedule().backendConfig->precision, MNN::BackendConfig::Precision_Low);
  // Direct access to the session tensor is for the CPU at normal precision only.
  auto map = gpu.GetInputFeatureMap("input_0", 2);
  EXPECT_TRUE(dynamic_cast<MNNFeatureMap<float>*>(map.get())->owns_tensor());
  // The model's output is called "flow_f", so "flow" finds nothing and gives a null map.
  EXPECT_FALSE(gpu.GetOutputFeatureMap("flow", 0));

  const std::string junk = "junk";
  // This constructor takes the model's bytes from memory, the others in the test take a path.
  util::MNNPipeline none(junk.data(), junk.size(), config.description, config);
  EXPECT_EQ(none.GetErrorCode(), 20);
  // A model whose weights claim more bytes than they hold is no interpreter either.
  const std::string damaged = dir / "damaged.onnx";
  support::CommandOutput(
      {support::kPython, ONNX_MODELS, "damaged", "weight_longer_than_its_bytes", damaged});
  util::MNNPipeline short_weights(damaged, config.description, config);
  EXPECT_EQ(short_weights.GetErrorCode(), 20);

  // A pipeline without a model answers each later call with its code, and has no tensors.
  for (util::MNNPipeline* failed : {&none, &short_weights}) {
    // The same empty call gives 0 on a working pipeline: here the lasting error comes before a
    // look at the arguments.
    EXPECT_EQ(failed->ResizeInputs({}, {}), 20);
    EXPECT_EQ(failed->ResizeInputs({{1, 1, 8, 8}}, {"input_0"}), 20);
    EXPECT_EQ(failed->SetInputTensorsData({}, {}, 1), 20);
    // The exception among these calls: it reports the tensor it cannot find, 7, and not the
    // pipeline's own 20.
    EXPECT_EQ(failed->SetInputTensorData(fits, "input_0", 1), 7);
    EXPECT_EQ(failed->Run(), 20);
    EXPECT_EQ(failed->RunWithCallBack(true, nullptr, nullptr), 20);
    EXPECT_EQ(failed->GetInputTensor("default"), nullptr);
    EXPECT_EQ(failed->GetOutputTensor("flow_f"), nullptr);
    EXPECT_TRUE(failed->GetInputTensors().empty());
    EXPECT_TRUE(failed->GetOutputTensors().empty());
    EXPECT_FALSE(failed->GetInputFeatureMap("input_0", 0));
    EXPECT_FALSE(failed->GetOutputFeatureMap("flow_f", 0));
  }
  util::MNNPipeline missing(dir / "missing.onnx", config.description, config);
  EXPECT_EQ(missing.GetErrorCode(), 20);
  EXPECT_EQ(missing.Run(), 20);
}

// Checks that a map finds channels, height and width whatever the tensor's layout or number of
// dimensions. Strides are given in the order batch, channel, row, column.
TEST(FeatureMap, ReadsShapesAndStridesInEitherLayout) {
  std::unique_ptr<MNN::Tensor> nchw(MNN::Tensor::CreateSessionTensor({1, 2, 13, 26}));
  MNNFeatureMap<float> caffe(nchw.get(), false, 0);
  EXPECT_EQ(caffe.GetChannels(), 2);
  EXPECT_EQ(caffe.GetHeight(), 13);
  EXPECT_EQ(caffe.GetWidth(), 26);
  EXPECT_EQ(caffe.GetSize(), 676);
  // A row has 26 values, a channel 13 * 26 = 338 and a batch 2 * 338 = 676. Index 338 is therefore
  // the first value of channel 1, as the next two lines confirm.
  EXPECT_EQ(caffe.strides(), (std::vector<int>{676, 338, 26, 1}));
  caffe.GetData()[338] = 5;
  EXPECT_EQ(caffe.At(0, 1, 0, 0), 5);

  MNN::Tensor nhwc_host({1, 13, 26, 2}, {}, MNN::Tensor::TENSORFLOW);
  MNNFeatureMap<float> tf(&nhwc_host, false, 2);
  EXPECT_EQ(tf.GetChannels(), 2);
  EXPECT_EQ(tf.GetHeight(), 13);
  EXPECT_EQ(tf.GetWidth(), 26);
  // With the channels last, the two values of a pixel lie side by side, so a step to the next
  // channel is 1.
  EXPECT_EQ(tf.strides()[1], 1);

  // Three extents are read as channels, height and width.
  MNN::Tensor three({2, 3, 4}, {}, MNN::Tensor::CAFFE);
  MNNFeatureMap<float> small(&three, false, 2);
  EXPECT_EQ(small.GetChannels(), 2);
  EXPECT_EQ(small.GetHeight(), 3);
  EXPECT_EQ(small.GetWidth(), 4);

  // Leading dimensions beyond four count as batches.
  MNN::Tensor five({2, 3, 2, 3, 4}, {}, MNN::Tensor::CAFFE);
  MNNFeatureMap<float> batches(&five, false, 2);
  EXPECT_EQ(batches.GetChannels(), 2);
  EXPECT_EQ(batches.GetHeight(), 3);
  EXPECT_EQ(batches.GetWidth(), 4);
  // 2 * 3 = 6 batches of 2 * 3 * 4 = 24 values make 144.
  EXPECT_EQ(batches.GetSize(), 144);
  EXPECT_EQ(batches.strides(), (std::vector<int>{24, 12, 4, 1}));
  batches.GetData()[143] = 7;
  // 5 * 24 + 1 * 12 + 2 * 4 + 3 = 143, the last value of the buffer.
  EXPECT_EQ(batches.At(5, 1, 2, 3), 7);
}

// A map may be made over a null tensor in each of the modes 0, 1 and 2, and then answers with null
// pointers and zero extents rather than reading through the pointer.
TEST(FeatureMap, OverNoTensorHoldsNothing) {
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    const MNNFeatureMap<float> none(nullptr, true, mode);
    EXPECT_EQ(none.GetData(), nullptr);
    EXPECT_EQ(none.GetSize(), 0);
    EXPECT_EQ(none.GetChannels() + none.GetHeight() + none.GetWidth(), 0);
    EXPECT_EQ(none.host_tensor(), nullptr);
    EXPECT_FALSE(none.owns_tensor());
  }
}

TEST(FlowProcess, ConvertsImagesAndFlowsPerChannel) {
  flow::FlowProcess process(flow::NeuralFlowConfig(0));
  cv::Size aligned;
  // Each side is rounded up to a multiple of 8: 100 becomes 104 and 50 becomes 56. Sides that are
  // multiples already, 0 among them, stay as they are.
  process.AlignSize({100, 50}, aligned);
  EXPECT_EQ(aligned, cv::Size(104, 56));
  process.AlignSize({0, 104}, aligned);
  EXPECT_EQ(aligned, cv::Size(0, 104));

  std::unique_ptr<MNN::Tensor> one(MNN::Tensor::CreateSessionTensor({1, 1, 1, 2}));
  auto map = std::make_shared<MNNFeatureMap<float>>(one.get(), false, 0);
  const cv::Mat bytes = (cv::Mat_<uint8_t>(1, 2) << 255, 0);
  // The arguments after the map are the channels, the lower and upper limit, the factor and the
  // mean: (255 - 110.1753) * 0.0039216 = 0.56794, and 0 gives -0.43206.
  ASSERT_EQ(process.ImageToFeatureMap(bytes, map, 1, -1, 1, 0.0039216f, 110.1753f), 0);
  EXPECT_NEAR(map->GetData()[0], 0.56794, 1e-5);
  EXPECT_NEAR(map->GetData()[1], -0.43206, 1e-5);

  std::unique_ptr<MNN::Tensor> two(MNN::Tensor::CreateSessionTensor({1, 2, 2, 2}));
  auto flow_map = std::make_shared<MNNFeatureMap<float>>(two.get(), false, 0);
  const cv::Mat flow = (cv::Mat_<cv::Vec2f>(2, 2) << cv::Vec2f(1, 2), cv::Vec2f(3, 4),
                        cv::Vec2f(5, 9), cv::Vec2f(7, 8));
  ASSERT_EQ(process.ImageToFeatureMap(flow, flow_map, 2, -8, 8, 1, 0), 0);
  // The interleaved pairs come out one channel after the other, first all x and then all y. The 9
  // exceeds the upper limit of 8 and is cut to it.
  EXPECT_EQ(std::vector<float>(flow_map->GetData(), flow_map->GetData() + 8),
            (std::vector<float>{1, 3, 5, 7, 2, 4, 8, 8}));
  // An image that does not fit the map, or of another kind, is refused.
  EXPECT_EQ(process.ImageToFeatureMap(cv::Mat(3, 2, CV_32FC2), flow_map, 2, -8, 8, 1, 0), 148);
  EXPECT_EQ(process.ImageToFeatureMap(cv::Mat(2, 2, CV_16UC2), flow_map, 2, -8, 8, 1, 0), 148);
  // A null map gets the same code as an image that does not fit; it is not dereferenced.
  EXPECT_EQ(process.ImageToFeatureMap(flow, nullptr, 2, -8, 8, 1, 0), 148);

  std::fill(flow_map->GetData(), flow_map->GetData() + 8, 10.0f);
  cv::Mat out(2, 2, CV_32FC2);
  ASSERT_EQ(process.FeatureMapToImage(flow_map, out, 2, -16, 16, 2.0, 0.5), 0);
  // The factors come before the limits: 10 * 2 = 20 is cut to 16, and 10 * 0.5 = 5 stays. Limiting
  // first would have let the 20 through.
  EXPECT_EQ(out.at<cv::Vec2f>(1, 1), cv::Vec2f(16, 5));

  // An empty image gives 2. Images with three channels, or of different sizes, give 5.
  EXPECT_EQ(process.CheckImages(cv::Mat(), bytes), 2);
  EXPECT_EQ(process.CheckImages(cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 4, CV_8UC3)), 5);
  EXPECT_EQ(process.CheckImages(cv::Mat(4, 4, CV_8U), cv::Mat(4, 5, CV_8U)), 5);
  EXPECT_EQ(process.CheckStitchImages(cv::Mat(4, 4, CV_8U), cv::Mat(4, 4, CV_8U), cv::Mat()), 2);

  cv::Mat colour(1, 4, CV_8UC3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One vector for each branch of the colouring: no motion, a plain motion to the left, a length
  // far too large, and not a number. Only the second gets a colour; the other three come out
  // white.
  const cv::Mat vectors = (cv::Mat_<cv::Vec2f>(1, 4) << cv::Vec2f(0, 0), cv::Vec2f(-5, 0),
                           cv::Vec2f(200000, 0), cv::Vec2f(nan, 1));
  flow::FlowProcess::FlowToColor(vectors, colour);
  EXPECT_EQ(colour.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(colour.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 209, 255));
  EXPECT_EQ(colour.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(colour.at<cv::Vec3b>(0, 3), cv::Vec3b(255, 255, 255));  // unknown, not a wheel index
  // The colour image is made to the flow's size rather than written past its end, and only a flow
  // of float pairs is read.
  for (cv::Mat unfit : {cv::Mat(), cv::Mat(1, 2, CV_8UC3), cv::Mat(1, 4, CV_8UC1)}) {
    flow::FlowProcess::FlowToColor(vectors, unfit);
    // Size and type are asserted before the comparison, because cv::norm throws when they differ.
    ASSERT_EQ(unfit.size(), vectors.size());
    ASSERT_EQ(unfit.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(unfit, colour, cv::NORM_INF), 0);
  }
  EXPECT_THROW(flow::FlowProcess::FlowToColor(cv::Mat(1, 4, CV_8UC2), colour), cv::Exception);
  cv::Mat warped;
  EXPECT_THROW(flow::FlowProcess::WarpByFlow(bytes, cv::Mat(4, 4, CV_16SC2), warped),
               cv::Exception);
}

// The results are collected after the pool is gone. The counter and the futures are declared
// outside the block, so they outlive the workers that write to them.
TEST(ThreadPool, RunsEveryTaskAndCarriesExceptions) {
  std::atomic<int> done{0};
  std::future<int> sum;
  std::future<void> failing;
  {
    ThreadPool pool(2);
    sum = pool.enqueue([](int a, int b) { return a + b; }, 2, 3);
    // The exception is kept in the future and thrown again by get(), so it does not end the
    // worker, which goes on with the queue.
    failing = pool.enqueue([] { throw std::runtime_error("task failed"); });
    for (int i = 0; i < 50; ++i) pool.enqueue([&done] { ++done; });
  }
  EXPECT_EQ(done, 50);  // the destructor ran the queue first
  EXPECT_EQ(sum.get(), 5);
  EXPECT_THROW(failing.get(), std::runtime_error);
  ThreadPool idle(4);  // never starts a thread
}

TEST(ThreadPool, APoolOfNoThreadsStillRunsItsTasks) {
  std::future<int> answer;
  {
    ThreadPool pool(0);
    answer = pool.enqueue([] { return 42; });
    // Waits while the pool still lives, which shows that the task does not depend on the
    // destructor to be run. The limit of 20 seconds turns a hang into a failure.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  EXPECT_EQ(answer.get(), 42);
}

TEST(ThreadPool, RefusesATaskEnqueuedWhileStopping) {
  // A task keeps enqueueing while the pool is destroyed; once the stop flag is set its enqueue
  // throws instead of waiting for the destructor that waits for it.
  std::promise<std::string> message;
  std::future<std::string> refused = message.get_future();
  // The pool lives on a detached thread, so that a destructor which never returned would end in
  // the timeout below and not block the whole test program. The lambda owns the promise and is
  // mutable because set_value changes it.
  std::thread([message = std::move(message)]() mutable {
    // Declared outside the pool's block: the worker writes it, and it is read only after the
    // destructor has joined that worker.
    std::string text;
    {
      ThreadPool pool(1);
      pool.enqueue([&pool, &text] {
        // The loop has no other way out than the exception, so the task ends only when an enqueue
        // is refused.
        for (;;) {
          try {
            pool.enqueue([] {});
          } catch (const std::runtime_error& e) {
            text = e.what();
            return;
          }
        }
      });
    }
    message.set_value(text);
  }).detach();
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(refused.get(), "enqueue on stopped ThreadPool");
}

TEST(TensorDump, WritesTablesByElementType) {
  support::TempDir dir;
  MNN::Tensor floats({1, 2, 3, 4}, {}, MNN::Tensor::CAFFE);
  for (int k = 0; k < 24; ++k) floats.host<float>()[k] = k * 0.5f;
  util::DumpMNNTensor2File(&floats, dir / "f");
  const std::string text = support::ReadFile(dir / "f");
  // 24 values in rows of the last extent, 4, give 6 lines. A tab follows each value, also the last
  // of a line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "0\t0.5\t1\t1.5\t\n");

  MNN::Tensor five({5}, {}, MNN::Tensor::CAFFE);
  util::DumpMNNTensor2File(&five, dir / "five");
  // A tensor with a single dimension is written as one value per line.
  EXPECT_EQ(support::ReadFile(dir / "five"), "0\t\n0\t\n0\t\n0\t\n0\t\n");

  MNN::Tensor ints({1, 2}, {MNN::halide_type_int, 32}, MNN::Tensor::CAFFE);
  // Too large for 16 bits, so reading the elements at a smaller width would change the number.
  ints.host<int32_t>()[0] = -70000;
  ints.host<int32_t>()[1] = 12;
  MNN::Tensor signed_bytes({1, 1}, {MNN::halide_type_int, 8}, MNN::Tensor::CAFFE);
  signed_bytes.host<int8_t>()[0] = -56;
  MNN::Tensor bytes({1, 1}, {MNN::halide_type_uint, 8}, MNN::Tensor::CAFFE);
  // 200 and the -56 above are the same byte, 0xC8, so only the tensor's element type tells them
  // apart. Both must be written as numbers, not as characters.
  bytes.host<uint8_t>()[0] = 200;
  const struct {
    const MNN::Tensor* tensor;
    const char* text;
  } cases[] = {{&ints, "-70000\t12\t\n"}, {&signed_bytes, "-56\t\n"}, {&bytes, "200\t\n"}};
  for (const auto& c : cases) {
    util::DumpMNNTensor2File(c.tensor, dir / "t");
    EXPECT_EQ(support::ReadFile(dir / "t"), c.text);
  }
  // 16-bit integers are not among the types a dump can write: no text results, the failure is
  // logged, and the type code is -1.
  MNN::Tensor shorts({2, 2}, {MNN::halide_type_int, 16}, MNN::Tensor::CAFFE);
  support::LogCapture log;
  util::DumpMNNTensor2File(&shorts, dir / "s");
  EXPECT_EQ(support::ReadFile(dir / "s"), "");
  EXPECT_TRUE(log.Contains("error, unsupported data type."));
  EXPECT_EQ(util::GetMNNTensorDataType(&shorts), -1);

  util::QuantizedListWriter writer(dir.path());
  EXPECT_EQ(writer.Open(), 0);
  // Opening a second time succeeds as well, so a caller need not keep track of whether the list is
  // open.
  EXPECT_EQ(writer.Open(), 0);
  EXPECT_EQ(util::QuantizedListWriter(dir / "missing").Open(), 1);
}

// An empty dump folder is the working folder: the list and the dumps land there, not at the root
// of the file system.
TEST(TensorDump, AnEmptyFolderIsTheWorkingFolder) {
  support::TempDir dir;
  // The working folder belongs to the whole process, so it is changed in a child only. The child
  // reports through its text, where an empty one means that nothing went wrong.
  const std::string wrong = support::InChildProcess([&dir]() -> std::string {
    std::filesystem::current_path(dir.path());
    util::QuantizedListWriter writer("");
    if (writer.Open() != 0) return "the list did not open";
    MNN::Tensor five({5}, {}, MNN::Tensor::CAFFE);
    bool inputs = true, outputs = true;
    const int layout = 0;
    const std::string none;
    const std::vector<MNN::Tensor*> tensors = {&five};
    testing::internal::CaptureStdout();
    // The slash in the operator's name would point into a folder that does not exist, so it
    // becomes an underscore. The number at the end of the file name is the tensor's place in the
    // list.
    util::MakeInputDumpCallBack(inputs, layout, none)(tensors, "a/b");
    util::MakeOutputDumpCallBack(outputs, none)(tensors, "a/b");
    testing::internal::GetCapturedStdout();
    return "";
  });
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(support::ListNames(dir.path()),
            (std::vector<std::string>{"input_a_b_0", "output_a_b_0", "quatized_list.txt"}));
}

// Runs the same pipeline twice into one folder, first dumping outputs and then inputs, and checks
// both the printed lines and the files.
TEST(TensorDump, RunWritesEveryOperatorsOutputs) {
  support::TempDir dir;
  flow::NeuralFlowConfig config(1);
  util::MNNPipeline pipeline(MakeModel(dir, "normal"), config.description, config);
  ASSERT_EQ(pipeline.ResizeInputs({{1, 1, 8, 8}, {1, 1, 8, 8}}, {"input_0", "input_1"}), 0);
  bool sync = true, inputs = false, outputs = true;
  int layout = 0;
  std::string where = dir.path();
  testing::internal::CaptureStdout();
  ASSERT_EQ(pipeline.RunWithDump(sync, where, inputs, outputs, layout), 0);
  const std::string lines = testing::internal::GetCapturedStdout();
  // Joining two inputs of one channel gives 8 x 8 with 2 channels. The printed extents run from
  // width to batch, the reverse of the tensor's order.
  EXPECT_NE(lines.find("W, H, C, B: 8 X 8 X 2 X 1, cat : 0"), std::string::npos);
  EXPECT_NE(lines.find("W, H, C, B: 2 X 2 X 2 X 1, pool : 0"), std::string::npos);
  EXPECT_EQ(lines.find("Input"), std::string::npos);
  EXPECT_EQ(support::ReadFile(dir / "output_pool_0").size() > 0, true);
  // Must be checked before the second run, which writes the inputs to this same folder.
  EXPECT_FALSE(std::ifstream(dir / "input_cat_0").good());

  inputs = true;
  outputs = false;
  testing::internal::CaptureStdout();
  ASSERT_EQ(pipeline.RunWithDump(sync, where, inputs, outputs, layout), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Dump conv Input, 0, 8 X 8 X 2 X 1"),
            std::string::npos);
  // Index 1 is the second of the two tensors that the operator joins.
  EXPECT_TRUE(std::ifstream(dir / "input_cat_1").good());
}

}  // namespace
}  // namespace hqz

namespace hqz {
namespace {

// Level 3 lets errors and warnings through, level 1 errors only, level 0 neither. The level is
// global, so it is set back to 3 once the cases are done.
TEST(Messages, FollowTheLevelAndAreCut) {
  const struct {
    int level;
    bool error, warning;
  } cases[] = {{3, true, true}, {1, true, false}, {0, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    SetLogLevel(c.level);
    support::LogCapture log;
    LogError("an error %d\n", 7);
    LogWarning("a warning\n");
    EXPECT_EQ(log.Contains("an error 7"), c.error);
    EXPECT_EQ(log.Contains("a warning"), c.warning);
  }
  SetLogLevel(3);
  const std::string long_text(1200, 'x');
  const auto text = FormatText("%s", long_text.c_str());
  // Of 1200 characters the first 999 remain: longer text is cut, not refused.
  EXPECT_EQ(std::string(text.get()), long_text.substr(0, 999));

  support::LogCapture log;
  // The known types are 0 to 2. Type 3 still gives a record, an empty one, so the pointer may be
  // read.
  const flow::NeuralFlowModelDescription unknown(3);
  const auto* record = unknown.GetDescription();
  EXPECT_TRUE(record->name.empty());
  EXPECT_TRUE(record->input_names.empty());
  EXPECT_TRUE(record->output_shapes.empty());
  const std::string lines = log.text();
  // The first and the last occurrence coincide, so the message was logged no more than once. They
  // would also coincide if it were absent, which the check after this one rules out.
  EXPECT_EQ(lines.find("flow model: invalid task type"),
            lines.rfind("flow model: invalid task type"));
  EXPECT_NE(lines.find("flow model: invalid task type"), std::string::npos);
}

// Pins the tensor names and default shapes of each type; shapes are in the order batch, channels,
// height, width. The output flow has a quarter of the picture's sides, for type 1 96 / 4 = 24 and
// 168 / 4 = 42. For type 0 the incoming flow has an eighth, 416 / 8 = 52 and 64 / 8 = 8.
TEST(NeuralFlowModelDescription, NamesAndShapesOfEveryModelType) {
  using Shapes = std::vector<std::vector<int>>;
  using Names = std::vector<std::string>;
  const struct {
    int type;
    const char* name;
    Names inputs;
    Shapes input_shapes;
    Names outputs;
    Shapes output_shapes;
  } cases[] = {
      {0,
       "bino_stitch",
       {"input_0", "input_1", "mask", "inflow_f", "inflow_b"},
       {{1, 1, 416, 64}, {1, 1, 416, 64}, {1, 1, 416, 64}, {1, 2, 52, 8}, {1, 2, 52, 8}},
       {"flow_f", "flow_b"},
       {{1, 2, 104, 16}, {1, 2, 104, 16}}},
      {1,
       "normal",
       {"input_0", "input_1"},
       {{1, 1, 96, 168}, {1, 1, 96, 168}},
       {"flow_f"},
       {{1, 2, 24, 42}}},
      {2,
       "normal",
       {"input_0", "input_1"},
       {{1, 1, 144, 256}, {1, 1, 144, 256}},
       {"flow_f"},
       {{1, 2, 36, 64}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const flow::NeuralFlowConfig config(c.type);
    const auto* record = config.description->GetDescription();
    EXPECT_EQ(record->name, c.name);
    EXPECT_EQ(record->input_names, c.inputs);
    EXPECT_EQ(record->input_shapes, c.input_shapes);
    EXPECT_EQ(record->output_names, c.outputs);
    EXPECT_EQ(record->output_shapes, c.output_shapes);
    EXPECT_TRUE(record->extra0.empty());
    EXPECT_TRUE(record->extra1.empty());
    // The configuration's defaults come with every type.
    EXPECT_EQ(config.scale, 1.0f);
    EXPECT_EQ(config.alignment, 8);
  }
}

}  // namespace
}  // namespace hqz
