// One neural network on the inference layer: the loaded model, one session, its inputs found by
// the names that the model description lists, and the operations that fill, resize and run them.
//
// Codes: 0 success; 1 and 200 the model file was not deciphered; 3 an unknown format name; 6 an
// unknown filter name; 7 an input name the description lacks; 20 no interpreter; 21 no session;
// 22 no image process; 23 an input without a session tensor; 25 the run failed; 26 the
// conversion failed; 131 names and shapes do not match, or data does not fit its tensor.
//
// A pipeline that could not load its model or make its session answers every later call with the
// code it failed with (tensor calls with null or nothing).
//
// Not thread-safe: one caller at a time.
#pragma once

#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "platform/mnn/image_process.h"
#include "platform/mnn/interpreter.h"
#include "vision/flow/neural/feature_map.h"
#include "vision/flow/neural/neural_flow_config.h"

namespace hqz::util {

class MNNPipeline {
 public:
  MNNPipeline(const std::string& model_path, std::shared_ptr<ModelDescription> description,
              RuntimeSettings& settings);
  MNNPipeline(const void* model_data, size_t model_size,
              std::shared_ptr<ModelDescription> description, RuntimeSettings& settings);
  ~MNNPipeline();
  MNNPipeline(const MNNPipeline&) = delete;
  MNNPipeline& operator=(const MNNPipeline&) = delete;

  int GetErrorCode() const { return status_; }

  // Entry i of `shapes` (N, C, H, W) is the new shape of input names[i]. Host copies made before
  // are dropped.
  int ResizeInputs(const std::vector<std::vector<int>>& shapes,
                   const std::vector<std::string>& names);
  // `image` holds continuous floats, as many as the input has elements, in `dimension_type`.
  int SetInputTensorData(const cv::Mat& image, const std::string& name, int dimension_type);
  int SetInputTensorsData(const std::vector<std::vector<float>>& arrays,
                          const std::vector<std::string>& names, int dimension_type);
  // "default" asks for the first tensor.
  MNN::Tensor* GetInputTensor(const std::string& name);
  MNN::Tensor* GetOutputTensor(const std::string& name);
  std::map<std::string, MNN::Tensor*> GetInputTensors() const;
  std::map<std::string, MNN::Tensor*> GetOutputTensors() const;
  // 0, or 131 when the image holds more bytes than the tensor.
  static int CopyMatToTensor(const cv::Mat& image, MNN::Tensor* tensor);

  int Run();
  int RunWithCallBack(bool sync, const MNN::TensorCallBack& before,
                      const MNN::TensorCallBack& after);
  int RunWithDump(bool& sync, std::string& dump_dir, bool& dump_inputs, bool& dump_outputs,
                  int& dimension_type);

  // Formats "RGBA", "RGB", "BGR", "BGRA"; filters "NEAREST", "BILINEAR", "BICUBIC".
  int SetImageProcessConfig(const std::vector<float>& mean, const std::vector<float>& normal,
                            const std::string& source_format, const std::string& dest_format,
                            const std::string& filter);
  int ConvertImageToInput(const cv::Mat& image, const std::string& name);

  static int CreateSharedRuntime(const std::vector<RuntimeSettings*>& settings);

  // Feature maps over session tensors (modes as MNNFeatureMap's).
  std::shared_ptr<FeatureMap<float>> GetInputFeatureMap(const std::string& name, int mode);
  std::shared_ptr<FeatureMap<float>> GetOutputFeatureMap(const std::string& name, int mode);
  void SetInputFeatureMap(const std::shared_ptr<FeatureMap<float>>& map, const std::string& name);

  const MNN::ScheduleConfig& schedule() const { return schedule_; }
  const MNN::Interpreter* interpreter() const { return interpreter_.get(); }

 private:
  void Build(RuntimeSettings& settings);
  bool HasSession() const { return interpreter_ && session_; }
  int InputIndex(const std::string& name) const;
  // Mode 2 reaches the session tensor only on the CPU with normal precision.
  int EffectiveMode(int mode) const;

  int status_ = 0;
  std::shared_ptr<ModelDescription> description_;
  std::vector<MNN::Tensor*> inputs_;
  std::shared_ptr<MNN::Interpreter> interpreter_;
  MNN::Session* session_ = nullptr;
  std::shared_ptr<MNN::CV::ImageProcess> image_process_;
  int source_channels_ = 0;  // of the image process's source format
  MNN::ScheduleConfig schedule_;
  MNN::BackendConfig backend_;
  std::vector<std::unique_ptr<MNN::Tensor>> host_tensors_;
};

}  // namespace hqz::util
