/*
 * Loads ONNX models and runs them through OpenCV's DNN module. A model is checked and parsed once
 * into a shared record, and each session builds its own network from the bytes in that record. A
 * run hands the session's input tensors to the network, computes, and copies the results back into
 * tensors that the session owns. Callers hold plain pointers to sessions, which are looked up in
 * the interpreter's list before use. Exceptions from OpenCV while building or running become null
 * or an error code.
 */
#include "platform/mnn/interpreter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <opencv2/dnn.hpp>
#include <set>
#include <stdexcept>

#include "model_graph.pb.h"
#include "platform/mnn/model_check.h"

namespace MNN {

// The model bytes and the parts of its graph that the layer needs.
struct Interpreter::Model {
  // Empty after releaseModel, which is how createSession knows that no network can be built any
  // more.
  std::vector<char> bytes;
  struct Input {
    std::string name;
    std::vector<int> shape;  // declared; symbolic extents are 1 until resized
  };
  std::vector<Input> inputs;
  std::vector<std::string> outputs;
  struct Node {
    std::string name;                 // the node's, or its first output's
    std::string layer;                // the network layer that computes its first output
    std::vector<std::string> inputs;  // less initializers
    std::vector<std::string> outputs;
  };
  std::vector<Node> nodes;
};

// One network with its tensors, owned by the interpreter. The views and config.backendConfig point
// into the object itself or at tensors it owns, so it must not be copied or moved; it stays at one
// heap address for its whole life.
class Session {
 public:
  cv::dnn::Net net;
  ScheduleConfig config;
  BackendConfig backend;
  RuntimeInfo runtime;
  std::vector<std::string> input_names;  // in graph order
  std::vector<std::string> output_names;
  std::map<std::string, std::unique_ptr<Tensor>> inputs, outputs;
  std::map<std::string, Tensor*> input_view, output_view;
  bool outputs_stale = true;
};

namespace {

// Gives null for whatever cannot be run. The order matters: the graph check comes before OpenCV
// reads the bytes, because some graphs it refuses would end the process there instead of throwing.
std::shared_ptr<Interpreter::Model> ParseModel(const void* data, size_t size) {
  telvanor::onnx::Model proto;
  // ParseFromArray takes its length as an int.
  if (size > static_cast<size_t>(INT32_MAX) ||
      !proto.ParseFromArray(data, static_cast<int>(size))) {
    return nullptr;
  }
  if (!CheckModelGraph(proto).empty()) return nullptr;
  auto model = std::make_shared<Interpreter::Model>();
  const auto& graph = proto.graph();
  std::set<std::string> initializers;
  for (const auto& init : graph.initializer()) initializers.insert(init.name());
  for (const auto& input : graph.input()) {
    // ONNX allows an initializer to be listed as a graph input too; it already has its value, so
    // the caller need not feed it.
    if (initializers.count(input.name())) continue;
    Interpreter::Model::Input in{input.name(), {}};
    for (const auto& dim : input.type().tensor_type().shape().dim()) {
      // A symbolic batch with extents 3, 224, 224 is recorded as {1, 3, 224, 224}.
      in.shape.push_back(
          dim.has_dim_value() && dim.dim_value() > 0 ? static_cast<int>(dim.dim_value()) : 1);
    }
    model->inputs.push_back(in);
  }
  for (const auto& output : graph.output()) model->outputs.push_back(output.name());
  for (const auto& node : graph.node()) {
    Interpreter::Model::Node n;
    const std::string first = node.output_size() > 0 ? node.output(0) : std::string();
    n.name = node.name().empty() ? first : node.name();
    // Must match the layer names OpenCV's importer gives, as runSessionWithCallBack finds results
    // by them: an unnamed node with first output "x" becomes "onnx_node_output_0!x". Without a
    // match, the node's intermediate outputs are left out of the callbacks.
    n.layer = node.name().empty() ? "onnx_node_output_0!" + first : "onnx_node!" + node.name();
    for (const auto& in : node.input()) {
      // An empty name marks an optional input that was omitted.
      if (!in.empty() && !initializers.count(in)) n.inputs.push_back(in);
    }
    n.outputs.assign(node.output().begin(), node.output().end());
    model->nodes.push_back(std::move(n));
  }
  // getSessionInput and getSessionOutput take the front of these lists for a null name, so neither
  // may be empty.
  if (model->inputs.empty() || model->outputs.empty()) return nullptr;
  // The bytes must also be a network that OpenCV can build. Whatever it throws, also beyond its
  // own error type, is a model the layer cannot run.
  try {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(static_cast<const char*>(data), size);
    if (net.empty()) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  // The interpreter keeps its own copy, so the caller may free the buffer once creation returns.
  model->bytes.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
  return model;
}

// The Mat borrows the tensor's memory without copying, so the tensor must outlive it and keep its
// shape meanwhile.
cv::Mat BlobOf(const Tensor& tensor) {
  std::vector<int> shape = tensor.shape();
  return cv::Mat(static_cast<int>(shape.size()), shape.data(), CV_32F, tensor.host<float>());
}

// Copies a result into a tensor, reshaping it first when the shapes differ. The throw is caught by
// both run methods, which then return RUN_FAILED.
void StoreBlob(const cv::Mat& blob, Tensor& tensor) {
  std::vector<int> shape(blob.size.p, blob.size.p + blob.dims);
  if (tensor.shape() != shape && !tensor.Reshape(shape)) {
    throw std::length_error("an output larger than a tensor can hold");
  }
  // memcpy needs one unbroken block, so a blob with gaps between its rows is cloned first.
  cv::Mat continuous = blob.isContinuous() ? blob : blob.clone();
  std::memcpy(tensor.host<float>(), continuous.ptr<float>(), tensor.size());
}

// Done before each run, so that new contents and new shapes in the input tensors reach the
// network.
void SetInputs(const Session& session) {
  for (const std::string& name : session.input_names) {
    const_cast<cv::dnn::Net&>(session.net).setInput(BlobOf(*session.inputs.at(name)), name);
  }
}

}  // namespace

Interpreter::Interpreter(std::shared_ptr<const Model> model) : model_(std::move(model)) {}
// Defined here because destroying the session list needs the complete Session type, which the
// header merely declares.
Interpreter::~Interpreter() = default;

Interpreter* Interpreter::createFromFile(const char* file) {
  if (!file) return nullptr;
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::vector<char> bytes;
  try {
    // A folder opens but fails its first read, and the stream buffer throws for that.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return nullptr;
  }
  // An empty file arrives with size 0 and is refused there.
  return createFromBuffer(bytes.data(), bytes.size());
}

// The caller owns the interpreter returned and must delete it.
Interpreter* Interpreter::createFromBuffer(const void* buffer, size_t size) {
  if (!buffer || size == 0) return nullptr;
  auto model = ParseModel(buffer, size);
  return model ? new Interpreter(std::move(model)) : nullptr;
}

void Interpreter::setCacheFile(const char* cacheFile, size_t keySize) {
  cache_file_ = cacheFile ? cacheFile : "";
  cache_key_size_ = keySize;
}

// Keeps one record per forward type, and the first configuration of a type wins: two CPU entries
// asking for 4 and 8 threads leave the one with 4. The records copy backendConfig as a pointer, so
// what it points to remains the caller's.
RuntimeInfo Interpreter::createRuntime(const std::vector<ScheduleConfig>& configs) {
  RuntimeInfo info;
  for (const ScheduleConfig& config : configs) {
    if (!info.first.count(config.type)) info.first[config.type] = std::make_shared<Runtime>(config);
  }
  ScheduleConfig cpu;
  info.second = std::make_shared<Runtime>(cpu);
  return info;
}

Session* Interpreter::createSession(const ScheduleConfig& config) {
  return createSession(config, RuntimeInfo{});
}

// The session returned belongs to the interpreter and lives until releaseSession or the
// interpreter's end. Later sessions may make the list grow, but that moves the owning pointers,
// not the sessions.
Session* Interpreter::createSession(const ScheduleConfig& config, const RuntimeInfo& runtime) {
  if (!model_ || model_->bytes.empty()) return nullptr;
  auto session = std::make_unique<Session>();
  try {
    session->net = cv::dnn::readNetFromONNX(model_->bytes.data(), model_->bytes.size());
  } catch (const std::exception&) {
    return nullptr;
  }
  session->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  session->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  session->config = config;
  if (config.backendConfig) session->backend = *config.backendConfig;
  // Points at the session's own copy, so the caller's BackendConfig may go away; with none given,
  // it points at the defaults.
  session->config.backendConfig = &session->backend;
  session->runtime = runtime;
  for (const Model::Input& input : model_->inputs) {
    session->input_names.push_back(input.name);
    session->inputs[input.name].reset(Tensor::CreateSessionTensor(input.shape));
    session->input_view[input.name] = session->inputs[input.name].get();
  }
  for (const std::string& name : model_->outputs) {
    session->output_names.push_back(name);
    // Created without a shape so that callers can fetch the pointer before any run; StoreBlob
    // gives it its shape later.
    session->outputs[name].reset(Tensor::CreateSessionTensor({}));
    session->output_view[name] = session->outputs[name].get();
  }
  sessions_.push_back(std::move(session));
  return sessions_.back().get();
}

// Destroys the session with its tensors, so pointers obtained from its getters die with it. A
// pointer not in the list gives false.
bool Interpreter::releaseSession(Session* session) {
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->get() == session) {
      sessions_.erase(it);
      return true;
    }
  }
  return false;
}

void Interpreter::releaseModel() {
  if (!model_) return;
  // The model is held as const, so a changed copy replaces it. The nodes must stay, since
  // runSessionWithCallBack walks them.
  auto without_bytes = std::make_shared<Model>(*model_);
  without_bytes->bytes.clear();
  model_ = without_bytes;
}

// Compares addresses without reading through the pointer, so it can be asked about a session that
// is already gone.
bool Interpreter::Holds(const Session* session) const {
  return session && std::any_of(sessions_.begin(), sessions_.end(),
                                [&](const auto& held) { return held.get() == session; });
}

Tensor* Interpreter::getSessionInput(const Session* session, const char* name) {
  if (!Holds(session)) return nullptr;
  const std::string key = name ? name : session->input_names.front();
  auto it = session->inputs.find(key);
  return it == session->inputs.end() ? nullptr : it->second.get();
}

Tensor* Interpreter::getSessionOutput(const Session* session, const char* name) {
  if (!Holds(session)) return nullptr;
  const std::string key = name ? name : session->output_names.front();
  auto it = session->outputs.find(key);
  return it == session->outputs.end() ? nullptr : it->second.get();
}

const std::map<std::string, Tensor*>& Interpreter::getSessionInputAll(
    const Session* session) const {
  // The method returns a reference, so a refused session needs an empty map that outlives the
  // call.
  static const std::map<std::string, Tensor*> kNone;
  return Holds(session) ? session->input_view : kNone;
}

const std::map<std::string, Tensor*>& Interpreter::getSessionOutputAll(
    const Session* session) const {
  static const std::map<std::string, Tensor*> kNone;
  return Holds(session) ? session->output_view : kNone;
}

void Interpreter::resizeTensor(Tensor* tensor, int batch, int channel, int height, int width) {
  // The network learns of the new shape at the next run, through SetInputs.
  if (tensor) tensor->Reshape({batch, channel, height, width});
}

void Interpreter::resizeSession(Session* session) {
  if (Holds(session)) session->outputs_stale = true;
}

// Results come back in the order of output_names, which pairs them by index. After RUN_FAILED,
// some outputs may already hold new values while the rest keep their old ones.
ErrorCode Interpreter::runSession(Session* session) const {
  if (!Holds(session)) return INVALID_SESSION;
  try {
    SetInputs(*session);
    std::vector<cv::Mat> outs;
    session->net.forward(outs, session->output_names);
    for (size_t i = 0; i < outs.size(); ++i) {
      StoreBlob(outs[i], *session->outputs.at(session->output_names[i]));
    }
  } catch (const std::exception&) {
    return RUN_FAILED;
  }
  session->outputs_stale = false;
  return NO_ERROR;
}

// Computes everything first and calls back afterwards, so a callback that edits a tensor does not
// affect later nodes' results. Tensors that are neither graph inputs nor graph outputs are
// destroyed on return, so callbacks must not keep pointers to them.
ErrorCode Interpreter::runSessionWithCallBack(const Session* session, const TensorCallBack& before,
                                              const TensorCallBack& after, bool) const {
  if (!Holds(session)) return INVALID_SESSION;
  auto& s = const_cast<Session&>(*session);
  std::map<std::string, std::unique_ptr<Tensor>> values;  // by tensor name
  try {
    SetInputs(s);
    const std::vector<std::string> layers = s.net.getLayerNames();
    std::vector<cv::Mat> outs;
    s.net.forward(outs, layers);
    std::map<std::string, const cv::Mat*> by_layer;
    for (size_t i = 0; i < layers.size(); ++i) by_layer[layers[i]] = &outs[i];
    for (const std::string& name : s.output_names) {
      // Copied before the further runs below, which may reuse the network's memory. An output name
      // without a layer makes `at` throw, and the run fails.
      StoreBlob(*by_layer.at(name), *s.outputs.at(name));
    }
    const auto keep = [&](const std::string& name, const cv::Mat& blob) {
      // Graph outputs already sit in the session's tensors.
      if (s.outputs.count(name)) return;
      auto tensor = std::unique_ptr<Tensor>(Tensor::CreateSessionTensor({}));
      StoreBlob(blob, *tensor);
      values[name] = std::move(tensor);
    };
    for (const Model::Node& node : model_->nodes) {
      auto it = by_layer.find(node.layer);
      if (it != by_layer.end() && !node.outputs.empty()) keep(node.outputs[0], *it->second);
    }
    // A run keeps only the first output of each layer it is asked for; the memory of the others
    // (a Split's second part) is handed on to later layers. A run that ends at the layer keeps
    // them all.
    for (const Model::Node& node : model_->nodes) {
      if (node.outputs.size() < 2 || !by_layer.count(node.layer)) continue;
      std::vector<std::vector<cv::Mat>> all;
      s.net.forward(all, std::vector<cv::String>{node.layer});
      // Output 0 was kept by the loop above: a Split with three outputs adds all[0][1] and
      // all[0][2] here.
      for (size_t k = 1; k < node.outputs.size() && k < all.at(0).size(); ++k) {
        keep(node.outputs[k], all[0][k]);
      }
    }
  } catch (const std::exception&) {
    return RUN_FAILED;
  }
  s.outputs_stale = false;
  // A graph output is the session's own tensor, as after a plain run.
  const auto lookup = [&](const std::string& name) -> Tensor* {
    if (auto in = s.inputs.find(name); in != s.inputs.end()) return in->second.get();
    if (auto out = s.outputs.find(name); out != s.outputs.end()) return out->second.get();
    if (auto v = values.find(name); v != values.end()) return v->second.get();
    return nullptr;
  };
  for (const Model::Node& node : model_->nodes) {
    std::vector<Tensor*> inputs, outputs;
    for (const std::string& name : node.inputs) {
      // Names without a tensor, such as values the network has no layer for, are skipped, so a
      // position in the list may differ from the node's own input position.
      if (Tensor* t = lookup(name)) inputs.push_back(t);
    }
    for (const std::string& name : node.outputs) {
      if (Tensor* t = lookup(name)) outputs.push_back(t);
    }
    // A false from `before` also skips this node's `after`. Stopping early still returns NO_ERROR,
    // as the outputs are already stored.
    if (before && !before(inputs, node.name)) break;
    if (after && !after(outputs, node.name)) break;
  }
  return NO_ERROR;
}

}  // namespace MNN
