/*
 * Runs ONNX models through the MNN interpreter interface and compares the tensors with numbers
 * that a Python script computes from the same inputs. The script also writes the model files,
 * sound or damaged, into a temporary folder that each such test owns. Data goes in through the
 * session's input tensor, a run fills the outputs, and callbacks can watch the nodes in between.
 * Other tests cover tensor layouts and shapes, the refusal of bad models, names and sessions, and
 * the conversion of pixels into input tensors.
 */
#include "platform/mnn/interpreter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "platform/mnn/image_process.h"
#include "support/files.h"
#include "support/process.h"

namespace MNN {
namespace {

// The kind is both the script's argument and the file's name, so asking twice for one kind in one
// folder gives the same path. The file lasts no longer than the TempDir.
std::string MakeModel(const support::TempDir& dir, const std::string& kind) {
  const std::string path = dir / (kind + ".onnx");
  support::CommandOutput({support::kPython, ONNX_MODELS, "make", kind, path});
  return path;
}

// A fixed seed makes a run repeatable. The values lie from -2 up to 2, so both signs reach the
// model.
std::vector<float> Random(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-2, 2);
  std::vector<float> v(count);
  for (float& x : v) x = value(rng);
  return v;
}

// The file is bare 32-bit floats in the host's byte order, with no header, so the script has to
// learn the shape from its other arguments or from the model.
std::string WriteFloats(const support::TempDir& dir, const std::string& name, const float* data,
                        size_t count) {
  return support::WriteFile(dir / name,
                            std::string_view(reinterpret_cast<const char*>(data), count * 4));
}

// The count comes from the expected values alone, so `actual` must hold at least that many floats.
// A failed ASSERT leaves this helper but not the test that called it.
void ExpectNear(const float* actual, const std::vector<double>& expected, double tolerance) {
  for (size_t k = 0; k < expected.size(); ++k) {
    ASSERT_NEAR(actual[k], expected[k], tolerance) << k;
  }
}

// The 8x8 size comes back after 12x20 to show that a session can shrink again with nothing left
// over from the larger run. The seed is h * w, so the first and third rounds feed the same 192
// values.
TEST(Interpreter, RunsOneModelAtSeveralSizesLikeNumpy) {
  support::TempDir dir;
  std::unique_ptr<Interpreter> net(Interpreter::createFromFile(MakeModel(dir, "conv").c_str()));
  ASSERT_TRUE(net);
  ScheduleConfig config;
  config.type = MNN_FORWARD_OPENCL;  // recorded; the layer runs on the CPU
  Session* session = net->createSession(config);
  ASSERT_TRUE(session);
  Tensor* input = net->getSessionInput(session, nullptr);
  // A null name picks the model's input, and must give the very tensor that its name gives.
  ASSERT_EQ(input, net->getSessionInput(session, "input_0"));
  for (const auto& [h, w] : {std::pair{8, 8}, std::pair{12, 20}, std::pair{8, 8}}) {
    SCOPED_TRACE(w);
    net->resizeTensor(input, 1, 3, h, w);
    net->resizeSession(session);
    const std::vector<float> x = Random(3 * h * w, h * w);
    // The host pointer is fetched anew in each round, after the resize, because a resize may move
    // the tensor's memory. The Tensor pointer itself stays valid throughout.
    std::copy(x.begin(), x.end(), input->host<float>());
    ASSERT_EQ(net->runSession(session), NO_ERROR);
    const Tensor* out = net->getSessionOutput(session, nullptr);
    EXPECT_EQ(out->shape(), (std::vector<int>{1, 2, h, w}));
    const auto expected = support::ParseNumbers(
        support::CommandOutput({support::kPython, ONNX_MODELS, "conv", std::to_string(h),
                                std::to_string(w), WriteFloats(dir, "x.f32", x.data(), x.size())}));
    // ExpectNear trusts the expected count, so the sizes have to agree before it reads the output.
    ASSERT_EQ(expected.size(), static_cast<size_t>(out->elementSize()));
    ExpectNear(out->host<float>(), expected, 1e-5);
  }
}

// One node's record. The callback before the node fills the name and inputs, and the one after it
// fills the outputs.
struct Seen {
  std::string name;
  std::vector<float> inputs, outputs;
};

// Every node that the callbacks name, with its inputs and outputs laid end to end.
std::vector<Seen> RunWithCallBacks(Interpreter& net, Session* session) {
  std::vector<Seen> seen;
  // The values are copied out during the callback, so the record doesn't depend on what the
  // tensors hold later in the run.
  const auto flatten = [](const std::vector<Tensor*>& tensors) {
    std::vector<float> all;
    for (const Tensor* t : tensors)
      all.insert(all.end(), t->host<float>(), t->host<float>() + t->elementSize());
    return all;
  };
  const TensorCallBack before = [&](const std::vector<Tensor*>& tensors, const std::string& name) {
    seen.push_back({name, flatten(tensors), {}});
    return true;
  };
  // This relies on the two callbacks coming in pairs: the last record must be the one that
  // `before` pushed for the same node, or the outputs would land on another node.
  const TensorCallBack after = [&](const std::vector<Tensor*>& tensors, const std::string& name) {
    EXPECT_EQ(seen.back().name, name);
    seen.back().outputs = flatten(tensors);
    return true;
  };
  EXPECT_EQ(net.runSessionWithCallBack(session, before, after), NO_ERROR);
  return seen;
}

// `lines` holds three per node: its name, its inputs and its outputs.
void ExpectNodes(const std::vector<Seen>& seen, const std::vector<std::string>& lines) {
  ASSERT_EQ(lines.size(), 3 * seen.size());
  for (size_t k = 0; k < seen.size(); ++k) {
    SCOPED_TRACE(seen[k].name);
    EXPECT_EQ(seen[k].name, lines[3 * k]);
    const auto inputs = support::ParseNumbers(lines[3 * k + 1]);
    const auto outputs = support::ParseNumbers(lines[3 * k + 2]);
    ASSERT_EQ(seen[k].inputs.size(), inputs.size());
    ASSERT_EQ(seen[k].outputs.size(), outputs.size());
    ExpectNear(seen[k].inputs.data(), inputs, 1e-6);
    ExpectNear(seen[k].outputs.data(), outputs, 1e-5);
  }
}

TEST(Interpreter, CallbacksSeeEveryNodeByName) {
  support::TempDir dir;
  std::unique_ptr<Interpreter> net(Interpreter::createFromFile(MakeModel(dir, "layers").c_str()));
  ASSERT_TRUE(net);
  Session* session = net->createSession(ScheduleConfig());
  const std::vector<float> a = Random(128, 1), b = Random(128, 2);
  std::copy(a.begin(), a.end(), net->getSessionInput(session, "a")->host<float>());
  std::copy(b.begin(), b.end(), net->getSessionInput(session, "b_in")->host<float>());
  const std::vector<Seen> seen = RunWithCallBacks(*net, session);

  const std::vector<std::string> lines =
      support::Split(support::CommandOutput({support::kPython, ONNX_MODELS, "layers",
                                             WriteFloats(dir, "a.f32", a.data(), a.size()),
                                             WriteFloats(dir, "b.f32", b.data(), b.size())}),
                     '\n');
  ExpectNodes(seen, lines);
  // The graph's outputs came out of the same run.
  const Tensor* mp = net->getSessionOutput(session, "mp");
  // Index 14 is the outputs line of the fifth node, whose result is the graph output `mp`.
  ExpectNear(mp->host<float>(), support::ParseNumbers(lines[3 * 4 + 2]), 1e-5);

  // A false return ends the sequence.
  int calls = 0;
  // The first call returns true because 1 < 2, and the second returns false because 2 < 2 fails,
  // so the count stops at 2. The null second callback shows that either one may be left out.
  net->runSessionWithCallBack(
      session, [&](const std::vector<Tensor*>&, const std::string&) { return ++calls < 2; },
      nullptr);
  EXPECT_EQ(calls, 2);
}

// A node with two outputs hands both to the callbacks and to the nodes after it, and a graph output
// is the session's tensor, as after a plain run.
TEST(Interpreter, CallbacksSeeEveryOutputOfANode) {
  support::TempDir dir;
  std::unique_ptr<Interpreter> net(Interpreter::createFromFile(MakeModel(dir, "split").c_str()));
  ASSERT_TRUE(net);
  Session* session = net->createSession(ScheduleConfig());
  const std::vector<float> x = Random(36, 3);
  std::copy(x.begin(), x.end(), net->getSessionInput(session, "x")->host<float>());
  const std::vector<std::string> lines =
      support::Split(support::CommandOutput({support::kPython, ONNX_MODELS, "split",
                                             WriteFloats(dir, "x.f32", x.data(), x.size())}),
                     '\n');

  ASSERT_EQ(net->runSession(session), NO_ERROR);
  // Index 8 is the outputs line of the third node, the one that produces `prod`.
  const auto product = support::ParseNumbers(lines[3 * 2 + 2]);
  ExpectNear(net->getSessionOutput(session, "prod")->host<float>(), product, 1e-6);
  // Clearing the output makes the later comparison prove that the callback run wrote it; otherwise
  // the values of the plain run would still be there and pass.
  std::fill_n(net->getSessionOutput(session, "prod")->host<float>(), product.size(), 0.0f);

  ExpectNodes(RunWithCallBacks(*net, session), lines);
  ExpectNear(net->getSessionOutput(session, "prod")->host<float>(), product, 1e-6);
  // Only pointers are kept here, since the question is which tensors were handed over and not what
  // they held.
  std::vector<const Tensor*> handed;
  net->runSessionWithCallBack(session, nullptr,
                              [&](const std::vector<Tensor*>& tensors, const std::string& name) {
                                if (name == "split") handed.assign(tensors.begin(), tensors.end());
                                return true;
                              });
  ASSERT_EQ(handed.size(), 2u);
  // Equal addresses mean that the callback saw the session's own output tensor and not a copy of
  // it.
  EXPECT_EQ(handed[0], net->getSessionOutput(session, "y1"));
}

TEST(Interpreter, HostCopiesConvertTheLayout) {
  // Five channels don't divide by four, so the packed layout needs a second group that is only
  // partly filled.
  const std::vector<int> nchw = {2, 5, 3, 4};
  std::unique_ptr<Tensor> session(Tensor::CreateSessionTensor(nchw));
  float* data = session->host<float>();
  // Each element holds its own index in the planar order, so a value tells where it came from.
  for (int k = 0; k < session->elementSize(); ++k) data[k] = static_cast<float>(k);
  for (const auto type : {Tensor::TENSORFLOW, Tensor::CAFFE_C4}) {
    SCOPED_TRACE(type);
    Tensor host(session.get(), type, true);
    ASSERT_TRUE(session->copyToHostTensor(&host));
    const float* h = host.host<float>();
    for (int n = 0; n < 2; ++n) {
      for (int c = 0; c < 5; ++c) {
        for (int y = 0; y < 3; ++y) {
          for (int x = 0; x < 4; ++x) {
            const float expected = static_cast<float>(((n * 5 + c) * 3 + y) * 4 + x);
            // For n = 0, c = 4, y = 1, x = 2 the value is (4 * 3 + 1) * 4 + 2 = 54. With channels
            // last it sits at (1 * 4 + 2) * 5 + 4 = 34. Packed by four, channel 4 opens the second
            // group, so it sits at ((1 * 3 + 1) * 4 + 2) * 4 + 0 = 72.
            const size_t at = type == Tensor::TENSORFLOW
                                  ? ((n * 3 + y) * 4 + x) * 5 + c
                                  : (((n * 2 + c / 4) * 3 + y) * 4 + x) * 4 + c % 4;
            ASSERT_EQ(h[at], expected);
          }
        }
      }
    }
    // The packed tensor still reports five channels, not the eight that its groups have room for;
    // the channels-last one reports its extents in its own order.
    EXPECT_EQ(host.shape(), type == Tensor::TENSORFLOW ? (std::vector<int>{2, 3, 4, 5}) : nchw);
    std::unique_ptr<Tensor> back(Tensor::CreateSessionTensor(nchw));
    ASSERT_TRUE(back->copyFromHostTensor(&host));
    // The round trip only moves floats about, so it has to return the same bytes, with no
    // tolerance.
    EXPECT_EQ(std::memcmp(back->host<float>(), data, session->size()), 0);
  }
}

// Copies need equal extents, not only an equal count of bytes.
TEST(Interpreter, HostCopiesNeedEqualExtents) {
  const struct {
    std::vector<int> from, to;
    bool copies;
  } copies[] = {
      {{3, 4}, {3, 4}, true},
      {{3, 4}, {2, 6}, false},
      {{12}, {1, 3, 2, 2}, false},
      {{1, 3, 2, 2}, {12}, false},
  };
  // Both sides hold 12 elements in each of these cases, so a check of the byte count alone would
  // let the unequal shapes through.
  for (const auto& c : copies) {
    Tensor from(c.from, halide_type_t{}, Tensor::CAFFE), to(c.to, halide_type_t{}, Tensor::CAFFE);
    EXPECT_EQ(to.copyFromHostTensor(&from), c.copies) << c.from.size() << " to " << c.to.size();
  }
  // A host tensor made after a null one, as a name the session lacks gives, has nothing to copy.
  for (const auto type : {Tensor::TENSORFLOW, Tensor::CAFFE, Tensor::CAFFE_C4}) {
    SCOPED_TRACE(type);
    Tensor none(nullptr, type);
    Tensor session({1, 3, 2, 2}, halide_type_t{}, Tensor::CAFFE);
    EXPECT_TRUE(none.shape().empty());
    EXPECT_EQ(none.size(), 0);
    // The requested layout is kept even though there was no tensor to take a shape from.
    EXPECT_EQ(none.getDimensionType(), type);
    EXPECT_FALSE(none.copyFromHostTensor(&session));
    EXPECT_FALSE(session.copyFromHostTensor(&none));
    EXPECT_FALSE(none.copyToHostTensor(&session));
  }
}

TEST(Interpreter, RefusesJunkAndUnknownNames) {
  const std::string junk = "not a model at all";
  EXPECT_EQ(Interpreter::createFromBuffer(junk.data(), junk.size()), nullptr);
  EXPECT_EQ(Interpreter::createFromFile("/nonexistent/model.onnx"), nullptr);
  support::TempDir dir;
  EXPECT_EQ(Interpreter::createFromFile(dir.path().c_str()), nullptr) << "a folder";
  std::unique_ptr<Interpreter> net(Interpreter::createFromFile(MakeModel(dir, "conv").c_str()));
  Session* session = net->createSession(ScheduleConfig());
  // Names are matched exactly: the model's input is `input_0`, and a capital letter makes it
  // unknown.
  EXPECT_EQ(net->getSessionInput(session, "Input_0"), nullptr);
  EXPECT_EQ(net->getSessionOutput(session, "flow"), nullptr);
  EXPECT_EQ(net->getSessionInputAll(session).size(), 1u);
  // A run at an impossible size fails with a code, not an exception.
  net->resizeTensor(net->getSessionInput(session, nullptr), 1, 5, 4, 4);
  // The convolution takes three channels and the input now has five.
  EXPECT_NE(net->runSession(session), NO_ERROR);
  // A released session, or another interpreter's, is no session of this one.
  std::unique_ptr<Interpreter> other(Interpreter::createFromFile(MakeModel(dir, "conv").c_str()));
  Session* foreign = other->createSession(ScheduleConfig());
  // The pointer keeps its value after the release, and the second call with it must return false
  // instead of releasing again.
  ASSERT_TRUE(net->releaseSession(session));
  EXPECT_FALSE(net->releaseSession(session));
  for (Session* refused : {session, foreign}) {
    EXPECT_EQ(net->getSessionInput(refused, nullptr), nullptr);
    EXPECT_EQ(net->getSessionOutput(refused, nullptr), nullptr);
    EXPECT_TRUE(net->getSessionInputAll(refused).empty());
    EXPECT_TRUE(net->getSessionOutputAll(refused).empty());
    // This call has no result to check; it only has to return and leave things as they were.
    net->resizeSession(refused);
    EXPECT_EQ(net->runSession(refused), INVALID_SESSION);
    EXPECT_EQ(net->runSessionWithCallBack(refused, nullptr, nullptr), INVALID_SESSION);
  }
  // The foreign session was refused by `net` alone and still runs in the interpreter that made it.
  EXPECT_EQ(other->runSession(foreign), NO_ERROR);
}

// A shape that no tensor can hold is refused where the call has a result, and otherwise leaves
// the tensor as it was or without memory and with no elements, never ending the process.
TEST(Interpreter, RefusesShapesThatNoTensorHolds) {
  support::TempDir dir;
  std::unique_ptr<Interpreter> net(Interpreter::createFromFile(MakeModel(dir, "conv").c_str()));
  Session* session = net->createSession(ScheduleConfig());
  Tensor* input = net->getSessionInput(session, nullptr);
  // A sound size comes first, so that the refused ones below have a known state to leave
  // untouched.
  net->resizeTensor(input, 1, 3, 8, 8);
  const struct {
    const char* shape;
    int n, c, h, w;
  } cases[] = {
      {"a negative extent", 1, 3, -8, 8},
      {"a product past the address space", 65536, 65536, 65536, 65536},
      {"more bytes than an int counts", 1, 3, 1 << 14, 1 << 14},
  };
  // The product 65536^4 is 2^64, which wraps to 0 in 64 bits and would look like an empty tensor.
  // The last case has 3 * 2^28 elements, or 3221225472 bytes, which is more than the 2147483647 an
  // int can hold. After each refusal the input still has its 768 bytes and the session still runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    net->resizeTensor(input, c.n, c.c, c.h, c.w);
    EXPECT_EQ(input->shape(), (std::vector<int>{1, 3, 8, 8}));
    EXPECT_EQ(input->size(), 3 * 8 * 8 * 4);
    EXPECT_EQ(net->runSession(session), NO_ERROR);
  }
  Tensor negative({1, -3, 2, 2}, halide_type_t{}, Tensor::CAFFE);
  EXPECT_EQ(negative.size(), 0);
  // Such a shape counts no elements, and no extent lies past the dimensions.
  Tensor wide({2, 65536, 65536, 1}, halide_type_t{}, Tensor::CAFFE);
  Tensor sound({2, 3, 4, 5}, halide_type_t{}, Tensor::CAFFE);
  EXPECT_EQ(wide.size(), 0);
  EXPECT_EQ(wide.elementSize(), 0);
  // Stride 0 would be 65536 * 65536 * 1 = 2^32, which no int holds, so it is given as 0. Stride 1
  // is 65536 * 1 and still fits, which shows that strides are judged one at a time.
  EXPECT_EQ(wide.stride(0), 0);
  EXPECT_EQ(wide.stride(1), 65536);
  EXPECT_EQ(negative.elementSize(), 0);
  EXPECT_EQ(sound.elementSize(), 120);
  // A stride is the product of the extents after it: 3 * 4 * 5 = 60 for the first dimension and 1
  // for the last.
  EXPECT_EQ(sound.stride(0), 60);
  EXPECT_EQ(sound.stride(3), 1);
  EXPECT_EQ(sound.length(3), 5);
  EXPECT_EQ(sound.length(4), 0);
  EXPECT_EQ(sound.length(-1), 0);
  EXPECT_FALSE(input->copyFromHostTensor(&negative));
  // Rounding 2147483646 channels up to whole groups of four gives 2147483648, one more than an int
  // can hold, so the padded extent has to be checked as well as the given one.
  Tensor packed({1, INT32_MAX - 1, 1, 1}, halide_type_t{}, Tensor::CAFFE_C4);
  EXPECT_EQ(packed.size(), 0);
  EXPECT_TRUE(net->getSessionInputAll(nullptr).empty());
  EXPECT_TRUE(net->getSessionOutputAll(nullptr).empty());
}

// Each fixture is the convolution model with one fault; OpenCV would read past a tensor, allocate
// without bound, dereference a missing input or abort on an exception, or the session would.
TEST(Interpreter, RefusesDamagedModelsBeforeBuildingThem) {
  // The names are arguments for the script, which has to know each of them.
  const char* damages[] = {
      "weight_longer_than_its_bytes",
      "weight_far_longer_than_its_bytes",
      "weight_extents_overflow",
      "weight_negative_extent",
      "weight_extent_beyond_bound",
      "weight_too_many_dimensions",
      "weight_unknown_type",
      "weight_string_type",
      "weight_typed_short",
      "weight_raw_and_typed",
      "weight_in_wrong_typed_field",
      "weight_without_data",
      "weight_in_a_file_beside",
      "constant_node_longer_than_its_bytes",
      "input_extent_wraps_negative",
      "input_larger_than_a_session",
      "input_zero_extent",
      "input_negative_extent",
      "node_without_output",
      "conv_without_weights",
      "conv_weights_unnamed",
      "conv_weights_undefined",
      "conv_group_zero",
      "conv_transpose_group_zero",
      "conv_dilation_past_int",
      "gather_axis_from_the_end",
      "gather_axis_past_the_rank",
      "argmax_of_a_constant",
      "concat_of_constants_past_their_rank",
      "comparison_of_constants",
      "empty_constant_joined",
      "gemm_of_an_empty_matrix",
      "pad_with_an_empty_value",
      "fill_with_an_empty_value",
      "later_output_read",
      "slice_axis_far_out",
      "constant_of_shape_without_bound",
      "expand_constant_without_bound",
      "constant_of_shape_from_a_concat",
      "expand_to_a_product",
  };
  support::TempDir dir;
  for (const char* damage : damages) {
    SCOPED_TRACE(damage);
    const std::string path = dir / (std::string(damage) + ".onnx");
    support::CommandOutput({support::kPython, ONNX_MODELS, "damaged", damage, path});
    const std::string bytes = support::ReadFile(path);
    // An empty file would be refused too and make the case pass without testing its damage.
    ASSERT_FALSE(bytes.empty());
    std::unique_ptr<Interpreter> net(Interpreter::createFromBuffer(bytes.data(), bytes.size()));
    EXPECT_FALSE(net);
    // Loading has already failed the check above by this point. Trying a session as well tells
    // whether the fault would at least be caught there, and the loop goes on to the next damage.
    if (net) {
      EXPECT_EQ(net->createSession(ScheduleConfig()), nullptr);
    }
  }
}

// Weights in raw bytes or in typed fields, empty tensors, shapes computed from constants, a gather
// at the last axis and an output that nothing reads load, and the convolutions give one result.
TEST(Interpreter, LoadsSoundModelsOfEveryDataForm) {
  support::TempDir dir;
  for (const char* kind : {"bino", "layers", "conv_gather", "conv_dropout"}) {
    SCOPED_TRACE(kind);
    const std::string bytes = support::ReadFile(MakeModel(dir, kind));
    std::unique_ptr<Interpreter> net(Interpreter::createFromBuffer(bytes.data(), bytes.size()));
    ASSERT_TRUE(net);
    EXPECT_TRUE(net->createSession(ScheduleConfig()));
  }
  const std::vector<float> x = Random(3 * 6 * 5, 4);
  // The outputs are copied because each interpreter, with its session and tensors, is gone at the
  // end of its round.
  std::vector<std::vector<float>> results;
  for (const char* kind : {"conv", "conv_typed", "conv_plus_zeros"}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<Interpreter> net(Interpreter::createFromFile(MakeModel(dir, kind).c_str()));
    ASSERT_TRUE(net);
    Session* session = net->createSession(ScheduleConfig());
    Tensor* input = net->getSessionInput(session, nullptr);
    net->resizeTensor(input, 1, 3, 6, 5);
    // No resizeSession comes between the resize and this copy, so resizeTensor alone must leave
    // the input with memory for its 90 floats.
    std::copy(x.begin(), x.end(), input->host<float>());
    ASSERT_EQ(net->runSession(session), NO_ERROR);
    const Tensor* out = net->getSessionOutput(session, nullptr);
    results.emplace_back(out->host<float>(), out->host<float>() + out->elementSize());
  }
  // The comparison is exact: the three models differ in how their data is stored or joined, and
  // that must not change a single bit of the result.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
  // Two output channels of 6 by 5 make 60 values, which also rules out three equal but empty
  // results.
  EXPECT_EQ(results[0].size(), 2u * 6 * 5);
}

TEST(ImageProcess, MapsPixelsIntoPlanesAndRefusesAnotherSize) {
  CV::ImageProcess::Config config;
  config.sourceFormat = CV::BGR;
  config.destFormat = CV::RGB;
  // Mean and scale are indexed by the destination's channel, so entry 0 applies to red here even
  // though red comes last in the source. The other channels keep their defaults, which leave
  // values unchanged.
  config.mean[0] = 10;
  config.normal[0] = 0.5f;
  std::unique_ptr<CV::ImageProcess> process(CV::ImageProcess::create(config));
  ASSERT_TRUE(process);
  const uint8_t bgr[] = {1, 2, 30, 4, 5, 60};  // two pixels
  std::unique_ptr<Tensor> tensor(Tensor::CreateSessionTensor({1, 3, 1, 2}));
  ASSERT_EQ(process->convert(bgr, 2, 1, 0, tensor.get()), NO_ERROR);
  const float* t = tensor->host<float>();
  // Two pixels make planes of two floats: red at 0 and 1, green from 2, blue from 4. Red 30
  // becomes (30 - 10) * 0.5 = 10, and red 60 becomes 25.
  EXPECT_EQ(t[0], (30 - 10) * 0.5f);
  EXPECT_EQ(t[1], (60 - 10) * 0.5f);
  EXPECT_EQ(t[2], 2);
  EXPECT_EQ(t[4], 1);
  // One by two has the same number of pixels as the tensor's two by one, so the refusal has to
  // come from the extents and not from the count.
  EXPECT_NE(process->convert(bgr, 1, 2, 0, tensor.get()), NO_ERROR);
  config.sourceFormat = CV::GRAY;
  EXPECT_EQ(CV::ImageProcess::create(config), nullptr);
}

// Rows may be padded; a stride shorter than a row, or negative, is refused.
TEST(ImageProcess, ReadsPaddedRowsAndRefusesShortStrides) {
  CV::ImageProcess::Config config;
  config.sourceFormat = CV::RGB;
  config.destFormat = CV::RGB;
  std::unique_ptr<CV::ImageProcess> process(CV::ImageProcess::create(config));
  // The second row has no padding after it, so the array ends at 8 + 6 = 14 bytes and the
  // conversion must not read a full stride there.
  const uint8_t padded[] = {1, 2, 3, 4, 5, 6, 99, 99, 7, 8, 9, 10, 11, 12};  // 2x2, stride 8
  std::unique_ptr<Tensor> tensor(Tensor::CreateSessionTensor({1, 3, 2, 2}));
  // The 99s are padding, and one showing up in the result would mean that the stride was ignored.
  ASSERT_EQ(process->convert(padded, 2, 2, 8, tensor.get()), NO_ERROR);
  const float* t = tensor->host<float>();
  EXPECT_EQ(std::vector<float>(t, t + 12),
            (std::vector<float>{1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}));
  // A row takes 6 bytes, so 5 is one too few, and -6 is long enough but runs the wrong way.
  for (const int stride : {-6, 5}) {
    SCOPED_TRACE(stride);
    EXPECT_NE(process->convert(padded, 2, 2, stride, tensor.get()), NO_ERROR);
  }
}

// Channel c of pixel p lands at c * pixels + p in planes, at ((c / 4) * pixels + p) * 4 + c % 4
// packed by four, where the channels beyond the picture's stay zero.
TEST(ImageProcess, WritesPlanesOrPacksThemByFour) {
  CV::ImageProcess::Config config;
  config.sourceFormat = CV::RGBA;
  config.destFormat = CV::BGR;
  // Each channel gets its own mean (1, 2, 3) and scale (0.5, 1, 1.5), so mixing up two channels
  // changes the result.
  for (int c = 0; c < 3; ++c) {
    config.mean[c] = 1.0f + c;
    config.normal[c] = 0.5f * (c + 1);
  }
  std::unique_ptr<CV::ImageProcess> process(CV::ImageProcess::create(config));
  const int w = 3, h = 2, pixels = w * h;
  std::vector<uint8_t> rgba(4 * pixels);
  // The largest byte is 7 * 23 + 3 = 164, so nothing wraps and the 24 bytes are all different.
  for (size_t k = 0; k < rgba.size(); ++k) rgba[k] = static_cast<uint8_t>(7 * k + 3);
  std::unique_ptr<Tensor> session(Tensor::CreateSessionTensor({1, 3, h, w}));
  for (const auto layout : {Tensor::CAFFE, Tensor::CAFFE_C4}) {
    SCOPED_TRACE(layout);
    Tensor host(session.get(), layout, true);
    ASSERT_EQ(process->convert(rgba.data(), w, h, 0, &host), NO_ERROR);
    const float* t = host.host<float>();
    // Six pixels take 3 * 6 * 4 = 72 bytes as planes and 4 * 6 * 4 = 96 when packed, where a
    // fourth slot pads each pixel.
    ASSERT_EQ(host.size(), (layout == Tensor::CAFFE ? 3 : 4) * pixels * 4);
    for (int p = 0; p < pixels; ++p) {
      for (int c = 0; c < 3; ++c) {
        const float colour = rgba[4 * p + (2 - c)];  // blue, green, red from RGBA
        const size_t at = layout == Tensor::CAFFE ? c * pixels + p : p * 4 + c;
        // For the first pixel, blue is byte 2 with the value 17, which gives (17 - 1) * 0.5 = 8.
        EXPECT_EQ(t[at], (colour - config.mean[c]) * config.normal[c]) << p << " " << c;
      }
      if (layout == Tensor::CAFFE_C4) {
        EXPECT_EQ(t[p * 4 + 3], 0.0f);
      }
    }
  }
  // Host tensors without memory are neither written nor copied from or to.
  Tensor empty(session.get(), Tensor::CAFFE, false);
  EXPECT_NE(process->convert(rgba.data(), w, h, 0, &empty), NO_ERROR);
  EXPECT_FALSE(session->copyToHostTensor(&empty));
  EXPECT_FALSE(session->copyFromHostTensor(&empty));
  // The packed layout is tried as well because its copies have to rearrange the data and can't be
  // a plain block copy.
  Tensor packed_empty(session.get(), Tensor::CAFFE_C4, false);
  EXPECT_FALSE(session->copyToHostTensor(&packed_empty));
  EXPECT_FALSE(session->copyFromHostTensor(&packed_empty));
}

}  // namespace
}  // namespace MNN
