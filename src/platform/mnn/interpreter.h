// Our inference layer for the neural flow: ONNX models run by OpenCV's DNN module on the CPU.
//
// An interpreter keeps the model bytes and reads the graph's inputs (less initializers) with their
// declared shapes, its outputs and its nodes. Each session runs on the CPU whatever forward type or
// precision its schedule asks; the asked values, the thread count, the cache file and the runtimes
// are kept only as records. Session tensors are float NCHW; output shapes are known after a run.
// Names the model lacks give null, before OpenCV sees them. A session that the interpreter does
// not hold, released or another's, is refused as a null one is.
//
// Not thread-safe: one caller per interpreter.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mnn/tensor.h"

namespace MNN {

enum MNNForwardType {
  MNN_FORWARD_CPU = 0,
  MNN_FORWARD_METAL = 1,
  MNN_FORWARD_OPENCL = 3,
  MNN_FORWARD_AUTO = 4,
  MNN_FORWARD_OPENGL = 6,
  MNN_FORWARD_VULKAN = 7,
  MNN_FORWARD_USER_0 = 8,
};

enum ErrorCode { NO_ERROR = 0, RUN_FAILED = 1, INVALID_SESSION = 2 };

struct BackendConfig {
  enum MemoryMode { Memory_Normal = 0, Memory_High, Memory_Low };
  enum PowerMode { Power_Normal = 0, Power_High, Power_Low };
  enum PrecisionMode { Precision_Normal = 0, Precision_High, Precision_Low };
  MemoryMode memory = Memory_Normal;
  PowerMode power = Power_Normal;
  PrecisionMode precision = Precision_Normal;
  void* sharedContext = nullptr;
};

struct ScheduleConfig {
  std::vector<std::string> saveTensors;
  MNNForwardType type = MNN_FORWARD_CPU;
  int numThread = 4;
  // The value after the thread count; recorded only.
  int mode = 0;
  MNNForwardType backupType = MNN_FORWARD_CPU;
  BackendConfig* backendConfig = nullptr;
};

// What a runtime was asked for; the layer runs everything on the CPU.
class Runtime {
 public:
  explicit Runtime(const ScheduleConfig& config) : config_(config) {}
  const ScheduleConfig& config() const { return config_; }

 private:
  ScheduleConfig config_;
};

using RuntimeInfo =
    std::pair<std::map<MNNForwardType, std::shared_ptr<Runtime>>, std::shared_ptr<Runtime>>;

// The operator's tensors and its name; false ends the sequence of callbacks.
using TensorCallBack = std::function<bool(const std::vector<Tensor*>&, const std::string&)>;

class Session;

class Interpreter {
 public:
  // Null when the file cannot be read or the bytes are not a model the layer can run.
  static Interpreter* createFromFile(const char* file);
  static Interpreter* createFromBuffer(const void* buffer, size_t size);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  void setCacheFile(const char* cacheFile, size_t keySize = 128);
  static RuntimeInfo createRuntime(const std::vector<ScheduleConfig>& configs);
  Session* createSession(const ScheduleConfig& config);
  Session* createSession(const ScheduleConfig& config, const RuntimeInfo& runtime);
  bool releaseSession(Session* session);
  // Drops the model bytes; sessions keep their networks.
  void releaseModel();

  // A null name means the first input or output.
  Tensor* getSessionInput(const Session* session, const char* name);
  Tensor* getSessionOutput(const Session* session, const char* name);
  // Empty for a null session.
  const std::map<std::string, Tensor*>& getSessionInputAll(const Session* session) const;
  const std::map<std::string, Tensor*>& getSessionOutputAll(const Session* session) const;
  // A negative extent, or more bytes than a tensor can count, leaves the tensor as it was.
  void resizeTensor(Tensor* tensor, int batch, int channel, int height, int width);
  void resizeSession(Session* session);

  ErrorCode runSession(Session* session) const;
  // One run of the whole network (and one up to each node with several outputs); then, node by
  // node, `before` with the node's inputs and `after` with all its outputs, under the node's name
  // (its first output's name when it has none). Graph inputs and outputs are the session's tensors.
  ErrorCode runSessionWithCallBack(const Session* session, const TensorCallBack& before,
                                   const TensorCallBack& after, bool sync = false) const;

  // Records of what was asked.
  const std::string& cacheFile() const { return cache_file_; }
  size_t cacheKeySize() const { return cache_key_size_; }

  struct Model;

 private:
  explicit Interpreter(std::shared_ptr<const Model> model);
  bool Holds(const Session* session) const;

  std::shared_ptr<const Model> model_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::string cache_file_;
  size_t cache_key_size_ = 0;
};

}  // namespace MNN
