#include "render/model/model_streams.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "asset/fisheye/fisheye_model.h"
#include "render/model/scripted_stabilizer.h"
#include "render/object/fisheye_render_object.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "render/stitcher/stitch_fusion.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "vision/flow/neural/neural_flow.h"

namespace qelrender {
namespace {

using T = RenderModelType;

// A fisheye object that asks for what the test says, as the dynamic-stitch objects do.
class AskingFisheye : public FisheyeRenderObject {
 public:
  AskingFisheye(bool stitcher, bool fusion)
      : FisheyeRenderObject(Setup(), "AskingFisheye"), stitcher__(stitcher), fusion__(fusion) {}
  bool NeedStitcher() override { return stitcher__; }
  bool NeedImageFusion() override { return fusion__; }
  int SetupResources() override { return 0; }

 protected:
  void UpdateParams(qelengine::Camera*, bool) override {}
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override { return {}; }
  void ApplyUniforms(const std::shared_ptr<MediaTexture>&) override {}

 private:
  bool stitcher__, fusion__;
};

T StitchType() {
  T type = T::MakeSphereStitching(CreateFisheyeModelFromOffset(support::kPairOffsetV2), true, 0, 0);
  type.SetHWAccelFlags(0);
  return type;
}

// A stand-in for the neural flow estimator: no model file exists, only the object is handed on.
std::shared_ptr<hqz::flow::NeuralFlowContext> StandInEstimator() {
  return std::make_shared<hqz::flow::NeuralFlowContext>("missing.mnn", 1,
                                                        hqz::flow::NeuralFlowConfig(0));
}

TEST(ModelStreamsTest, FisheyeObjectsGetWhatTheyAskForAndReuseIt) {
  const T type = StitchType();
  auto stabilizer = std::make_shared<ScriptedStabilizer>(0.001);
  StreamRecord record;
  record.savedFlowEstimator = StandInEstimator();

  auto first = std::make_shared<AskingFisheye>(true, true);
  EXPECT_EQ(SetUpFisheyeObject(first, record, type, nullptr, stabilizer), first);
  ASSERT_NE(record.stitcher, nullptr);
  ASSERT_NE(record.fusion, nullptr);
  EXPECT_EQ(first->stitcher_, record.stitcher);
  EXPECT_EQ(first->fusion_, record.fusion);
  EXPECT_EQ(record.stitcher->GetStabType(), 2);
  EXPECT_TRUE(record.stitcher->GetDynamicVertex());
  EXPECT_EQ(record.stitcher->GetFlowEstimator(), record.savedFlowEstimator);

  const std::shared_ptr<DynamicStitcher> stitcher = record.stitcher;
  const std::shared_ptr<StitchFusion> fusion = record.fusion;
  auto second = std::make_shared<AskingFisheye>(true, true);
  {
    support::LogCapture log;
    SetUpFisheyeObject(second, record, type, nullptr, nullptr);
    EXPECT_TRUE(log.Contains("use existing stitcher"));
    EXPECT_TRUE(log.Contains("use existing fusion instance"));
  }
  EXPECT_EQ(second->stitcher_, stitcher);
  EXPECT_EQ(second->fusion_, fusion);
  EXPECT_EQ(stitcher->GetStabType(), -1);

  // An empty object changes nothing; one that asks for neither releases both.
  EXPECT_EQ(SetUpFisheyeObject(nullptr, record, type, nullptr, nullptr), nullptr);
  EXPECT_EQ(record.stitcher, stitcher);
  auto plain = std::make_shared<AskingFisheye>(false, false);
  SetUpFisheyeObject(plain, record, type, nullptr, nullptr);
  EXPECT_EQ(record.stitcher, nullptr);
  EXPECT_EQ(record.fusion, nullptr);
  EXPECT_EQ(plain->stitcher_, nullptr);
}

// Across a type change the stitcher stays unless its settings change, the fusion unless the
// acceleration flags do, and the estimator goes on to the next stitcher unless the model path
// changes (the stitcher itself keeps its old path).
TEST(ModelStreamsTest, ReusableStitchingSurvivesATypeChange) {
  const T current = StitchType();
  const struct {
    const char* change;
    void (*apply)(T&);
    bool stitcher, fusion, estimator;
  } cases[] = {
      {"nothing stitch-related", [](T& t) { t.SetSphereSlices(40); }, true, true, true},
      {"flow model path", [](T& t) { t.flowModelPath_ = "other.mnn"; }, true, true, false},
      {"dynamic stitch type", [](T& t) { t.SetDynamicStitchType(5); }, false, true, true},
      {"calmtrack map size", [](T& t) { t.calmtrackMapWidth_ = 400; }, false, true, true},
      {"acceleration flags", [](T& t) { t.SetHWAccelFlags(8); }, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    T next = current;
    c.apply(next);
    StreamRecord main, secondary;
    const auto estimator = StandInEstimator();
    SetUpFisheyeObject(std::make_shared<AskingFisheye>(true, true), main, current, nullptr,
                       nullptr);
    main.stitcher->SetFlowEstimator(estimator);
    const auto stitcher = main.stitcher;
    const auto fusion = main.fusion;
    KeepReusableStitching(main, secondary, current, next);
    EXPECT_EQ(main.stitcher == stitcher, c.stitcher);
    EXPECT_EQ(main.fusion == fusion, c.fusion);
    EXPECT_EQ(main.savedFlowEstimator == estimator, c.estimator);
    EXPECT_EQ(secondary.stitcher, nullptr);

    // The next object's stitcher, new or kept, gets the estimator that was kept.
    SetUpFisheyeObject(std::make_shared<AskingFisheye>(true, true), main, next, nullptr, nullptr);
    EXPECT_EQ(main.stitcher->GetFlowEstimator(), c.estimator ? estimator : nullptr);
  }
}

// No frames show nothing: neither object is asked, shown or hidden, and the stream shown stays.
TEST(ModelStreamsTest, NoFramesShowNothing) {
  StreamRecord main, secondary;
  main.object = std::make_shared<AskingFisheye>(false, false);
  secondary.object = std::make_shared<AskingFisheye>(false, false);
  main.object->visible = false;
  secondary.object->visible = true;
  int32_t shown = 1;
  EXPECT_FALSE(ShowFrames(main, secondary, {}, tvq::ClipTime(0, 0.0), shown));
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(main.object->visible);
  EXPECT_TRUE(secondary.object->visible);
  EXPECT_TRUE(CanStreamsRender(main, secondary, {}));
}

}  // namespace
}  // namespace qelrender
