// Dense flow from a small convolutional network on our inference layer.
//
// "normal" models take two grey images and give the forward flow (Estimate); the "bino_stitch"
// model takes two grey images, a mask and a forward and a backward input flow and gives both flows
// (EstimateStitchFlows). Outputs have a quarter, input flows an eighth of the model size, which is
// the first call's image size, scaled and aligned. Flows are CV_32FC2.
//
// Codes: 0 success, 2 an empty image, 5 a wrong layout or size, 20 to 23 and 200 the model did not
// load, 25 the run failed, 131 the inputs could not be sized for the model, 140 no engine, 148 a
// missing image or map, 206 cancelled.
//
// One call at a time; Cancel may come from any thread and is one-way.
#pragma once

#include <atomic>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "vision/flow/neural/neural_flow_config.h"

namespace hqz {

namespace util {
class MNNPipeline;
}

template <typename T>
class FeatureMap;

class ErrorCode {
 public:
  virtual ~ErrorCode() = default;

 protected:
  std::atomic<bool> cancel_{false};
  int error_code_ = 0;
};

namespace flow {

class FlowProcess;

class FlowEstimator {
 public:
  virtual ~FlowEstimator() = default;
  virtual int GetErrorCode() const = 0;
  virtual int Reset() = 0;
  // Returns whether it was cancelled before.
  virtual bool Cancel() = 0;
  virtual int Estimate(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& flow) = 0;
  // The mask is binarised in place: above 0 becomes 1.
  virtual int EstimateStitchFlows(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& mask,
                                  cv::Mat& forward, cv::Mat& backward) = 0;
};

class NeuralFlowFactory {
 public:
  virtual ~NeuralFlowFactory() = default;
  virtual std::shared_ptr<FlowEstimator> Create(const std::string& model_path,
                                                const NeuralFlowConfig& config) = 0;
};

class MNNNeuralFlowFactory final : public NeuralFlowFactory {
 public:
  std::shared_ptr<FlowEstimator> Create(const std::string& model_path,
                                        const NeuralFlowConfig& config) override;
};

// The facade callers keep: engine kind 1 is the network on our inference layer.
class NeuralFlowContext final : public FlowEstimator, public ErrorCode {
 public:
  NeuralFlowContext(const std::string& model_path, int engine_kind, const NeuralFlowConfig& config);

  int GetErrorCode() const override { return error_code_; }
  int Reset() override;
  // Also cancels the engine.
  bool Cancel() override;
  int Estimate(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& flow) override;
  int EstimateStitchFlows(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& mask,
                          cv::Mat& forward, cv::Mat& backward) override;

 private:
  std::shared_ptr<FlowEstimator> engine_;
  std::shared_ptr<NeuralFlowFactory> factory_;
};

class MNNNeuralFlow final : public FlowEstimator, public ErrorCode {
 public:
  MNNNeuralFlow(const std::string& model_path, const NeuralFlowConfig& config);
  ~MNNNeuralFlow() override;

  int GetErrorCode() const override { return error_code_; }
  int Reset() override;
  bool Cancel() override;
  int Estimate(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& flow) override;
  int EstimateStitchFlows(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& mask,
                          cv::Mat& forward, cv::Mat& backward) override;

  // Resizes the network inputs to width x height; a sized engine then runs its calls at that size.
  // A side below 1 (below 8 for the stitch model) is refused with 131, changing nothing.
  int SetModelInputSize(int width, int height);
  int CalcFlows(cv::Mat& forward, cv::Mat& backward);

  cv::Size model_size() const { return {model_width_, model_height_}; }

 private:
  // Sizes the model from the first call's second image; 0 when already sized.
  int SizeModel(const cv::Mat& image);
  int ResizeModelInputs(int width, int height);
  bool IsStitchModel() const;

  NeuralFlowConfig config_;
  std::shared_ptr<util::MNNPipeline> pipeline_;
  std::shared_ptr<FlowProcess> process_;
  std::shared_ptr<FeatureMap<float>> maps_[7];
  const util::ModelDescriptionRecord* description_ = nullptr;
  int model_width_ = 0;
  int model_height_ = 0;
  // Size of the images that sized the model.
  cv::Size sized_image_;
  float ratio_x_ = 1;
  float ratio_y_ = 1;
  bool warm_start_ = true;
};

}  // namespace flow
}  // namespace hqz
