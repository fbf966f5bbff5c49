/*
 * Translates numeric runtime settings into an MNN session configuration and builds the record of
 * tensor names and shapes for each model type, from which the flow engine addresses its inputs and
 * outputs by position.
 */
#include "vision/flow/neural/neural_flow_config.h"

#include "vision/flow/neural/messages.h"

namespace hqz {
namespace util {

void RuntimeSettings::FillScheduleConfig(MNN::ScheduleConfig& schedule,
                                         MNN::BackendConfig& backend_config) const {
  // Values other than 1 and 2 give normal precision.
  backend_config.precision = precision == 1   ? MNN::BackendConfig::Precision_Low
                             : precision == 2 ? MNN::BackendConfig::Precision_High
                                              : MNN::BackendConfig::Precision_Normal;
  // Only a pointer is stored, so backend_config must outlive the use of schedule.
  schedule.backendConfig = &backend_config;
  schedule.numThread = thread_count;
  // In MNN's ScheduleConfig, mode shares storage with numThread, so the later assignment is the
  // one that holds.
  schedule.mode = schedule_value;
  switch (backend) {
    case -1:
      schedule.type = MNN::MNN_FORWARD_AUTO;
      break;
    case 1:
      schedule.type = MNN::MNN_FORWARD_OPENCL;
      break;
    case 2:
      schedule.type = MNN::MNN_FORWARD_OPENGL;
      break;
    case 3:
      schedule.type = MNN::MNN_FORWARD_VULKAN;
      break;
    case 4:
      schedule.type = MNN::MNN_FORWARD_METAL;
      break;
    case 5:
      schedule.type = MNN::MNN_FORWARD_USER_0;
      break;
    // Zero and unlisted numbers run on the CPU.
    default:
      schedule.type = MNN::MNN_FORWARD_CPU;
      break;
  }
}

}  // namespace util

namespace flow {

NeuralFlowModelDescription::NeuralFlowModelDescription(int model_type) {
  switch (model_type) {
    case 0:
      record_.name = "bino_stitch";
      // The order matters: the engine fills the first three as images and mask, and the last two
      // as flows.
      record_.input_names = {"input_0", "input_1", "mask", "inflow_f", "inflow_b"};
      record_.input_shapes = {
          {1, 1, 416, 64}, {1, 1, 416, 64}, {1, 1, 416, 64}, {1, 2, 52, 8}, {1, 2, 52, 8}};
      record_.output_names = {"flow_f", "flow_b"};
      record_.output_shapes = {{1, 2, 104, 16}, {1, 2, 104, 16}};
      break;
    case 1:
      // Types 1 and 2 share this name, so the engine treats them alike; only the shapes differ.
      // Outputs are a quarter of the input: 96x168 gives 24x42.
      record_.name = "normal";
      record_.input_names = {"input_0", "input_1"};
      record_.input_shapes = {{1, 1, 96, 168}, {1, 1, 96, 168}};
      record_.output_names = {"flow_f"};
      record_.output_shapes = {{1, 2, 24, 42}};
      break;
    case 2:
      record_.name = "normal";
      record_.input_names = {"input_0", "input_1"};
      record_.input_shapes = {{1, 1, 144, 256}, {1, 1, 144, 256}};
      record_.output_names = {"flow_f"};
      record_.output_shapes = {{1, 2, 36, 64}};
      break;
    // The record stays unfilled and matches neither model name, so ResizeModelInputs refuses it
    // with 131.
    default:
      LogError("flow model: invalid task type\n");
      break;
  }
}

NeuralFlowConfig::NeuralFlowConfig(int model_type)
    : description(std::make_shared<NeuralFlowModelDescription>(model_type)) {}

}  // namespace flow
}  // namespace hqz
