/*
 * Turns the tensors of running operators into text tables and shape lines. Each callback copies a
 * tensor into host memory, prints its shape, names a file after the operator and passes the copy
 * to the table writer, which is chosen by element type. The callbacks keep references to the
 * switch, the layout and the folder they were made with, so these must outlive them, and a changed
 * switch takes effect at the next operator.
 */
#include "vision/flow/neural/tensor_dump.h"

#include <algorithm>
#include <cstdio>

#include "vision/flow/neural/messages.h"

namespace hqz::util {
namespace {

// A file of the dump folder; an empty folder is the working folder, not the root.
std::string InDumpDir(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// A slash in an operator name would point into a subfolder, which opening a file does not create,
// so it becomes an underscore: "input_", "block/conv" and index 1 give "input_block_conv_1".
std::string DumpName(const std::string& dir, const char* kind, std::string op, size_t index) {
  std::replace(op.begin(), op.end(), '/', '_');
  return InDumpDir(dir, kind + op + "_" + std::to_string(index));
}

// B, C, H, W from four dimensions; missing dimensions count as 1.
struct ShapeLine {
  int b, c, h, w;
};

ShapeLine ShapeOf(const MNN::Tensor* tensor, MNN::Tensor::DimensionType type) {
  const std::vector<int> s = tensor->shape();
  const auto at = [&](size_t i) { return i < s.size() ? s[i] : 1; };
  // TENSORFLOW order is N, H, W, C, so {1, 8, 16, 3} gives b 1, c 3, h 8, w 16.
  if (type == MNN::Tensor::TENSORFLOW) return {at(0), at(3), at(1), at(2)};
  return {at(0), at(1), at(2), at(3)};
}

template <typename T, typename Print>
void WriteTable(const MNN::Tensor* tensor, std::ofstream& out, const Print& print) {
  const std::vector<int> shape = tensor->shape();
  const int width = tensor->getType().bytes();
  const int columns = shape.size() >= 2 ? std::max(shape.back(), 1) : 1;
  // size() counts bytes. A float tensor of {2, 3, 4} has 96 bytes, hence 96 / 4 / 4 = 6 rows of 4
  // values. The floor of 1 on the columns avoids dividing by zero when the last extent is 0.
  const int rows = tensor->size() / width / columns;
  const T* data = tensor->host<T>();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      print(out, data[r * columns + c]);
      out << '\t';
    }
    out << '\n';
  }
}

}  // namespace

int GetMNNTensorDataType(const MNN::Tensor* tensor) {
  const MNN::halide_type_t type = tensor->getType();
  if (type.code == MNN::halide_type_float && type.bits == 32) return 0;
  if (type.code == MNN::halide_type_int && type.bits == 32) return 1;
  if (type.code == MNN::halide_type_int && type.bits == 8) return 2;
  if (type.code == MNN::halide_type_uint && type.bits == 8) return 3;
  return -1;
}

void DumpMNNTensor2File(const MNN::Tensor* tensor, const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  // Without the cast, a stream would write 8-bit values as characters, not numbers.
  const auto as_int = [](std::ofstream& o, auto v) { o << static_cast<int>(v); };
  switch (GetMNNTensorDataType(tensor)) {
    case 0:
      WriteTable<float>(tensor, out, [](std::ofstream& o, float v) { o << v; });
      break;
    case 1:
      WriteTable<int32_t>(tensor, out, as_int);
      break;
    case 2:
      WriteTable<int8_t>(tensor, out, as_int);
      break;
    case 3:
      WriteTable<uint8_t>(tensor, out, as_int);
      break;
    default:
      LogError("error, unsupported data type.\n");
      break;
  }
}

MNN::TensorCallBack MakeInputDumpCallBack(const bool& dump_inputs, const int& dimension_type,
                                          const std::string& dump_dir) {
  return [&](const std::vector<MNN::Tensor*>& tensors, const std::string& op) {
    if (!dump_inputs) return true;
    for (size_t i = 0; i < tensors.size(); ++i) {
      const auto type = static_cast<MNN::Tensor::DimensionType>(dimension_type);
      MNN::Tensor copy(tensors[i], type, true);
      tensors[i]->copyToHostTensor(&copy);
      // The printed shape is that of the operator's own tensor, while the file follows the copy's
      // layout, so a file row need not run along the printed width.
      const ShapeLine s = ShapeOf(tensors[i], tensors[i]->getDimensionType());
      std::printf("Dump %s Input, %d, %d X %d X %d X %d\n", op.c_str(), static_cast<int>(i), s.w,
                  s.h, s.c, s.b);
      DumpMNNTensor2File(&copy, DumpName(dump_dir, "input_", op, i));
    }
    return true;
  };
}

MNN::TensorCallBack MakeOutputDumpCallBack(const bool& dump_outputs, const std::string& dump_dir) {
  return [&](const std::vector<MNN::Tensor*>& tensors, const std::string& op) {
    if (!dump_outputs) return true;
    for (size_t i = 0; i < tensors.size(); ++i) {
      MNN::Tensor copy(tensors[i], tensors[i]->getDimensionType(), true);
      tensors[i]->copyToHostTensor(&copy);
      const ShapeLine s = ShapeOf(&copy, copy.getDimensionType());
      std::printf("W, H, C, B: %d X %d X %d X %d, %s : %d\n", s.w, s.h, s.c, s.b, op.c_str(),
                  static_cast<int>(i));
      DumpMNNTensor2File(&copy, DumpName(dump_dir, "output_", op, i));
    }
    return true;
  };
}

int QuantizedListWriter::Open() {
  // A repeated call returns here, so that the list is not truncated again.
  if (file_.is_open()) return 0;
  // Read by existing tools under this spelling.
  file_.open(InDumpDir(dump_dir_, "quatized_list.txt"), std::ios::trunc);
  if (!file_.is_open()) return 1;
  opened_ = true;
  return 0;
}

}  // namespace hqz::util
