// Operator tensors written as text tables while a network runs, for debugging.
//
// A dump file holds rows of tab-terminated values: the last extent per row (1 below two
// dimensions). Floats print with six significant digits, 32- and 8-bit integers as decimals.
// Files go into the dump folder; an empty folder is the working folder.
#pragma once

#include <fstream>
#include <string>

#include "platform/mnn/interpreter.h"

namespace hqz::util {

// 0 float, 1 int32, 2 int8, 3 uint8, -1 anything else.
int GetMNNTensorDataType(const MNN::Tensor* tensor);

// The tensor must hold its data in host memory. Another element type logs an error and leaves
// the file empty.
void DumpMNNTensor2File(const MNN::Tensor* tensor, const std::string& path);

// The callbacks that dump every operator's inputs (in `dimension_type`) and outputs into
// `dump_dir`, printing a shape line each; they refer to the arguments and always return true.
MNN::TensorCallBack MakeInputDumpCallBack(const bool& dump_inputs, const int& dimension_type,
                                          const std::string& dump_dir);
MNN::TensorCallBack MakeOutputDumpCallBack(const bool& dump_outputs, const std::string& dump_dir);

class QuantizedListWriter {
 public:
  explicit QuantizedListWriter(std::string dump_dir) : dump_dir_(std::move(dump_dir)) {}
  // 0 when the list file is open, 1 when it cannot be opened.
  int Open();

 private:
  std::string dump_dir_;
  bool opened_ = false;
  std::ofstream file_;
};

}  // namespace hqz::util
