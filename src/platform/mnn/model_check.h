// What the inference layer demands of an ONNX graph before the network builder sees it. The
// builder trusts every count and extent in the file, so a damaged one would make it read past its
// buffers or allocate without bound.
//
// A sound graph has:
//  - constant tensors (initializers and tensors held by node attributes, in nested graphs too) of
//    a known fixed-size element type, at most kMaxTensorRank dimensions, none negative or above
//    kMaxExtent, whose element count times the element size is exactly the bytes they hold, raw
//    or typed, and no data in a file beside the model;
//  - graph inputs whose declared extents are positive and at most kMaxExtent (symbolic extents
//    count as 1), and whose float tensors, which a session allocates, come to at most
//    kMaxSessionBytes together;
//  - nodes with at least one output, the inputs that their operator cannot do without, only inputs
//    defined before them (graph inputs, constants, earlier outputs), axes that name one of
//    kMaxTensorRank dimensions, and shapes to fill or expand to that, when they are constant or
//    computed from constants, can be followed here and come to at most kMaxSessionBytes each: the
//    builder makes those tensors as it reads the file;
//  - convolutions and pools whose group, kernel extents, strides and dilations are 1 to kMaxExtent
//    and pads 0 to kMaxExtent, with dilated windows of at most kMaxExtent: the builder divides by
//    the group and works out windows in int;
//  - gathers at an axis counted from the first dimension, no arg-max or arg-min of a constant, and
//    axes of the first input (of concatenations, splits, gathers, soft-max and the like) within
//    its rank where this check can follow it: the builder folds such nodes over constants, and
//    slices gathers, at that axis unchecked;
//  - no comparison of constants, no empty constant joined to constants, no product with an empty
//    constant matrix and no empty value to pad or fill with, which the builder works out or reads
//    as it reads the file and cannot;
//  - outputs past the first read from no node but the recurrent ones and splits: the builder makes
//    only the first of any other, and counts the shapes of a later one without bound.
#pragma once

#include <cstdint>
#include <string>

namespace telvanor::onnx {
class Model;
}

namespace MNN {

inline constexpr int kMaxTensorRank = 16;
inline constexpr int64_t kMaxExtent = int64_t{1} << 24;
// Beyond the file's own tensors.
inline constexpr uint64_t kMaxSessionBytes = uint64_t{1} << 30;

// Empty for a sound graph, else what is wrong with it.
std::string CheckModelGraph(const telvanor::onnx::Model& model);

}  // namespace MNN
