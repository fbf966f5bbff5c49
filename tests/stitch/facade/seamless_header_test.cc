// A caller with the seamless facade's header alone calls every setter with the values that its
// headers name.
#include "stitch/facade/seamless_blender.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tvq::stitcher;

// Keeps what the facade hands on to the virtual setters that its base leaves without a store.
struct Settings : SeamlessBlenderBase {
  // Of the context given, only the pointer is kept. The test passes the address of a local int, so
  // an equal pointer proves that the value came through; it is never dereferenced here.
  void setOpenclContext(const OpenclContext& given) override { context = given.context; }
  void setDngImageParams(const hqc::DngImageParams& given) override { white = given.whiteLevel; }
  void setBeltImgAccuracyLevel(int level) override { accuracy = level; }
  void setCudaAsBlenderFlag(bool flag) override { cudaAsBlender = flag; }
  // Assigning a cv::Mat copies the header and shares the pixels, so the test can compare data
  // pointers to prove that its own matrix arrived. The second map is dropped; the test passes the
  // same matrix twice.
  void setFlowMap(const cv::Mat& first, const cv::Mat&) override { flowMap = first; }
  // This setter and the Calmtrack form below write the same sphereMap, so the field shows
  // whichever was called last. The arrangement has a field of its own and survives a later call of
  // this form.
  void setFisheye2SphereMap(cv::InputArray map) override { sphereMap = map.getMat(); }
  void setFisheye2SphereMapForCalmtrack(cv::InputArray map, int type) override {
    sphereMap = map.getMat();
    calmtrackArrangement = type;
  }
  void setTemplateAlpha(cv::InputArray alpha) override { templateAlpha = alpha.getMat(); }
  void setSmallestBlendAngle(float angle) override { smallestAngle = angle; }
  void setColorGainMap(cv::InputArray map) override { gainMap = map.getMat(); }
  void setLogoImage(cv::InputArray image) override { logo = image.getMat(); }
  void setRotation(cv::InputArray given) override { rotation = given.getMat(); }
  // Only the list is kept. The two cube setters store into separate fields and the test gives them
  // different lists, {4} and {5}, so a call that reached the wrong one would show.
  void setCube2PanoMaps(const std::vector<cv::Mat>&, const std::vector<int>& list) override {
    cubeList = list;
  }
  void setYUVCube2PanoMaps(const std::vector<cv::Mat>&, const std::vector<cv::Mat>&,
                           const std::vector<int>& list) override {
    yuvCubeList = list;
  }
  void setCube2PanoMapTex(const CudTextures& y, const CudTextures&) override {
    textures = static_cast<int>(y.size());
  }
  // Answers with the number of frames without touching them, which is why the test may pass null
  // pointers: two nulls give 2.
  int setFrame(const SharedMemoryFrames& frames) override {
    return static_cast<int>(frames.frames.size());
  }
  // The per-frame inputs: each form answers with its own code, so that the facade's overloads
  // are seen to reach their namesakes.
  int setImage(cv::InputArray left, cv::InputArray right, bool isFrame) override {
    return Took({left.getMat(), right.getMat()}, isFrame, 11);
  }
  int setImage(cv::InputArray input, bool isFrame) override {
    return Took({input.getMat()}, isFrame, 12);
  }
  // A form that has no flag records false. The second test presets the opposite value, so this
  // write is visible as well.
  int setImage(cv::InputArray input) override { return Took({input.getMat()}, false, 13); }
  int setFrame(InputLists inputs) override {
    std::vector<cv::Mat> images;
    // Takes a header of each listed matrix in list order, and the test relies on that order when
    // it compares left and right.
    for (const cv::_InputArray& input : inputs.lists) images.push_back(input.getMat());
    return Took(images, false, 14);
  }
  int setFrame(cv::InputArray left, cv::InputArray right) override {
    return Took({left.getMat(), right.getMat()}, false, 15);
  }
  int setFrame(cv::InputArray input) override { return Took({input.getMat()}, false, 16); }
  int setFlowFrame(const cv::Mat& first, const cv::Mat& second, bool flag) override {
    return Took({first, second}, flag, 17);
  }
  // Common end of the per-frame forms: it stores what arrived and returns the caller's code
  // unchanged. The codes 11 to 17 are distinct, so the number that comes back through the facade
  // names the override that ran.
  int Took(std::vector<cv::Mat> images, bool flag, int code) {
    frameImages = std::move(images);
    frameFlag = flag;
    return code;
  }
  hqc::Status init(const std::string&) override { return hqc::Status(); }

  // The base's own fields, which the facade cannot read.
  int Flow() const { return optFlowType; }
  int Arrangement() const { return fisheyeArrangeType; }
  int Speed() const { return speed; }
  float Ratio() const { return blendRatio; }
  bool Drone() const { return droneFlag; }
  int RangeMode() const { return rangeMode; }
  float LongitudeMin() const { return longitudeMin; }
  const std::string& DumpPath() const { return dumpPath; }
  bool Updated() const { return updateFlag; }

  // The starting values differ from those that the first test sets, for example -1 against an
  // accuracy of 1 and 0 against a white level of 4095. A setter that never arrived therefore fails
  // its check instead of passing by default.
  void* context = nullptr;
  float white = 0;
  int accuracy = -1, calmtrackArrangement = -1, textures = -1;
  bool cudaAsBlender = false;
  float smallestAngle = -1;
  cv::Mat flowMap, sphereMap, templateAlpha, gainMap, logo, rotation;
  std::vector<cv::Mat> frameImages;
  bool frameFlag = false;
  std::vector<int> cubeList, yuvCubeList;
};

TEST(SeamlessBlenderHeader, EverySetterTakesTheValuesItsHeadersName) {
  // The test keeps its own shared pointer to the settings, because after each call through the
  // facade it reads the stored values directly from this object.
  const auto settings = std::make_shared<Settings>();
  SeamlessBlender blender(settings, BGR_CPU, 0);
  int marker = 0;
  blender.setMapBuildMode(14);
  blender.setSpeed(1);
  blender.setBlendAngle(20.0f);
  blender.setFisheyeArrangeType(kArrangeSeparate);
  blender.setDroneFlag(true);
  blender.setLargeSearchRange(true);
  blender.setAlphaOverride(true);
  blender.setOpenclContext(OpenclContext{&marker, nullptr});
  hqc::DngImageParams params;
  params.whiteLevel = 4095;
  blender.setDngImageParams(params);
  blender.setBlendRatio(0.5f);
  blender.setSeamFinderEnable(true);
  blender.setColorAdjustEnable(true);
  blender.setColorAdjustMode(2);
  blender.setScaleFactor(1.5f);
  blender.setTemplateOption(3);
  blender.setOptFlowType(kFlowDense);
  blender.setMapSize(64, 32);
  blender.setBeltImgAccuracyLevel(1);
  blender.setTwoLevelBeltFlag(false);
  blender.setCudaAsBlenderFlag(true);
  blender.setFlowMode(true);
  blender.setStitchModeOfDIS(0);
  blender.setBlendZoneFlag(true);
  blender.setCudaKernelFlag(true);
  blender.setAlternatePresetFlag(true);
  blender.setBeltSize(90, 1620);
  // The map's elements are left unset: only its data pointer is compared later, and the overrides
  // that receive it do no arithmetic on it.
  const cv::Mat flow(4, 4, CV_32FC2, cv::Scalar::all(0)), map(64, 64, CV_32FC2);
  blender.setFlowMap(flow, flow);
  // The Calmtrack form has to come with its arrangement here, since the plain form that follows
  // replaces sphereMap but passes no arrangement. The checks below then see the map from the
  // second call and the arrangement from this one.
  blender.setFisheye2SphereMapForCalmtrack(map, kArrangeSideBySide);
  blender.setFisheye2SphereMap(map);
  const cv::Mat alpha(32, 64, CV_32FC1, cv::Scalar(0.5));
  blender.setTemplateAlpha(alpha);
  blender.setSmallestBlendAngle(1.0f);
  blender.setColorGainMap(alpha);
  blender.setLogoImage(cv::Mat(8, 8, CV_8UC4));
  blender.setRotation(cv::Mat::eye(3, 3, CV_32F));
  blender.setInputSize(96, 48);
  blender.setCube2PanoMaps({map}, {4});
  blender.setYUVCube2PanoMaps({map}, {map}, {5});
  // The first list holds two textures and the second none, so the stored count of 2 can only come
  // from the first. Only the size is read, so default textures are enough.
  blender.setCube2PanoMapTex(CudTextures(2), CudTextures{});
  blender.setUpdateFlag();
  blender.setBlenderAngleOptimize(false);
  blender.setTemplateMode(2);
  blender.setShiftedRange(false);
  blender.setRangeMode(1);
  blender.setAdjustIntensityFlag(true);
  blender.setTemplateAlphaOverride(true);
  blender.setFisheyeAlphaFlag(true);
  blender.setBeltUpdateFlag(true);
  blender.setFlowMaskOption(true, 10.0f);
  blender.setBeltGeometry(20, 360, 9);
  blender.setBeltImageParams(90, 60, 0, 0, 1);
  blender.setDumpPath("belt", 3);
  blender.setDumpFlags(false, false);
  EXPECT_EQ(blender.setFrame(SharedMemoryFrames{{nullptr, nullptr}}), 2);

  // The numbers that the blenders take: 5 the dense optical flow, 2 two separate images.
  EXPECT_EQ(settings->Flow(), 5);
  EXPECT_EQ(settings->Arrangement(), 2);
  EXPECT_EQ(settings->Speed(), 1);
  EXPECT_EQ(settings->Ratio(), 0.5f);
  EXPECT_TRUE(settings->Drone());
  EXPECT_EQ(settings->RangeMode(), 1);
  EXPECT_EQ(settings->LongitudeMin(), -180.0f);  // the belt geometry came last
  EXPECT_EQ(settings->DumpPath(), "belt");
  EXPECT_TRUE(settings->Updated());
  EXPECT_EQ(blender.getMapSize(), cv::Size(64, 32));
  int width = 0, height = 0;
  blender.getBeltSize(width, height);
  // The size read back is not the 90 by 1620 handed to setBeltSize. 180 and 3240 are twice those
  // numbers and also 20 * 9 and 360 * 9 from the later setBeltGeometry call, so a change to either
  // call needs a look at these two checks.
  EXPECT_EQ(width, 180);
  EXPECT_EQ(height, 3240);
  EXPECT_EQ(settings->context, &marker);
  EXPECT_EQ(settings->white, 4095.0f);
  EXPECT_EQ(settings->accuracy, 1);
  EXPECT_TRUE(settings->cudaAsBlender);
  // Equal data pointers mean that the facade passed the caller's matrix on and did not clone it.
  EXPECT_EQ(settings->flowMap.data, flow.data);
  EXPECT_EQ(settings->sphereMap.data, map.data);
  EXPECT_EQ(settings->calmtrackArrangement, kArrangeSideBySide);
  EXPECT_EQ(settings->templateAlpha.data, alpha.data);
  EXPECT_EQ(settings->smallestAngle, 1.0f);
  EXPECT_EQ(settings->gainMap.data, alpha.data);
  // The logo and the rotation were passed as temporaries, so no original is left whose pointer
  // could be compared; the size identifies them instead. The stored header shares ownership of the
  // elements and keeps them alive.
  EXPECT_EQ(settings->logo.size(), cv::Size(8, 8));
  EXPECT_EQ(settings->rotation.size(), cv::Size(3, 3));
  EXPECT_EQ(settings->cubeList, std::vector<int>{4});
  EXPECT_EQ(settings->yuvCubeList, std::vector<int>{5});
  EXPECT_EQ(settings->textures, 2);

  // Both flow types end up in the same field, so the second is set only after the first has been
  // read back as 5.
  blender.setOptFlowType(kFlowDynamicStitcher);
  EXPECT_EQ(settings->Flow(), 4);
}

TEST(SeamlessBlenderHeader, EachFrameInputReachesItsOwnForm) {
  const auto settings = std::make_shared<Settings>();
  SeamlessBlender blender(settings, BGR_CPU, 0);
  // The pixels are never read, so they stay unset. What matters is that each matrix has a buffer
  // of its own, which makes its data pointer a unique mark.
  const cv::Mat left(48, 48, CV_8UC3), right(48, 48, CV_8UC3), both(48, 96, CV_8UC3);
  const cv::Mat flow(4, 4, CV_32FC2), back(4, 4, CV_32FC2);
  const std::vector<const cv::Mat*> pair = {&left, &right}, single = {&both},
                                    flows = {&flow, &back};
  // Each row pairs one overload with the code of the override that it must reach, the matrices in
  // the order they must arrive and the flag. Forms without a flag expect false, as the overrides
  // record it.
  const struct {
    const char* form;
    std::function<int()> call;
    int code;
    std::vector<const cv::Mat*> images;
    bool flag;
  } cases[] = {
      {"image pair", [&] { return blender.setImage(left, right, true); }, 11, pair, true},
      {"image with flag", [&] { return blender.setImage(both, true); }, 12, single, true},
      {"image", [&] { return blender.setImage(both); }, 13, single, false},
      {"frame lists",
       [&] {
         // The lists are built inside the call and refer to left and right, which outlive every
         // row of the table.
         return blender.setFrame(InputLists(std::vector<cv::_InputArray>{left, right}));
       },
       14, pair, false},
      {"frame pair", [&] { return blender.setFrame(left, right); }, 15, pair, false},
      {"frame", [&] { return blender.setFrame(both); }, 16, single, false},
      {"flow frame", [&] { return blender.setFlowFrame(flow, back, true); }, 17, flows, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    settings->frameImages.clear();
    // Starting from the opposite of the expected flag proves that the call wrote it: the "image"
    // row expects false and so starts from true.
    settings->frameFlag = !c.flag;
    EXPECT_EQ(c.call(), c.code);
    // Has to stop the test on a mismatch, because the loop below indexes frameImages up to the
    // expected count and would read past the end of a shorter list.
    ASSERT_EQ(settings->frameImages.size(), c.images.size());
    for (size_t i = 0; i < c.images.size(); ++i) {
      // Compares position by position, so a facade that swapped left and right would fail even
      // though both matrices arrived.
      EXPECT_EQ(settings->frameImages[i].data, c.images[i]->data) << i;
    }
    EXPECT_EQ(settings->frameFlag, c.flag);
  }
}

}  // namespace
