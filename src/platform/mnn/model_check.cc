#include "platform/mnn/model_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "model_graph.pb.h"

namespace MNN {
namespace {

// ONNX element types by their code: the bytes of one element, and the typed field that holds
// them when there is no raw data (with two entries an element for the complex types).
enum class Field { kFloat, kInt32, kInt64, kDouble, kUint64 };
struct ElementType {
  int bytes;
  Field field;
  int entries = 1;
};
const std::map<int, ElementType>& ElementTypes() {
  static const std::map<int, ElementType> types = {
      {1, {4, Field::kFloat}},        // float
      {2, {1, Field::kInt32}},        // uint8
      {3, {1, Field::kInt32}},        // int8
      {4, {2, Field::kInt32}},        // uint16
      {5, {2, Field::kInt32}},        // int16
      {6, {4, Field::kInt32}},        // int32
      {7, {8, Field::kInt64}},        // int64
      {9, {1, Field::kInt32}},        // bool
      {10, {2, Field::kInt32}},       // float16
      {11, {8, Field::kDouble}},      // double
      {12, {4, Field::kUint64}},      // uint32
      {13, {8, Field::kUint64}},      // uint64
      {14, {8, Field::kFloat, 2}},    // complex64
      {15, {16, Field::kDouble, 2}},  // complex128
      {16, {2, Field::kInt32}},       // bfloat16
  };
  return types;
}

// Operators whose first inputs are required in every version of their definition; the builder
// reads them by position without looking at the count. Others need one input at most.
const std::map<std::string_view, int>& RequiredInputs() {
  static const std::map<std::string_view, int> required = {
      {"Add", 2},
      {"And", 2},
      {"BatchNormalization", 5},
      {"BitShift", 2},
      {"CastLike", 2},
      {"Compress", 2},
      {"Conv", 2},
      {"ConvInteger", 2},
      {"ConvTranspose", 2},
      {"CumSum", 2},
      {"DequantizeLinear", 2},
      {"Div", 2},
      {"Equal", 2},
      {"Expand", 2},
      {"GRU", 3},
      {"Gather", 2},
      {"GatherElements", 2},
      {"GatherND", 2},
      {"Gemm", 2},
      {"Greater", 2},
      {"GreaterOrEqual", 2},
      {"GridSample", 2},
      {"InstanceNormalization", 3},
      {"LSTM", 3},
      {"LayerNormalization", 2},
      {"Less", 2},
      {"LessOrEqual", 2},
      {"Loop", 2},
      {"MatMul", 2},
      {"MatMulInteger", 2},
      {"MaxRoiPool", 2},
      {"MaxUnpool", 2},
      {"Mod", 2},
      {"Mul", 2},
      {"NonMaxSuppression", 2},
      {"OneHot", 3},
      {"Or", 2},
      {"PRelu", 2},
      {"Pow", 2},
      {"QLinearConv", 8},
      {"QLinearMatMul", 8},
      {"QuantizeLinear", 2},
      {"RNN", 3},
      {"Range", 3},
      {"ReverseSequence", 2},
      {"RoiAlign", 3},
      {"Scatter", 3},
      {"ScatterElements", 3},
      {"ScatterND", 3},
      {"Sub", 2},
      {"Tile", 2},
      {"Where", 3},
      {"Xor", 2},
  };
  return required;
}

constexpr int kExternalData = 1;
constexpr uint64_t kFloatBytes = 4;

// a * b, or nothing when it exceeds `limit`.
std::optional<uint64_t> Times(uint64_t a, uint64_t b, uint64_t limit) {
  if (b != 0 && a > limit / b) return std::nullopt;
  return a * b;
}

std::string CheckTensor(const telvanor::onnx::Tensor& tensor) {
  const std::string what = "tensor \"" + tensor.name() + "\": ";
  const auto type = ElementTypes().find(tensor.data_type());
  if (type == ElementTypes().end()) return what + "unknown element type";
  if (tensor.data_location() == kExternalData) return what + "data outside the model";
  if (tensor.dims_size() > kMaxTensorRank) return what + "too many dimensions";
  uint64_t count = 1;
  for (const int64_t extent : tensor.dims()) {
    if (extent < 0 || extent > kMaxExtent) return what + "extent out of range";
    const auto product = Times(count, static_cast<uint64_t>(extent), UINT64_MAX / 16);
    if (!product) return what + "too many elements";
    count = *product;
  }
  const ElementType& element = type->second;
  const uint64_t typed[] = {
      static_cast<uint64_t>(tensor.float_data_size()),
      static_cast<uint64_t>(tensor.int32_data_size()),
      static_cast<uint64_t>(tensor.int64_data_size()),
      static_cast<uint64_t>(tensor.double_data_size()),
      static_cast<uint64_t>(tensor.uint64_data_size()),
  };
  uint64_t typed_total = tensor.string_data_size();
  for (const uint64_t n : typed) typed_total += n;
  const uint64_t own_field = typed[static_cast<int>(element.field)];
  const bool raw_holds_all = tensor.raw_data().size() == count * element.bytes && typed_total == 0;
  const bool typed_holds_all =
      tensor.raw_data().empty() && own_field == count * element.entries && typed_total == own_field;
  if (!raw_holds_all && !typed_holds_all) return what + "data does not match its extents";
  return {};
}

// Operators that read a list of axes from a constant input, by its position.
const std::map<std::string_view, int>& AxesInputs() {
  static const std::map<std::string_view, int> inputs = {
      {"Slice", 3},      {"Squeeze", 1},   {"Unsqueeze", 1}, {"ReduceSum", 1},
      {"ReduceMean", 1}, {"ReduceMax", 1}, {"ReduceMin", 1}, {"ReduceProd", 1},
  };
  return inputs;
}

// The values of an integer constant tensor that CheckTensor accepted.
std::vector<int64_t> IntegerValues(const telvanor::onnx::Tensor& tensor) {
  constexpr int kInt32 = 6, kInt64 = 7;
  std::vector<int64_t> values;
  const std::string& raw = tensor.raw_data();
  if (tensor.data_type() == kInt64) {
    values.assign(tensor.int64_data().begin(), tensor.int64_data().end());
    for (size_t at = 0; at + sizeof(int64_t) <= raw.size(); at += sizeof(int64_t)) {
      int64_t v;
      std::memcpy(&v, raw.data() + at, sizeof v);
      values.push_back(v);
    }
  } else if (tensor.data_type() == kInt32) {
    values.assign(tensor.int32_data().begin(), tensor.int32_data().end());
    for (size_t at = 0; at + sizeof(int32_t) <= raw.size(); at += sizeof(int32_t)) {
      int32_t v;
      std::memcpy(&v, raw.data() + at, sizeof v);
      values.push_back(v);
    }
  }
  return values;
}

// Operators that make a tensor of the shape held in a constant input, by its position. The
// builder makes them while it reads the model when their data is constant too.
const std::map<std::string_view, int>& ShapeInputs() {
  static const std::map<std::string_view, int> inputs = {{"ConstantOfShape", 0}, {"Expand", 1}};
  return inputs;
}

// Whether a tensor of `shape` (each extent at least 1, as broadcasting gives) fits in what a
// session may allocate.
bool ShapeWithinSession(const std::vector<int64_t>& shape) {
  uint64_t bytes = sizeof(double);  // the widest element these operators make
  for (const int64_t extent : shape) {
    if (extent > kMaxExtent) return false;
    const auto product =
        Times(bytes, static_cast<uint64_t>(std::max<int64_t>(extent, 1)), kMaxSessionBytes);
    if (!product) return false;
    bytes = *product;
  }
  return true;
}

// Names whose values the builder computes from constants alone as it reads the model, with those
// values where they are integers that this check can follow (nothing where it cannot).
using Folded = std::map<std::string, std::optional<std::vector<int64_t>>>;

std::optional<std::vector<int64_t>> FoldedValues(const telvanor::onnx::Tensor& tensor) {
  constexpr int kInt32 = 6, kInt64 = 7;
  if (tensor.data_type() != kInt32 && tensor.data_type() != kInt64) return std::nullopt;
  return IntegerValues(tensor);
}

// Elementwise integer arithmetic with a one-element operand broadcast; nothing on an overflow,
// a division by zero or lengths that do not broadcast.
std::optional<std::vector<int64_t>> Arithmetic(std::string_view op, const std::vector<int64_t>& a,
                                               const std::vector<int64_t>& b) {
  if (a.empty() || b.empty() || (a.size() != b.size() && a.size() != 1 && b.size() != 1)) {
    return std::nullopt;
  }
  std::vector<int64_t> out(std::max(a.size(), b.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    const int64_t x = a[a.size() == 1 ? 0 : i], y = b[b.size() == 1 ? 0 : i];
    bool overflow = false;
    if (op == "Add") overflow = __builtin_add_overflow(x, y, &out[i]);
    if (op == "Sub") overflow = __builtin_sub_overflow(x, y, &out[i]);
    if (op == "Mul") overflow = __builtin_mul_overflow(x, y, &out[i]);
    if (op == "Div") {
      if (y == 0 || (x == INT64_MIN && y == -1)) return std::nullopt;
      out[i] = x / y;
    }
    if (overflow) return std::nullopt;
  }
  return out;
}

// The values of a node's first output when all its inputs are folded, for the operators that
// shapes are computed with.
std::optional<std::vector<int64_t>> FoldNode(const telvanor::onnx::Node& node,
                                             const Folded& folded) {
  std::vector<const std::vector<int64_t>*> inputs;
  for (const std::string& input : node.input()) {
    const auto it = folded.find(input);
    if (input.empty() || it == folded.end() || !it->second) return std::nullopt;
    inputs.push_back(&*it->second);
  }
  if (inputs.empty()) return std::nullopt;
  const std::string& op = node.op_type();
  if (op == "Identity" || op == "Cast" || op == "Unsqueeze" || op == "Squeeze" || op == "Reshape" ||
      op == "Flatten") {
    return *inputs[0];
  }
  if (op == "Concat") {
    std::vector<int64_t> out;
    for (const auto* values : inputs) out.insert(out.end(), values->begin(), values->end());
    return out;
  }
  if ((op == "Add" || op == "Sub" || op == "Mul" || op == "Div") && inputs.size() == 2) {
    return Arithmetic(op, *inputs[0], *inputs[1]);
  }
  return std::nullopt;
}

// An axis names one of at most kMaxTensorRank dimensions, counted from either end.
bool AxisInRange(int64_t axis) { return -kMaxTensorRank <= axis && axis < kMaxTensorRank; }

using Names = std::set<std::string>;
using Constants = std::map<std::string, const telvanor::onnx::Tensor*>;

// Operators that slide a window over their first input, with the input that holds their weights
// (whose extents from the third on are the window's when no kernel_shape is given), or -1.
const std::map<std::string_view, int>& WindowOperators() {
  static const std::map<std::string_view, int> operators = {
      {"Conv", 1},     {"ConvTranspose", 1}, {"ConvInteger", 1}, {"QLinearConv", 3},
      {"MaxPool", -1}, {"AveragePool", -1},  {"LpPool", -1},
  };
  return operators;
}

// The builder works out a window's output in int and divides by its group, so a group of 0 ends
// the process and a dilated window past that range reads outside the input. Sizes beyond the
// largest extent an input may have can be of no sound model.
std::string CheckWindow(const telvanor::onnx::Node& node, const Constants& constants) {
  const auto window = WindowOperators().find(node.op_type());
  if (window == WindowOperators().end()) return {};
  std::vector<int64_t> kernel, dilations;
  for (const auto& attribute : node.attribute()) {
    const std::string& name = attribute.name();
    const int64_t lowest = name == "pads" ? 0 : 1;
    const auto within = [&](int64_t value) { return lowest <= value && value <= kMaxExtent; };
    if (name == "group" && !within(attribute.i())) return "group out of range";
    if (name != "kernel_shape" && name != "strides" && name != "dilations" && name != "pads") {
      continue;
    }
    if (!std::all_of(attribute.ints().begin(), attribute.ints().end(), within)) {
      return "attribute \"" + name + "\" out of range";
    }
    if (name == "kernel_shape") kernel.assign(attribute.ints().begin(), attribute.ints().end());
    if (name == "dilations") dilations.assign(attribute.ints().begin(), attribute.ints().end());
  }
  if (kernel.empty() && window->second >= 0 && window->second < node.input_size()) {
    if (const auto weights = constants.find(node.input(window->second));
        weights != constants.end() && weights->second->dims_size() > 2) {
      kernel.assign(weights->second->dims().begin() + 2, weights->second->dims().end());
    }
  }
  for (size_t i = 0; i < kernel.size() && i < dilations.size(); ++i) {
    if ((kernel[i] - 1) * dilations[i] + 1 > kMaxExtent) return "a window larger than any input";
  }
  return {};
}

// The ranks of the tensors that this check can follow: graph inputs with a declared shape,
// constants, and what operators that keep or broadcast their inputs' rank make of them.
using Ranks = std::map<std::string, int>;

bool KeepsRank(std::string_view op) {
  static const std::set<std::string_view> operators = {
      "Abs",
      "AveragePool",
      "BatchNormalization",
      "Cast",
      "Ceil",
      "Clip",
      "Concat",
      "Conv",
      "ConvTranspose",
      "Dropout",
      "Elu",
      "Erf",
      "Exp",
      "Floor",
      "GlobalAveragePool",
      "GlobalMaxPool",
      "HardSigmoid",
      "Identity",
      "InstanceNormalization",
      "LRN",
      "LeakyRelu",
      "Log",
      "LogSoftmax",
      "MaxPool",
      "Neg",
      "Not",
      "Pad",
      "Reciprocal",
      "Relu",
      "Resize",
      "Round",
      "Selu",
      "Sigmoid",
      "Sign",
      "Slice",
      "Softmax",
      "Softplus",
      "Split",
      "Sqrt",
      "Tanh",
      "Tile",
      "Transpose",
      "Upsample",
  };
  return operators.count(op) > 0;
}

bool BroadcastsRank(std::string_view op) {
  static const std::set<std::string_view> operators = {
      "Add", "And", "Div",   "Equal", "Greater", "Less", "Max",   "Mean", "Min",
      "Mul", "Or",  "PRelu", "Pow",   "Sub",     "Sum",  "Where", "Xor",
  };
  return operators.count(op) > 0;
}

void FollowRanks(const telvanor::onnx::Node& node, Ranks& ranks) {
  std::optional<int> rank;
  const std::string_view op = node.op_type();
  const auto rank_of = [&](const std::string& name) -> std::optional<int> {
    const auto it = ranks.find(name);
    return it == ranks.end() ? std::nullopt : std::optional(it->second);
  };
  if (op == "Shape") {
    rank = 1;
  } else if (op == "Flatten") {
    rank = 2;
  } else if (KeepsRank(op) && node.input_size() > 0) {
    rank = rank_of(node.input(0));
  } else if (BroadcastsRank(op) && node.input_size() > 0) {
    rank = 0;
    for (const std::string& input : node.input()) {
      const auto input_rank = rank_of(input);
      if (!input_rank) {
        rank.reset();
        break;
      }
      rank = std::max(*rank, *input_rank);
    }
  }
  for (const std::string& output : node.output()) {
    if (rank) {
      ranks[output] = *rank;
    } else {
      ranks.erase(output);
    }
  }
}

// Operators whose axis names a dimension of their first input. The builder folds them over
// constants as it reads the model, and turns a Gather into a slice at its axis, without comparing
// the axis with the rank: outside it, it writes past its buffers.
bool HasAxisOfFirstInput(std::string_view op) {
  static const std::set<std::string_view> operators = {
      "ArgMax",     "ArgMin",          "Concat",  "Gather", "Hardmax",
      "LogSoftmax", "LpNormalization", "Softmax", "Split",
  };
  return operators.count(op) > 0;
}

std::string CheckAxisOfFirstInput(const telvanor::onnx::Node& node, const Ranks& ranks,
                                  const Folded& folded) {
  const std::string_view op = node.op_type();
  if (!HasAxisOfFirstInput(op) || node.input_size() < 1) return {};
  // It reduces a constant, or what it computes from constants, into a tensor of another element
  // type, and ends the process.
  if ((op == "ArgMax" || op == "ArgMin") && folded.count(node.input(0))) {
    return "a constant that the builder cannot reduce";
  }
  std::optional<int64_t> axis;
  for (const auto& attribute : node.attribute()) {
    if (attribute.name() == "axis") axis = attribute.i();
  }
  // The slice is made without counting from the end.
  if (op == "Gather" && axis && *axis < 0) return "an axis counted from the end";
  const auto rank = ranks.find(node.input(0));
  if (axis && rank != ranks.end() && (*axis < -rank->second || *axis >= rank->second)) {
    return "an axis past the data's rank";
  }
  return {};
}

bool IsEmpty(const telvanor::onnx::Tensor& tensor) {
  return std::find(tensor.dims().begin(), tensor.dims().end(), 0) != tensor.dims().end();
}

// Nodes that the builder works out over constants as it reads the model, or sets up from a
// constant, and cannot: it compares constants into a tensor that it then reads out of bounds,
// joins an empty constant past its buffers, divides by the extents of an empty matrix and reads
// the first element of an empty fill value.
std::string CheckFolding(const telvanor::onnx::Node& node, const Constants& constants,
                         const Folded& folded) {
  static const std::set<std::string_view> comparisons = {"Equal", "Greater", "GreaterOrEqual",
                                                         "Less", "LessOrEqual"};
  const std::string_view op = node.op_type();
  const bool all_folded =
      !node.input().empty() && std::all_of(node.input().begin(), node.input().end(),
                                           [&](const std::string& in) { return folded.count(in); });
  const auto empty_constant = [&](const std::string& input) {
    const auto constant = constants.find(input);
    return constant != constants.end() && IsEmpty(*constant->second);
  };
  if (comparisons.count(op) && all_folded) return "a comparison of constants";
  if (op == "Concat" && all_folded &&
      std::any_of(node.input().begin(), node.input().end(), empty_constant)) {
    return "an empty constant joined to constants";
  }
  if (op == "Gemm" && node.input_size() > 1 && empty_constant(node.input(1))) {
    return "an empty matrix";
  }
  // The builder takes the first element of a fill value.
  if (op == "Pad" && node.input_size() > 2 && empty_constant(node.input(2))) {
    return "an empty fill value";
  }
  if (op == "ConstantOfShape" &&
      std::any_of(node.attribute().begin(), node.attribute().end(), [](const auto& attribute) {
        return attribute.name() == "value" && attribute.has_t() && IsEmpty(attribute.t());
      })) {
    return "an empty fill value";
  }
  return {};
}

// Operators of several outputs that the builder makes. Of any other, it makes only the first
// output, and asking the network for a later one makes it count its shapes without bound.
bool MakesSeveralOutputs(std::string_view op) {
  static const std::set<std::string_view> operators = {"GRU", "LSTM", "RNN", "Split"};
  return operators.count(op) > 0;
}

// The names that the graph reads: node inputs and graph outputs.
Names NamesRead(const telvanor::onnx::Graph& graph) {
  Names read;
  for (const auto& node : graph.node()) read.insert(node.input().begin(), node.input().end());
  for (const auto& output : graph.output()) read.insert(output.name());
  return read;
}

std::string CheckLaterOutputs(const telvanor::onnx::Node& node, const Names& read) {
  if (MakesSeveralOutputs(node.op_type())) return {};
  for (int i = 1; i < node.output_size(); ++i) {
    if (!node.output(i).empty() && read.count(node.output(i))) {
      return "output \"" + node.output(i) + "\" read, which the builder does not make";
    }
  }
  return {};
}

std::string CheckGraph(const telvanor::onnx::Graph& graph, Names known);

std::string CheckAttributes(const telvanor::onnx::Node& node, const Names& known) {
  for (const auto& attribute : node.attribute()) {
    if (attribute.has_t()) {
      if (std::string why = CheckTensor(attribute.t()); !why.empty()) return why;
    }
    for (const auto& tensor : attribute.tensors()) {
      if (std::string why = CheckTensor(tensor); !why.empty()) return why;
    }
    if ((attribute.name() == "axis" && !AxisInRange(attribute.i())) ||
        (attribute.name() == "axes" &&
         !std::all_of(attribute.ints().begin(), attribute.ints().end(), AxisInRange))) {
      return "attribute \"" + attribute.name() + "\": axis out of range";
    }
    // A nested graph also sees the names of the graph around it.
    if (attribute.has_g()) {
      if (std::string why = CheckGraph(attribute.g(), known); !why.empty()) return why;
    }
    for (const auto& graph : attribute.graphs()) {
      if (std::string why = CheckGraph(graph, known); !why.empty()) return why;
    }
  }
  return {};
}

std::string CheckNode(const telvanor::onnx::Node& node, const Names& known,
                      const Constants& constants, const Folded& folded, const Ranks& ranks) {
  const std::string what = "node \"" + node.name() + "\" (" + node.op_type() + "): ";
  if (node.output_size() < 1) return what + "no output";
  const auto required = RequiredInputs().find(node.op_type());
  const int required_count = required == RequiredInputs().end() ? 0 : required->second;
  if (node.input_size() < required_count) return what + "missing inputs";
  for (int i = 0; i < node.input_size(); ++i) {
    const std::string& input = node.input(i);
    if (input.empty() && i < required_count) return what + "missing inputs";
    if (!input.empty() && !known.count(input)) return what + "input \"" + input + "\" undefined";
  }
  if (const auto axes = AxesInputs().find(node.op_type());
      axes != AxesInputs().end() && axes->second < node.input_size()) {
    if (const auto c = constants.find(node.input(axes->second)); c != constants.end()) {
      const std::vector<int64_t> values = IntegerValues(*c->second);
      if (!std::all_of(values.begin(), values.end(), AxisInRange))
        return what + "axis out of range";
    }
  }
  if (const auto shape = ShapeInputs().find(node.op_type());
      shape != ShapeInputs().end() && shape->second < node.input_size()) {
    // A shape the builder computes from constants is made before any run, so its size must be
    // known here; other shapes come from the inputs of a run.
    if (const auto f = folded.find(node.input(shape->second)); f != folded.end()) {
      if (!f->second) return what + "a shape that cannot be bounded";
      if (!ShapeWithinSession(*f->second)) return what + "larger than a session may allocate";
    }
  }
  if (std::string why = CheckWindow(node, constants); !why.empty()) return what + why;
  if (std::string why = CheckAxisOfFirstInput(node, ranks, folded); !why.empty()) {
    return what + why;
  }
  if (std::string why = CheckFolding(node, constants, folded); !why.empty()) return what + why;
  return CheckAttributes(node, known);
}

// Every name a node reads is defined before it: a graph input, a constant or an earlier output.
std::string CheckGraph(const telvanor::onnx::Graph& graph, Names known) {
  Constants constants;
  Folded folded;
  Ranks ranks;
  const Names read = NamesRead(graph);
  for (const auto& input : graph.input()) {
    known.insert(input.name());
    if (input.type().tensor_type().has_shape()) {
      ranks[input.name()] = input.type().tensor_type().shape().dim_size();
    }
  }
  for (const auto& tensor : graph.initializer()) {
    if (std::string why = CheckTensor(tensor); !why.empty()) return why;
    known.insert(tensor.name());
    constants[tensor.name()] = &tensor;
    folded[tensor.name()] = FoldedValues(tensor);
    ranks[tensor.name()] = tensor.dims_size();
  }
  for (const auto& node : graph.node()) {
    if (std::string why = CheckNode(node, known, constants, folded, ranks); !why.empty()) {
      return why;
    }
    if (std::string why = CheckLaterOutputs(node, read); !why.empty()) {
      return "node \"" + node.name() + "\" (" + node.op_type() + "): " + why;
    }
    FollowRanks(node, ranks);
    if (node.op_type() == "Constant") {
      for (const auto& attribute : node.attribute()) {
        if (attribute.has_t()) {
          constants[node.output(0)] = &attribute.t();
          folded[node.output(0)] = FoldedValues(attribute.t());
          ranks[node.output(0)] = attribute.t().dims_size();
        }
      }
    } else if (!node.input().empty() &&
               std::all_of(node.input().begin(), node.input().end(),
                           [&](const std::string& input) { return folded.count(input) > 0; })) {
      folded[node.output(0)] = FoldNode(node, folded);
      for (int i = 1; i < node.output_size(); ++i) folded[node.output(i)] = std::nullopt;
    }
    known.insert(node.output().begin(), node.output().end());
  }
  return {};
}

}  // namespace

std::string CheckModelGraph(const telvanor::onnx::Model& model) {
  const auto& graph = model.graph();
  if (std::string why = CheckGraph(graph, {}); !why.empty()) return why;
  std::set<std::string> constant;
  for (const auto& tensor : graph.initializer()) constant.insert(tensor.name());
  uint64_t session_bytes = 0;
  for (const auto& input : graph.input()) {
    if (constant.count(input.name())) continue;
    const std::string what = "input \"" + input.name() + "\": ";
    const auto& dims = input.type().tensor_type().shape().dim();
    if (dims.size() > kMaxTensorRank) return what + "too many dimensions";
    uint64_t bytes = kFloatBytes;
    for (const auto& dim : dims) {
      const int64_t extent = dim.has_dim_value() ? dim.dim_value() : 1;
      if (extent < 1 || extent > kMaxExtent) return what + "extent out of range";
      const auto product = Times(bytes, static_cast<uint64_t>(extent), kMaxSessionBytes);
      if (!product) return what + "larger than a session may allocate";
      bytes = *product;
    }
    session_bytes += bytes;
    if (session_bytes > kMaxSessionBytes) return what + "inputs larger than a session may allocate";
  }
  return {};
}

}  // namespace MNN
