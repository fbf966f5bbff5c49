/*
 * Runs a flow network on a pair of images and reads its output maps back as flow fields. The
 * context picks an engine by number and forwards calls to it; the engine works through a pipeline,
 * a conversion object and seven maps that carry data between them. A call checks its images, sizes
 * the model unless that is done, fills the input maps, runs the pipeline and converts the outputs.
 * The stitch path also feeds flows from one run into the next, so its flow arguments are inputs as
 * well as results.
 */
#include "vision/flow/neural/neural_flow.h"

#include <bit>
#include <cstdint>
#include <iostream>
#include <opencv2/imgproc.hpp>

#include "vision/flow/neural/feature_map.h"
#include "vision/flow/neural/flow_process.h"
#include "vision/flow/neural/messages.h"
#include "vision/flow/neural/mnn_pipeline.h"

namespace hqz::flow {
namespace {

constexpr int kNoEngine = 140;
constexpr int kWrongModel = 131;
constexpr int kCanceled = 206;
constexpr int kMnnEngine = 1;
// These two names must match the ones in the model description records; they select the input
// shapes and which estimate method is accepted.
constexpr char kStitchModel[] = "bino_stitch";
constexpr char kNormalModel[] = "normal";
// The network was trained on grey values centred and scaled by these exact single-precision values.
const float kImageMean = std::bit_cast<float>(uint32_t{0x42DC59C1});   // 110.1753
// Close to 1/255 but not its nearest float, 0x3B808081, so writing 1/255 here would slightly
// change what the network receives.
const float kImageScale = std::bit_cast<float>(uint32_t{0x3B8080C4});  // 0.0039216
constexpr float kNormalFlowLimit = 256.0f;
constexpr float kNormalFlowScale = 0.03125f;
constexpr float kStitchFlowLimit = 16.0f;
constexpr float kInputFlowLimit = 8.0f;
constexpr int kWarmStartPasses = 3;

}  // namespace

std::shared_ptr<FlowEstimator> MNNNeuralFlowFactory::Create(const std::string& model_path,
                                                            const NeuralFlowConfig& config) {
  // The engine is returned even when its model failed to load; the caller learns of that from
  // GetErrorCode.
  return std::make_shared<MNNNeuralFlow>(model_path, config);
}

NeuralFlowContext::NeuralFlowContext(const std::string& model_path, int engine_kind,
                                     const NeuralFlowConfig& config) {
  // Another kind leaves factory and engine null, and Reset and both estimates then return 140.
  if (engine_kind == kMnnEngine) factory_ = std::make_shared<MNNNeuralFlowFactory>();
  if (factory_) engine_ = factory_->Create(model_path, config);
  error_code_ = engine_ ? engine_->GetErrorCode() : kNoEngine;
}

int NeuralFlowContext::Reset() { return engine_ ? engine_->Reset() : kNoEngine; }

bool NeuralFlowContext::Cancel() {
  // Setting and reading the flag in one atomic step means that of several concurrent callers just
  // one gets false.
  const bool was = cancel_.exchange(true);
  if (engine_) engine_->Cancel();
  return was;
}

int NeuralFlowContext::Estimate(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& flow) {
  return engine_ ? engine_->Estimate(image0, image1, flow) : kNoEngine;
}

int NeuralFlowContext::EstimateStitchFlows(const cv::Mat& image0, const cv::Mat& image1,
                                           cv::Mat& mask, cv::Mat& forward, cv::Mat& backward) {
  return engine_ ? engine_->EstimateStitchFlows(image0, image1, mask, forward, backward)
                 : kNoEngine;
}

// The description must be set, since it is dereferenced here before any check. description_ is a
// plain pointer that owns nothing.
MNNNeuralFlow::MNNNeuralFlow(const std::string& model_path, const NeuralFlowConfig& config)
    : config_(config), description_(config.description->GetDescription()) {
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.description, config_);
  // Leaving early keeps process_ null, so methods that use it must test error_code_ first.
  if (pipeline_->GetErrorCode() != 0) {
    error_code_ = pipeline_->GetErrorCode();
    return;
  }
  process_ = std::make_shared<FlowProcess>(config_);
}

MNNNeuralFlow::~MNNNeuralFlow() = default;

int MNNNeuralFlow::Reset() {
  // The next stitch call starts again from zero flows. Model size, ratios and the cancel flag stay
  // as they are.
  warm_start_ = true;
  return 0;
}

bool MNNNeuralFlow::Cancel() { return cancel_.exchange(true); }

bool MNNNeuralFlow::IsStitchModel() const { return description_->name == kStitchModel; }

int MNNNeuralFlow::SetModelInputSize(int width, int height) {
  if (error_code_ != 0) return error_code_;
  // A side of no pixel sizes no network input, nor do sides too short for an eighth-size input
  // flow of the stitch model.
  const int least = IsStitchModel() ? 8 : 1;
  if (width < least || height < least) {
    LogError("flow model: no model input of %dx%d\n", width, height);
    return kWrongModel;
  }
  // The resize comes before the members change, so a refused size leaves the old size and ratios
  // in force.
  if (const int r = ResizeModelInputs(width, height); r != 0) return r;
  // A sized engine runs its later calls at the new size, the ratios taken from the images that
  // sized it; an unsized one is still sized by its first call.
  if (model_width_ != 0 || model_height_ != 0) {
    model_width_ = width;
    model_height_ = height;
    ratio_x_ = static_cast<float>(sized_image_.width) / static_cast<float>(width);
    ratio_y_ = static_cast<float>(sized_image_.height) / static_cast<float>(height);
  }
  return 0;
}

int MNNNeuralFlow::ResizeModelInputs(int width, int height) {
  const auto& names = description_->input_names;
  std::vector<std::vector<int>> shapes;
  if (description_->name == kNormalModel) {
    shapes.assign(2, {1, 1, height, width});
  } else if (description_->name == kStitchModel) {
    // Shapes are paired with input names by position: two images and the mask, then the two flows
    // with two channels each. A 64x416 model gets 8x52 flows; the division drops remainders, so a
    // side of 100 gives 12.
    shapes.assign(3, {1, 1, height, width});
    shapes.push_back({1, 2, height / 8, width / 8});
    shapes.push_back({1, 2, height / 8, width / 8});
  } else {
    LogError("flow model: invalid task type\n");
    return kWrongModel;
  }
  return pipeline_->ResizeInputs(
      shapes, std::vector<std::string>(names.begin(), names.begin() + shapes.size()));
}

int MNNNeuralFlow::SizeModel(const cv::Mat& image) {
  // Later images do not size the model again; the ratios stay those of the image that did.
  if (model_width_ != 0 || model_height_ != 0) return 0;
  // A scale that leaves no pixel (0, negative, NaN) or overflows a side, and an alignment below 1,
  // size no model; the alignment would divide by zero.
  const float width = image.cols * config_.scale;
  const float height = image.rows * config_.scale;
  constexpr float kLargestSide = 1 << 24;
  // The ranges are written as negated conditions because NaN fails each comparison and so is
  // refused. The upper limit of 2^24 also keeps the casts to int below within range.
  if (config_.alignment < 1 || !(width >= 1 && width <= kLargestSide) ||
      !(height >= 1 && height <= kLargestSide)) {
    LogError("flow model: no model size for %dx%d at scale %g, alignment %d\n", image.cols,
             image.rows, config_.scale, config_.alignment);
    return kWrongModel;
  }
  // The cast drops the fraction before alignment: a width of 333 at scale 0.5 is 166.5 and becomes
  // 166.
  const int w0 = static_cast<int>(width);
  const int h0 = static_cast<int>(height);
  cv::Size aligned;
  process_->AlignSize({w0, h0}, aligned);
  if (const int r = ResizeModelInputs(aligned.width, aligned.height); r != 0) return r;
  // Recorded only after the resize succeeded, so after a failure the model still counts as unsized
  // and the next call tries again.
  sized_image_ = image.size();
  model_width_ = aligned.width;
  model_height_ = aligned.height;
  // Image pixels per model pixel: a 640 wide image on a 320 wide model gives 2.
  ratio_x_ = static_cast<float>(image.cols) / static_cast<float>(model_width_);
  ratio_y_ = static_cast<float>(image.rows) / static_cast<float>(model_height_);
  return 0;
}

int MNNNeuralFlow::Estimate(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& flow) {
  if (error_code_ != 0) return error_code_;
  if (description_->name != kNormalModel) return kWrongModel;
  // Checked before sizing, so a rejected pair cannot fix the model size for later calls.
  if (const int r = process_->CheckImages(image0, image1); r != 0) return r;
  if (const int r = SizeModel(image1); r != 0) return r;
  const auto& in = description_->input_names;
  const auto& out = description_->output_names;
  const int w = model_width_, h = model_height_;
  maps_[0] = pipeline_->GetInputFeatureMap(in[0], 0);
  maps_[1] = pipeline_->GetInputFeatureMap(in[1], 0);
  // These share the caller's pixels. A resize to a different size allocates a new buffer, so the
  // caller's images are not written.
  cv::Mat a = image0, b = image1;
  if (image0.cols != w || image0.rows != h) {
    cv::resize(image0, a, {w, h}, 0, 0, cv::INTER_AREA);
    cv::resize(image1, b, {w, h}, 0, 0, cv::INTER_AREA);
  }
  for (const auto& [image, map] : {std::pair{&a, &maps_[0]}, std::pair{&b, &maps_[1]}}) {
    if (const int r = process_->ImageToFeatureMap(*image, *map, 1, 0, 255, 1.0f, 0); r != 0) {
      return r;
    }
  }
  pipeline_->SetInputFeatureMap(maps_[0], in[0]);
  pipeline_->SetInputFeatureMap(maps_[1], in[1]);
  // The flag is read just before the run, so a cancel that arrives during the run does not stop
  // it. Nothing here clears the flag, so later calls that get this far also return 206.
  if (cancel_.load()) {
    LogWarning("operation canceled by user\n");
    return kCanceled;
  }
  if (const int r = pipeline_->Run(); r != 0) return r;
  maps_[5] = pipeline_->GetOutputFeatureMap(out[0], 0);
  // A 168x96 model gives a 42x24 flow.
  cv::Mat result(h / 4, w / 4, CV_32FC2);
  const int r = process_->FeatureMapToImage(maps_[5], result, 2, -kNormalFlowLimit,
                                            kNormalFlowLimit, ratio_x_, ratio_y_);
  // The header is assigned first and the values are then scaled in place by 1/32, so 64 becomes 2.
  // This happens even when the conversion failed; check the returned code before using the flow.
  flow = result;
  flow *= kNormalFlowScale;
  return r;
}

int MNNNeuralFlow::EstimateStitchFlows(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& mask,
                                       cv::Mat& forward, cv::Mat& backward) {
  if (error_code_ != 0) return error_code_;
  const int checked = process_->CheckStitchImages(image0, image1, mask);
  // This runs before the check result is returned, so a non-empty mask is binarised even when the
  // call is then refused. Doing it again changes nothing: 0 stays 0 and 1 stays 1.
  if (!mask.empty()) cv::threshold(mask, mask, 0, 1, cv::THRESH_BINARY);
  if (checked != 0) return checked;
  if (!IsStitchModel()) return kWrongModel;
  if (const int r = SizeModel(image1); r != 0) return r;
  const auto& in = description_->input_names;
  const int w = model_width_, h = model_height_;
  for (int k = 0; k < 3; ++k) maps_[k] = pipeline_->GetInputFeatureMap(in[k], 0);
  cv::Mat a = image0, b = image1, m = mask;
  if (image0.cols != w || image0.rows != h) {
    cv::resize(image0, a, {w, h}, 0, 0, cv::INTER_AREA);
    cv::resize(image1, b, {w, h}, 0, 0, cv::INTER_AREA);
    // Nearest-neighbour copies pixels, so the mask still holds only 0 and 1; averaging would mix
    // them along its edges.
    cv::resize(mask, m, {w, h}, 0, 0, cv::INTER_NEAREST);
  }
  // Centring and scaling takes grey 0 to about -0.43 and 255 to about 0.57, both inside the limits
  // of -1 and 1.
  if (int r = process_->ImageToFeatureMap(a, maps_[0], 1, -1, 1, kImageScale, kImageMean); r != 0) {
    return r;
  }
  if (int r = process_->ImageToFeatureMap(b, maps_[1], 1, -1, 1, kImageScale, kImageMean); r != 0) {
    return r;
  }
  if (int r = process_->ImageToFeatureMap(m, maps_[2], 1, 0, 1, 1.0f, 0); r != 0) return r;

  // Once warm, a call makes one pass, starting from the caller's flows if they have the input
  // size.
  if (!warm_start_) return CalcFlows(forward, backward);
  for (int pass = 0; pass < kWarmStartPasses; ++pass) {
    if (pass == 0) {
      // An empty flow does not match the input size, which makes CalcFlows start from zeros.
      forward.release();
      backward.release();
    } else {
      // The previous pass left flows at a quarter of the model size, while the network takes an
      // eighth, so sides and values are halved. The size always fits the test in CalcFlows: for a
      // side of 100, 100/4/2 and 100/8 both give 12.
      for (cv::Mat* f : {&forward, &backward}) {
        *f *= 0.5;
        cv::resize(*f, *f, {f->cols / 2, f->rows / 2}, 0, 0, cv::INTER_LINEAR);
      }
    }
    if (const int r = CalcFlows(forward, backward); r != 0) return r;
  }
  // Reached only when every pass succeeded; a failed or cancelled warm start begins afresh on the
  // next call.
  warm_start_ = false;
  return 0;
}

// Needs maps 0 to 2 already filled by EstimateStitchFlows.
int MNNNeuralFlow::CalcFlows(cv::Mat& forward, cv::Mat& backward) {
  const auto& in = description_->input_names;
  const auto& out = description_->output_names;
  const int w = model_width_, h = model_height_;
  for (int k = 0; k < 3; ++k) pipeline_->SetInputFeatureMap(maps_[k], in[k]);
  const cv::Size eighth(w / 8, h / 8);
  int r3 = 0, r4 = 0;
  // Both flows must have the input size; if one does not, both are replaced by zeros. This branch
  // reuses maps 3 and 4 as fetched by an earlier zero start, which the warm start's first pass
  // provides.
  if (forward.size() == eighth && backward.size() == eighth) {
    r3 = process_->ImageToFeatureMap(forward, maps_[3], 2, -kInputFlowLimit, kInputFlowLimit, 1, 0);
    r4 =
        process_->ImageToFeatureMap(backward, maps_[4], 2, -kInputFlowLimit, kInputFlowLimit, 1, 0);
  } else {
    maps_[3] = pipeline_->GetInputFeatureMap(in[3], 0);
    maps_[4] = pipeline_->GetInputFeatureMap(in[4], 0);
    const cv::Mat zero0 = cv::Mat::zeros(eighth, CV_32FC2);
    const cv::Mat zero1 = cv::Mat::zeros(eighth, CV_32FC2);
    r3 = process_->ImageToFeatureMap(zero0, maps_[3], 2, -kInputFlowLimit, kInputFlowLimit, 1, 0);
    r4 = process_->ImageToFeatureMap(zero1, maps_[4], 2, -kInputFlowLimit, kInputFlowLimit, 1, 0);
    std::cout << " Init input_flows" << std::endl;
    std::cout << "[" << zero0.cols << " x " << zero0.rows << "]" << std::endl;
    std::cout << "[" << zero1.cols << " x " << zero1.rows << "]" << std::endl;
  }
  if (r3 != 0) return r3;
  if (r4 != 0) return r4;
  pipeline_->SetInputFeatureMap(maps_[3], in[3]);
  pipeline_->SetInputFeatureMap(maps_[4], in[4]);
  // Tested in each pass, so a cancel can also end a warm start between passes.
  if (cancel_.load()) {
    LogWarning("operation canceled by user\n");
    return kCanceled;
  }
  if (const int r = pipeline_->Run(); r != 0) return r;
  maps_[5] = pipeline_->GetOutputFeatureMap(out[0], 0);
  maps_[6] = pipeline_->GetOutputFeatureMap(out[1], 0);
  // Results go to new buffers, so a failed run leaves the flows passed in untouched.
  cv::Mat f(h / 4, w / 4, CV_32FC2), b(h / 4, w / 4, CV_32FC2);
  const int rf = process_->FeatureMapToImage(maps_[5], f, 2, -kStitchFlowLimit, kStitchFlowLimit,
                                             ratio_x_, ratio_y_);
  const int rb = process_->FeatureMapToImage(maps_[6], b, 2, -kStitchFlowLimit, kStitchFlowLimit,
                                             ratio_x_, ratio_y_);
  forward = f;
  backward = b;
  // If both conversions fail, the forward code is the one reported.
  return rf != 0 ? rf : rb;
}

}  // namespace hqz::flow
