// The flow engines beside OpenCV's Farneback flow on textures with known motion, each with its
// mean end-point error, and the neural pipeline beside a bare network of the same bytes.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "support/files.h"
#include "support/process.h"
#include "vision/flow/dis/dis_flow.h"
#include "vision/flow/fds/fds_flow.h"
#include "vision/flow/neural/mnn_pipeline.h"
#include "vision/flow/neural/neural_flow.h"
#include "vision/flow/pyramid/ods_flow.h"
#include "vision/flow/pyramid/sweep_flow.h"
#include "vision/flow/stitch/optical_flow.h"

namespace {

// Times flow engines on a texture and its shifted copy, and scores the result by its distance from
// that shift. They run through Measure, which takes a cached pair from Texture, repeats the call
// and reports the error of the last flow. The neural runs share one generated model: BareNetwork
// loads its bytes, the other two its path.
const cv::Point2f kShift(3.5f, -2.25f);

struct Pair {
  cv::Mat I0, I1;
};

const Pair& Texture(int width, int height) {
  static std::map<std::pair<int, int>, Pair> pairs;
  // A new size gets an empty Pair, which the test below takes as not yet built. Map nodes do not
  // move, so references returned earlier outlast later sizes.
  Pair& pair = pairs[{width, height}];
  if (pair.I0.empty()) {
    cv::Mat noise(height, width, CV_32F);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(), 2.0);
    cv::normalize(noise, pair.I0, 0, 255, cv::NORM_MINMAX, CV_8U);
    // warpAffine inverts this matrix to sample, so a point at x in I0 lands at x + 3.5 in I1: the
    // true flow from I0 to I1 is kShift itself, not its negative.
    const cv::Matx23d move(1, 0, kShift.x, 0, 1, kShift.y);
    cv::warpAffine(pair.I0, pair.I1, move, pair.I0.size(), cv::INTER_LINEAR,
                   cv::BORDER_REFLECT_101);
  }
  return pair;
}

// Mean distance from kShift; a flow of zeros would score hypot(3.5, 2.25) = 4.16. The 16-pixel rim
// is left out because I1 holds reflected pixels along its edges, which do not follow the shift.
// The field must be larger than 32 each way, or nothing is counted.
double EndPointError(const cv::Mat& flow) {
  const int border = 16;
  double sum = 0;
  int count = 0;
  for (int y = border; y < flow.rows - border; ++y) {
    for (int x = border; x < flow.cols - border; ++x) {
      const cv::Vec2f f = flow.at<cv::Vec2f>(y, x);
      sum += std::hypot(f[0] - kShift.x, f[1] - kShift.y);
      ++count;
    }
  }
  return sum / count;
}

template <typename Run>
void Measure(benchmark::State& state, const Run& run) {
  const Pair& pair = Texture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat flow;
  for (auto _ : state) {
    run(pair, flow);
    benchmark::DoNotOptimize(flow.data);
  }
  state.counters["epe"] = EndPointError(flow);
}

void Farneback(benchmark::State& state) {
  Measure(state, [](const Pair& p, cv::Mat& flow) {
    // The final 0 sets no flags, so the flow left by the previous iteration is not used as a
    // starting guess.
    cv::calcOpticalFlowFarneback(p.I0, p.I1, flow, 0.5, 3, 15, 3, 5, 1.2, 0);
  });
}

void Dis(benchmark::State& state) {
  auto dis = hqc::flow::CreateDISOpticalFlow(1);
  Measure(state, [&](const Pair& p, cv::Mat& flow) {
    // Emptied so that the previous iteration's flow cannot reach the engine as input.
    flow.release();
    dis->calc(p.I0, p.I1, flow, cv::noArray(), cv::noArray());
  });
}

void Fds(benchmark::State& state) {
  hqc::of::OpticalFlow front(4, false);
  front.Init(4, 0, 0);
  Measure(state, [&](const Pair& p, cv::Mat& flow) {
    flow.release();
    front.fds.forward->calc(p.I0, p.I1, flow);
  });
}

// TBB and OpenCV are limited separately: the control ends with this scope, while OpenCV's count
// has to be put back by hand, -1 meaning its default.
void FarnebackOneThread(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  cv::setNumThreads(1);
  Farneback(state);
  cv::setNumThreads(-1);
}

void Ods(benchmark::State& state) {
  auto ods = hqc::flow::CreateODSFlow();
  Measure(state, [&](const Pair& p, cv::Mat& flow) { (void)ods->calc(p.I0, p.I1, flow); });
}

void Sweep(benchmark::State& state) {
  hqc::flow::SweepFlow sweep;
  sweep.direction = 5;
  Measure(state, [&](const Pair& p, cv::Mat& flow) { sweep.calc(p.I0, p.I1, flow, cv::Mat()); });
}

// Arguments are width, then height. Wall time is used because the main thread's CPU time would
// miss work done on other threads.
BENCHMARK(Farneback)
    ->Args({640, 480})
    ->Args({1920, 960})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Dis)->Args({640, 480})->Args({1920, 960})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Fds)->Args({640, 480})->Args({1920, 960})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FarnebackOneThread)->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ods)->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sweep)->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();

// The stitch-shaped model at 416 x 64.
struct BinoModel {
  // Has to stay above path, whose initialiser uses it.
  support::TempDir dir;
  std::string path = dir / "bino.onnx";
  std::vector<char> bytes;
  BinoModel() {
    support::CommandOutput({support::kPython, ONNX_MODELS, "make", "bino", path});
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// Built on the first call, which each caller makes before its timed loop, and kept until exit.
BinoModel& Model() {
  static BinoModel model;
  return model;
}

void BareNetwork(benchmark::State& state) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(Model().bytes.data(), Model().bytes.size());
  const int image[] = {1, 1, 416, 64};
  // Flows are an eighth of the image each way, 416 / 8 = 52 rows and 64 / 8 = 8 columns, with two
  // channels.
  const int flow[] = {1, 2, 52, 8};
  const cv::Mat input(4, image, CV_32F, cv::Scalar(0.25)), inflow(4, flow, CV_32F, cv::Scalar(0));
  std::vector<cv::Mat> outs;
  for (auto _ : state) {
    for (const char* name : {"input_0", "input_1", "mask"}) net.setInput(input, name);
    net.setInput(inflow, "inflow_f");
    net.setInput(inflow, "inflow_b");
    net.forward(outs, std::vector<std::string>{"flow_f", "flow_b"});
    benchmark::DoNotOptimize(outs[0].data);
  }
}

void PipelineRun(benchmark::State& state) {
  hqz::flow::NeuralFlowConfig config(0);
  hqz::util::MNNPipeline pipeline(Model().path, config.description, config);
  const auto& names = config.description->GetDescription()->input_names;
  pipeline.ResizeInputs(
      {{1, 1, 416, 64}, {1, 1, 416, 64}, {1, 1, 416, 64}, {1, 2, 52, 8}, {1, 2, 52, 8}}, names);
  // Only Run is timed here, whereas BareNetwork also times setting its inputs.
  for (auto _ : state) benchmark::DoNotOptimize(pipeline.Run());
}

void EstimateStitchFlows(benchmark::State& state) {
  hqz::flow::NeuralFlowContext context(Model().path, 1, hqz::flow::NeuralFlowConfig(0));
  cv::Mat image0(416, 64, CV_8U), image1(416, 64, CV_8U), mask(416, 64, CV_8U, cv::Scalar(255));
  cv::RNG(3).fill(image0, cv::RNG::UNIFORM, 0, 256);
  cv::RNG(4).fill(image1, cv::RNG::UNIFORM, 0, 256);
  cv::Mat forward, backward;
  std::cout.setstate(std::ios::failbit);  // the notices of zero input flows
  // This untimed call fills both flows; the loop could not resize empty ones.
  context.EstimateStitchFlows(image0, image1, mask, forward, backward);
  for (auto _ : state) {
    // Halved flows are an eighth of the model: each call is one run.
    cv::resize(forward, forward, {8, 52});
    cv::resize(backward, backward, {8, 52});
    benchmark::DoNotOptimize(context.EstimateStitchFlows(image0, image1, mask, forward, backward));
  }
  // The benchmark's console report goes to std::cout too, and would be lost while failbit is set.
  std::cout.clear();
}

BENCHMARK(BareNetwork)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PipelineRun)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(EstimateStitchFlows)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
