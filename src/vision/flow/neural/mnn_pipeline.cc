/*
 * Loads a network, opens one session on it and moves data through it. Build fixes the settings,
 * the session and the input tensors, and a failure on the way is kept in status_. The order of the
 * description's input names ties the state together: entry i of the names, of inputs_ and of
 * host_tensors_ concern the same input, and InputIndex turns a name into that i. A caller resizes
 * the inputs if needed, fills them, runs, then reads the outputs.
 */
#include "vision/flow/neural/mnn_pipeline.h"

#include <cstdint>
#include <cstring>

#include "platform/mnn/model_check.h"
#include "vision/flow/neural/messages.h"
#include "vision/flow/neural/model_decrypt.h"
#include "vision/flow/neural/tensor_dump.h"

namespace hqz::util {
namespace {

constexpr int kNoInterpreter = 20;
constexpr int kNoSession = 21;
constexpr int kNoImageProcess = 22;
constexpr int kNoInputTensor = 23;
constexpr int kRunFailed = 25;
constexpr int kConvertFailed = 26;
constexpr int kUnknownFormat = 3;
constexpr int kUnknownFilter = 6;
constexpr int kUnknownName = 7;
constexpr int kMismatch = 131;
constexpr size_t kCacheKeySize = 128;
constexpr char kDefaultName[] = "default";

// The pointer aims into `name`, so it is good only while that string lives. Null asks the runtime
// for its first tensor.
const char* RuntimeName(const std::string& name) {
  return name == kDefaultName ? nullptr : name.c_str();
}

// A float input of non-negative extents that a session can hold; the layer's tensors would abort
// on any other.
bool FitsASession(const std::vector<int>& shape) {
  // For {1, 3, 1080, 1920} the size grows from 4 to 4, 12, 12960 and 24883200 bytes.
  uint64_t bytes = sizeof(float);
  for (const int extent : shape) {
    if (extent < 0) return false;
    // Dividing the limit keeps the product below from overflowing. A zero extent skips the
    // division, which it would break, and makes the size 0.
    if (extent != 0 && bytes > MNN::kMaxSessionBytes / static_cast<uint64_t>(extent)) return false;
    bytes *= static_cast<uint64_t>(extent);
  }
  return true;
}

}  // namespace

MNNPipeline::MNNPipeline(const std::string& model_path,
                         std::shared_ptr<ModelDescription> description, RuntimeSettings& settings)
    : description_(std::move(description)) {
  ModelDencrypt& decrypt = ModelDencrypt::Get();
  if (decrypt.IsModelDecryptionEnabled()) {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    const int code = decrypt.DecryptModel(model_path, bytes, size);
    if (code != 0) {
      // Returning before Build leaves the session null, and calls such as Run then answer with
      // this code.
      status_ = code;
      return;
    }
    // The deciphered bytes are freed at the end of this branch, so nothing may refer to them
    // afterwards.
    interpreter_.reset(MNN::Interpreter::createFromBuffer(bytes.get(), size));
  } else {
    interpreter_.reset(MNN::Interpreter::createFromFile(model_path.c_str()));
  }
  Build(settings);
}

MNNPipeline::MNNPipeline(const void* model_data, size_t model_size,
                         std::shared_ptr<ModelDescription> description, RuntimeSettings& settings)
    : description_(std::move(description)) {
  interpreter_.reset(MNN::Interpreter::createFromBuffer(model_data, model_size));
  Build(settings);
}

void MNNPipeline::Build(RuntimeSettings& settings) {
  if (!interpreter_) {
    status_ = kNoInterpreter;
    return;
  }
  settings.FillScheduleConfig(schedule_, backend_);
  // The cache file has to be named before the session is created, since the runtime takes it into
  // account there.
  if (!settings.cache_file.empty() && settings.backend == 1) {
    interpreter_->setCacheFile(settings.cache_file.c_str(), kCacheKeySize);
  }
  // The session runs either on the runtime that CreateSharedRuntime placed in the settings or on
  // one of its own.
  session_ = settings.shared_runtime
                 ? interpreter_->createSession(schedule_, settings.shared_runtime->runtime)
                 : interpreter_->createSession(schedule_);
  if (!session_) {
    status_ = kNoSession;
    return;
  }
  const auto& names = description_->GetDescription()->input_names;
  // Filled with nulls in advance, so InputIndex answers -1 for an input that was not found. The
  // host copies stay absent until data is first set.
  inputs_.assign(names.size(), nullptr);
  host_tensors_.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    inputs_[i] = interpreter_->getSessionInput(session_, names[i].c_str());
    if (!inputs_[i]) {
      status_ = kNoInputTensor;
      return;
    }
  }
}

MNNPipeline::~MNNPipeline() {
  if (interpreter_) {
    interpreter_->releaseModel();
    // The session belongs to the interpreter and is released while that still exists. The pointers
    // in inputs_ and those given out by the tensor getters end with it.
    if (session_) interpreter_->releaseSession(session_);
  }
  host_tensors_.clear();
}

int MNNPipeline::InputIndex(const std::string& name) const {
  const auto& names = description_->GetDescription()->input_names;
  for (size_t i = 0; i < names.size(); ++i) {
    // A pipeline that failed before its inputs were looked up has an empty inputs_, hence the size
    // test. Of two equal names the first one decides.
    if (names[i] == name) return i < inputs_.size() && inputs_[i] ? static_cast<int>(i) : -1;
  }
  return -1;
}

int MNNPipeline::ResizeInputs(const std::vector<std::vector<int>>& shapes,
                              const std::vector<std::string>& names) {
  if (!HasSession()) return status_;
  if (names.size() != shapes.size()) return kMismatch;
  // The shapes are all tested before a tensor is touched, so a bad one leaves the inputs as they
  // were.
  for (const auto& shape : shapes) {
    if (shape.size() != 4 || !FitsASession(shape)) return kMismatch;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const int index = InputIndex(names[i]);
    if (index < 0) return kUnknownName;
    interpreter_->resizeTensor(inputs_[index], shapes[i][0], shapes[i][1], shapes[i][2],
                               shapes[i][3]);
    // A host copy of the old shape no longer fits.
    host_tensors_[index].reset();
  }
  // Called once, after the last input, because here the runtime works out the shapes and memory of
  // the whole graph again.
  interpreter_->resizeSession(session_);
  return 0;
}

int MNNPipeline::SetInputTensorData(const cv::Mat& image, const std::string& name,
                                    int dimension_type) {
  const int index = InputIndex(name);
  if (index < 0) {
    LogError("can not find input_name: %s\n", name.c_str());
    return kUnknownName;
  }
  MNN::Tensor* input = inputs_[index];
  // The counts are in floats: a 1 x 3 x 64 x 64 input has 12288 elements, met by a 64 x 64 image
  // of 3 channels.
  if (image.depth() != CV_32F || !image.isContinuous() ||
      image.total() * image.channels() != static_cast<size_t>(input->elementSize())) {
    return kMismatch;
  }
  auto& host = host_tensors_[index];
  // The copy is made on first use and kept, so dimension_type matters just then; later calls reuse
  // its layout until ResizeInputs drops it.
  if (!host) {
    host = std::make_unique<MNN::Tensor>(
        input, static_cast<MNN::Tensor::DimensionType>(dimension_type), true);
  }
  std::memcpy(host->host<float>(), image.data, image.total() * image.channels() * sizeof(float));
  // The host copy is ordinary memory; this step brings it into the session's own layout and
  // backend.
  input->copyFromHostTensor(host.get());
  return 0;
}

int MNNPipeline::SetInputTensorsData(const std::vector<std::vector<float>>& arrays,
                                     const std::vector<std::string>& names, int dimension_type) {
  if (!HasSession()) return status_;
  if (arrays.size() != names.size()) return kMismatch;
  // Names are looked up in the session rather than in the description, so an unknown one gives 23
  // here, not 7.
  const std::map<std::string, MNN::Tensor*> inputs = interpreter_->getSessionInputAll(session_);
  for (size_t i = 0; i < names.size(); ++i) {
    auto it = inputs.find(names[i]);
    if (it == inputs.end()) return kNoInputTensor;
    if (arrays[i].size() > static_cast<size_t>(it->second->elementSize())) return kMismatch;
    MNN::Tensor host(it->second, static_cast<MNN::Tensor::DimensionType>(dimension_type), true);
    std::memcpy(host.host<float>(), arrays[i].data(), arrays[i].size() * sizeof(float));
    it->second->copyFromHostTensor(&host);
  }
  return 0;
}

MNN::Tensor* MNNPipeline::GetInputTensor(const std::string& name) {
  if (!HasSession()) return nullptr;
  return interpreter_->getSessionInput(session_, RuntimeName(name));
}

MNN::Tensor* MNNPipeline::GetOutputTensor(const std::string& name) {
  if (!HasSession()) return nullptr;
  return interpreter_->getSessionOutput(session_, RuntimeName(name));
}

std::map<std::string, MNN::Tensor*> MNNPipeline::GetInputTensors() const {
  if (!HasSession()) return {};
  return interpreter_->getSessionInputAll(session_);
}

std::map<std::string, MNN::Tensor*> MNNPipeline::GetOutputTensors() const {
  if (!HasSession()) return {};
  return interpreter_->getSessionOutputAll(session_);
}

int MNNPipeline::CopyMatToTensor(const cv::Mat& image, MNN::Tensor* tensor) {
  // Both sizes are compared in bytes. The copy below changes no layout, so the image must already
  // have its values in the tensor's order.
  const size_t bytes = image.total() * image.channels() * sizeof(float);
  if (!tensor || image.depth() != CV_32F || !image.isContinuous() ||
      bytes > static_cast<size_t>(tensor->size())) {
    return kMismatch;
  }
  std::memcpy(tensor->host<float>(), image.data, bytes);
  return 0;
}

int MNNPipeline::Run() {
  if (!HasSession()) return status_;
  return interpreter_->runSession(session_) == MNN::NO_ERROR ? 0 : kRunFailed;
}

int MNNPipeline::RunWithCallBack(bool sync, const MNN::TensorCallBack& before,
                                 const MNN::TensorCallBack& after) {
  if (!HasSession()) return status_;
  return interpreter_->runSessionWithCallBack(session_, before, after, sync) == MNN::NO_ERROR
             ? 0
             : kRunFailed;
}

int MNNPipeline::RunWithDump(bool& sync, std::string& dump_dir, bool& dump_inputs,
                             bool& dump_outputs, int& dimension_type) {
  return RunWithCallBack(sync, MakeInputDumpCallBack(dump_inputs, dimension_type, dump_dir),
                         MakeOutputDumpCallBack(dump_outputs, dump_dir));
}

int MNNPipeline::SetImageProcessConfig(const std::vector<float>& mean,
                                       const std::vector<float>& normal,
                                       const std::string& source_format,
                                       const std::string& dest_format, const std::string& filter) {
  MNN::CV::ImageProcess::Config config;
  for (int i = 0; i < 3; ++i) {
    // Missing entries leave a channel unchanged, as the runtime computes (value - mean) * normal.
    // A mean of {10} with no normal shifts channel 0 and leaves channels 1 and 2 alone.
    config.mean[i] = i < static_cast<int>(mean.size()) ? mean[i] : 0.0f;
    config.normal[i] = i < static_cast<int>(normal.size()) ? normal[i] : 1.0f;
  }
  config.mean[3] = 0.0f;
  config.normal[3] = 1.0f;
  config.wrap = MNN::CV::CLAMP_TO_EDGE;
  const std::map<std::string, MNN::CV::ImageFormat> formats = {{"RGBA", MNN::CV::RGBA},
                                                               {"RGB", MNN::CV::RGB},
                                                               {"BGR", MNN::CV::BGR},
                                                               {"BGRA", MNN::CV::BGRA}};
  const std::map<std::string, MNN::CV::Filter> filters = {{"NEAREST", MNN::CV::NEAREST},
                                                          {"BILINEAR", MNN::CV::BILINEAR},
                                                          {"BICUBIC", MNN::CV::BICUBIC}};
  // The names are resolved before image_process_ is replaced, so an unknown one keeps the previous
  // conversion in force.
  const auto source = formats.find(source_format);
  if (source == formats.end()) return kUnknownFormat;
  const auto dest = formats.find(dest_format);
  if (dest == formats.end()) return kUnknownFormat;
  const auto f = filters.find(filter);
  if (f == filters.end()) return kUnknownFilter;
  config.sourceFormat = source->second;
  config.destFormat = dest->second;
  config.filterType = f->second;
  image_process_.reset(MNN::CV::ImageProcess::create(config));
  source_channels_ = source_format.size();  // one letter per channel
  return image_process_ ? 0 : kNoImageProcess;
}

int MNNPipeline::ConvertImageToInput(const cv::Mat& image, const std::string& name) {
  // The name is tested first, so 7 takes precedence over 22. SetImageProcessConfig must have
  // succeeded before.
  const int index = InputIndex(name);
  if (index < 0) return kUnknownName;
  if (!image_process_) return kNoImageProcess;
  // The image process reads rows x cols pixels of the source format's bytes, tightly packed.
  if (image.depth() != CV_8U || image.channels() != source_channels_ || !image.isContinuous()) {
    return kMismatch;
  }
  return image_process_->convert(image.data, image.cols, image.rows, 0, inputs_[index]) ==
                 MNN::NO_ERROR
             ? 0
             : kConvertFailed;
}

int MNNPipeline::CreateSharedRuntime(const std::vector<RuntimeSettings*>& settings) {
  // Both vectors get their full size at once, so their elements keep their addresses while a
  // configuration may point to its backend entry.
  std::vector<MNN::ScheduleConfig> configs(settings.size());
  std::vector<MNN::BackendConfig> backends(settings.size());
  for (size_t i = 0; i < settings.size(); ++i) {
    settings[i]->FillScheduleConfig(configs[i], backends[i]);
  }
  auto shared = std::make_shared<SharedRuntime>();
  shared->runtime = MNN::Interpreter::createRuntime(configs);
  // The settings share ownership of the runtime. Build looks for it there, so this must run before
  // the pipelines that are to share it are constructed.
  for (RuntimeSettings* s : settings) s->shared_runtime = shared;
  return 0;
}

int MNNPipeline::EffectiveMode(int mode) const {
  if (mode != 2) return mode;
  // On another backend, or on the CPU with another precision, mode 2 falls back to 1; other modes
  // pass unchanged.
  const bool cpu = schedule_.type == MNN::MNN_FORWARD_CPU &&
                   backend_.precision == MNN::BackendConfig::Precision_Normal;
  return cpu ? 2 : 1;
}

std::shared_ptr<FeatureMap<float>> MNNPipeline::GetInputFeatureMap(const std::string& name,
                                                                   int mode) {
  const int index = InputIndex(name);
  if (index < 0) return nullptr;
  // The flag is false for an input and true for an output. The name goes through InputIndex, which
  // gives "default" no special meaning.
  return std::make_shared<MNNFeatureMap<float>>(inputs_[index], false, EffectiveMode(mode));
}

std::shared_ptr<FeatureMap<float>> MNNPipeline::GetOutputFeatureMap(const std::string& name,
                                                                    int mode) {
  if (!HasSession()) return nullptr;
  MNN::Tensor* output = interpreter_->getSessionOutput(session_, RuntimeName(name));
  if (!output) return nullptr;
  return std::make_shared<MNNFeatureMap<float>>(output, true, EffectiveMode(mode));
}

void MNNPipeline::SetInputFeatureMap(const std::shared_ptr<FeatureMap<float>>& map,
                                     const std::string& name) {
  const int index = InputIndex(name);
  auto* mnn_map = dynamic_cast<MNNFeatureMap<float>*>(map.get());
  // A null map, or one of another class, comes out of the cast as null. Such maps, unknown names
  // and maps without a tensor of their own are passed over without a message.
  if (index < 0 || !mnn_map || !mnn_map->owns_tensor()) return;
  inputs_[index]->copyFromHostTensor(mnn_map->host_tensor());
}

}  // namespace hqz::util
