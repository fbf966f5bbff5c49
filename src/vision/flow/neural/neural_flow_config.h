// The tensors of the neural flow networks by model type, and the flow configuration with the
// runtime settings that the inference pipeline receives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mnn/interpreter.h"

namespace hqz {
namespace util {

struct ModelDescriptionRecord {
  bool flag = false;
  std::string name;
  std::vector<std::vector<int>> input_shapes;  // N, C, H, W per input
  std::vector<std::vector<int>> output_shapes;
  std::vector<std::string> input_names;  // in tensor order
  std::vector<std::string> output_names;
  std::vector<float> extra0;
  std::vector<float> extra1;
};

class ModelDescription {
 public:
  virtual ~ModelDescription() = default;
  virtual const ModelDescriptionRecord* GetDescription() const { return &record_; }

 protected:
  ModelDescriptionRecord record_;
};

// Runtimes shared between pipelines.
struct SharedRuntime {
  MNN::RuntimeInfo runtime;
};

// Backend: -1 automatic, 0 CPU, 1 OpenCL, 2 OpenGL, 3 Vulkan, 4 Metal, 5 the first user back
// end. Precision: 0 normal, 1 low, 2 high.
struct RuntimeSettings {
  bool runtime_flag = false;
  int backend = 0;
  int precision = 0;
  int thread_count = 4;
  int schedule_value = 1;
  std::shared_ptr<SharedRuntime> shared_runtime;
  std::string cache_file;

  void FillScheduleConfig(MNN::ScheduleConfig& schedule, MNN::BackendConfig& backend_config) const;
};

}  // namespace util

namespace flow {

// 0 "bino_stitch": two images, a mask and two input flows in, two flows out; 1 and 2 "normal":
// two images in, one flow out. Outputs are at a quarter, input flows at an eighth of the input.
class NeuralFlowModelDescription : public util::ModelDescription {
 public:
  explicit NeuralFlowModelDescription(int model_type);
};

struct NeuralFlowConfig : util::RuntimeSettings {
  explicit NeuralFlowConfig(int model_type);

  // The model size is the first image's size times `scale`, each side rounded up to a multiple
  // of `alignment`; a scale that leaves less than a pixel, or an alignment below 1, is refused
  // with 131.
  float scale = 1.0f;
  int alignment = 8;
  std::shared_ptr<NeuralFlowModelDescription> description;
};

}  // namespace flow
}  // namespace hqz
