/*
 * Puts one interface over several blender implementations and forwards calls to the one chosen by
 * type number, or handed in, at construction. An unknown type leaves the pointer null instead of
 * throwing. Setters and getters then do nothing, calls with an integer result return -1, and the
 * two initialisers return an unsupported status. Settings are passed straight on and not kept
 * here, so one made without an implementation is lost. init checks the offset and the device
 * before the implementation sees the offset.
 */
#include "stitch/facade/seamless_blender.h"

#include <utility>

#include "base/log.h"
#include "lens/offset/offset_fault.h"
#include "stitch/cuda/cuda_hpc_seamless_blender.h"
#include "stitch/cuda/cuda_seamless_blender.h"
#include "stitch/facade/template_blender.h"
#include "stitch/seamless/seamless_blender_formats.h"
#include "stitch/seamless/seamless_blender_vulkan.h"

namespace tvq::stitcher {
namespace {

// The types that CreateImplementation builds.
constexpr int kTypes[] = {BGR_CPU,      BGR_CUDA, NV12_CPU, NV12_CUDA, YUV420P_CPU,
                          YUV420P_CUDA, RAW_CPU,  VULKAN,   CUDA_HPC};

// Returns null for a type it does not know, which the constructor takes as its signal. A case
// added here belongs in kTypes too, because the message for an unsupported type is built from that
// list.
std::shared_ptr<SeamlessBlenderBase> CreateImplementation(int type) {
  switch (type) {
    case BGR_CPU:
      return std::make_shared<SeamlessBlenderBGR>();
    case NV12_CPU:
      return std::make_shared<SeamlessBlenderNV12>();
    case YUV420P_CPU:
      return std::make_shared<SeamlessBlenderYUV420P>();
    case RAW_CPU:
      return std::make_shared<SeamlessBlenderRaw>();
    case VULKAN:
      LOG(I) << "seamless blender type vulkan";
      return std::make_shared<SeamlessBlenderVulkan>();
    // One class serves all three pixel formats; it learns which one it has from the setBlenderType
    // call in the constructor.
    case BGR_CUDA:
    case NV12_CUDA:
    case YUV420P_CUDA:
      return std::make_shared<CudaSeamlessBlenderImpl>();
    case CUDA_HPC:
      return std::make_shared<CudaHpcSeamlessBlenderImpl>();
    default:
      return nullptr;
  }
}

}  // namespace

// An unknown type is only logged here, and the object can still be called; the caller learns of it
// from the status of init. blenderType is kept even then, because that status names it.
SeamlessBlender::SeamlessBlender(int type, int createParam)
    : blenderType(type), createParam(createParam) {
  implementation = CreateImplementation(type);
  if (!implementation) {
    LOG(V) << "hqc: not support blender type";
    return;
  }
  // CreateImplementation passes no arguments to the classes it builds, so the type and the
  // parameter must be handed over here, before the object is used.
  implementation->setBlenderType(type);
  implementation->setCreateParam(createParam);
}

// Wraps an implementation that the caller has already built. The type is not compared with the
// object's class, yet init uses it for the device check, so it has to describe the object
// truthfully. A null pointer is accepted and behaves like an unknown type.
SeamlessBlender::SeamlessBlender(std::shared_ptr<SeamlessBlenderBase> implementation, int type,
                                 int createParam)
    : implementation(std::move(implementation)), blenderType(type), createParam(createParam) {
  // The parameter has the member's name and has been moved from, so it is null by now. Without
  // this-> the test would read the parameter and return every time, leaving the type and the
  // parameter unset.
  if (!this->implementation) return;
  this->implementation->setBlenderType(type);
  this->implementation->setCreateParam(createParam);
}

SeamlessBlender::~SeamlessBlender() = default;

// Does not consult the implementation, so the answer does not depend on the type this blender was
// built with.
bool SeamlessBlender::isCudaAvailable() {
  // "\n Name:" and its blanks make 21 characters here.
  constexpr int kLabelWidth = 21;
  return internal::SelectFirstCudaDevice(kLabelWidth,
                                         "tvq::stitcher::SeamlessBlender::isCudaAvailable");
}

// Answers false without looking at the machine, whatever devices it has.
bool SeamlessBlender::isOpenclAvailable() {
  LOG(I) << "not define __USE_OPENCL__";
  return false;
}

// The null test is what lets a blender of unknown type take any setting without a crash. The same
// pattern runs through the setters below.
void SeamlessBlender::setMapBuildMode(int mode) {
  if (implementation) implementation->setMapBuildMode(mode);
}

void SeamlessBlender::setSpeed(int level) {
  if (implementation) implementation->setSpeed(level);
}

void SeamlessBlender::setBlendAngle(float angle) {
  if (implementation) implementation->setBlendAngle(angle);
}

void SeamlessBlender::setFisheyeArrangeType(int type) {
  if (implementation) implementation->setFisheyeArrangeType(type);
}

void SeamlessBlender::setDroneFlag(bool flag) {
  if (implementation) implementation->setDroneFlag(flag);
}

void SeamlessBlender::setLargeSearchRange(bool flag) {
  if (implementation) implementation->setLargeSearchRange(flag);
}

// Separate from setTemplateAlphaOverride further down: each reaches its own method of the
// implementation, and setting one here does not set the other.
void SeamlessBlender::setAlphaOverride(bool flag) {
  if (implementation) implementation->setAlphaOverride(flag);
}

// Forwarded regardless of isOpenclAvailable, which is not consulted here.
void SeamlessBlender::setOpenclContext(const OpenclContext& context) {
  if (implementation) implementation->setOpenclContext(context);
}

void SeamlessBlender::setDngImageParams(const hqc::DngImageParams& params) {
  if (implementation) implementation->setDngImageParams(params);
}

void SeamlessBlender::setBlendRatio(float ratio) {
  if (implementation) implementation->setBlendRatio(ratio);
}

void SeamlessBlender::setSeamFinderEnable(bool flag) {
  if (implementation) implementation->setSeamFinderEnable(flag);
}

void SeamlessBlender::setColorAdjustEnable(bool flag) {
  if (implementation) implementation->setColorAdjustEnable(flag);
}

void SeamlessBlender::setColorAdjustMode(int mode) {
  if (implementation) implementation->setColorAdjustMode(mode);
}

void SeamlessBlender::setScaleFactor(float value) {
  if (implementation) implementation->setScaleFactor(value);
}

void SeamlessBlender::setTemplateOption(int value) {
  if (implementation) implementation->setTemplateOption(value);
}

void SeamlessBlender::setOptFlowType(int type) {
  if (implementation) implementation->setOptFlowType(type);
}

// Takes width before height, as cv::Size does and unlike the rows-first order of cv::Mat.
void SeamlessBlender::setMapSize(int width, int height) {
  if (implementation) implementation->setMapSize(width, height);
}

void SeamlessBlender::setBeltImgAccuracyLevel(int level) {
  if (implementation) implementation->setBeltImgAccuracyLevel(level);
}

void SeamlessBlender::setTwoLevelBeltFlag(bool flag) {
  if (implementation) implementation->setTwoLevelBeltFlag(flag);
}

void SeamlessBlender::setCudaAsBlenderFlag(bool flag) {
  if (implementation) implementation->setCudaAsBlenderFlag(flag);
}

void SeamlessBlender::setFlowMode(bool flag) {
  if (implementation) implementation->setFlowMode(flag);
}

void SeamlessBlender::setStitchModeOfDIS(int mode) {
  if (implementation) implementation->setStitchModeOfDIS(mode);
}

// Without an implementation there is no index to fetch or reset, and -1 stands for that.
int SeamlessBlender::fetchAndResetIndex() {
  return implementation ? implementation->fetchAndResetIndex() : -1;
}

void SeamlessBlender::setBlendZoneFlag(bool flag) {
  if (implementation) implementation->setBlendZoneFlag(flag);
}

void SeamlessBlender::setCudaKernelFlag(bool flag) {
  if (implementation) implementation->setCudaKernelFlag(flag);
}

void SeamlessBlender::setAlternatePresetFlag(bool flag) {
  if (implementation) implementation->setAlternatePresetFlag(flag);
}

// Reaches only this blender. An AsyncMapUpdater filled from it earlier keeps its own belt size
// until updateFromBlender, setMaps or its own setBeltSize is called.
void SeamlessBlender::setBeltSize(int width, int height) {
  if (implementation) implementation->setBeltSize(width, height);
}

// Takes cv::Mat and not cv::InputArray, so a GPU matrix has to be downloaded before it can be
// passed.
void SeamlessBlender::setFlowMap(const cv::Mat& first, const cv::Mat& second) {
  if (implementation) implementation->setFlowMap(first, second);
}

// A cv::InputArray only refers to the caller's object and must not outlive the call, so an
// implementation that keeps the map has to take a matrix or header from it. The same holds for the
// other array setters.
void SeamlessBlender::setFisheye2SphereMap(cv::InputArray map) {
  if (implementation) implementation->setFisheye2SphereMap(map);
}

void SeamlessBlender::setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangeType) {
  if (implementation) implementation->setFisheye2SphereMapForCalmtrack(map, arrangeType);
}

void SeamlessBlender::setTemplateAlpha(cv::InputArray alpha) {
  if (implementation) implementation->setTemplateAlpha(alpha);
}

void SeamlessBlender::setSmallestBlendAngle(float angle) {
  if (implementation) implementation->setSmallestBlendAngle(angle);
}

void SeamlessBlender::setColorGainMap(cv::InputArray map) {
  if (implementation) implementation->setColorGainMap(map);
}

void SeamlessBlender::setLogoImage(cv::InputArray logo) {
  if (implementation) implementation->setLogoImage(logo);
}

void SeamlessBlender::setRotation(cv::InputArray rotation) {
  if (implementation) implementation->setRotation(rotation);
}

// The checks run from the object to the offset to the device, and the first fault decides the
// status. A blender with both a faulty offset and no device therefore reports kInvalidParam, not
// kCudaError.
hqc::Status SeamlessBlender::init(const std::string& offset) {
  if (!implementation) return NoImplementation();
  // The result is optional: a value means a fault and carries the message, while an empty result
  // lets init go on.
  if (const auto fault = hqc::BlenderOffsetFault(offset)) {
    return hqc::Status(hqc::kInvalidParam, *fault);
  }
  // Depends on the type given at construction, so the type passed along with a ready-made
  // implementation matters here as well.
  if (const auto fault = internal::NoCudaDeviceFault(blenderType)) {
    return hqc::Status(hqc::kCudaError, *fault);
  }
  // From here on the status is the implementation's own, passed back unchanged.
  return implementation->init(offset);
}

// Names the rejected type together with the supported ones, which is why kTypes has to agree with
// the switch in CreateImplementation.
hqc::Status SeamlessBlender::NoImplementation() const {
  return hqc::Status(hqc::kUnsupported,
                     internal::NoBlenderOfType("seamless blender", blenderType, kTypes));
}

// Reports a missing implementation with the same status as init. The offsets are taken by value
// and moved on, so a caller that no longer needs the string can move it in and save the copy.
// init's offset and device checks are not repeated here.
hqc::Status SeamlessBlender::initDynamicStitcher(int paused, int refreshInterval,
                                                 std::string offsets, bool useSeamRows,
                                                 bool keepSmallOffsets, bool trackStability,
                                                 bool blurInput, int blockRows, int blocksPerRow) {
  return implementation ? implementation->initDynamicStitcher(
                              paused, refreshInterval, std::move(offsets), useSeamRows,
                              keepSmallOffsets, trackStability, blurInput, blockRows, blocksPerRow)
                        : NoImplementation();
}

// Independent of resetOpticalFlow: a caller that wants both states reset makes both calls.
void SeamlessBlender::resetDynamicStitcher() {
  if (implementation) implementation->resetDynamicStitcher();
}

void SeamlessBlender::resetOpticalFlow() {
  if (implementation) implementation->resetOpticalFlow();
}

void SeamlessBlender::setInputSize(int width, int height) {
  if (implementation) implementation->setInputSize(width, height);
}

void SeamlessBlender::setCube2PanoMaps(const std::vector<cv::Mat>& maps,
                                       const std::vector<int>& list) {
  if (implementation) implementation->setCube2PanoMaps(maps, list);
}

// The two map vectors and the index list are passed on unchecked; their lengths are not compared
// here.
void SeamlessBlender::setYUVCube2PanoMaps(const std::vector<cv::Mat>& maps,
                                          const std::vector<cv::Mat>& second,
                                          const std::vector<int>& list) {
  if (implementation) implementation->setYUVCube2PanoMaps(maps, second, list);
}

void SeamlessBlender::updateFisheye2SphereMapUsingLastFlow() {
  if (implementation) implementation->updateFisheye2SphereMapUsingLastFlow();
}

// On -1 from a missing implementation the output has not been touched, so a reused matrix still
// holds the previous picture. Check the result before reading it.
int SeamlessBlender::blendImageWithNotSetImage(cv::InputArray input, cv::OutputArray output) {
  return implementation ? implementation->blendImageWithNotSetImage(input, output) : -1;
}

// The third argument separates this form from the next one: an array there means two inputs and an
// output, a bool means one input and an output.
int SeamlessBlender::blendImage(cv::InputArray left, cv::InputArray right, cv::OutputArray output,
                                bool isFrame) {
  return implementation ? implementation->blendImage(left, right, output, isFrame) : -1;
}

int SeamlessBlender::blendImage(cv::InputArray input, cv::OutputArray output, bool isFrame) {
  return implementation ? implementation->blendImage(input, output, isFrame) : -1;
}

// Calls the implementation's own two-argument form and does not fill in a value for isFrame, so
// that choice stays with the implementation.
int SeamlessBlender::blendImage(cv::InputArray input, cv::OutputArray output) {
  return implementation ? implementation->blendImage(input, output) : -1;
}

// The output is a const reference of the same type as the input, so the compiler cannot catch
// swapped arguments. The target is the last one here and in the three-frame form below.
int SeamlessBlender::blendFrame(const CudFrame& frame, const CudFrame& output) {
  return implementation ? implementation->blendFrame(frame, output) : -1;
}

int SeamlessBlender::blendFrame(const CudFrame& first, const CudFrame& second,
                                const CudFrame& output) {
  return implementation ? implementation->blendFrame(first, second, output) : -1;
}

// Has no isFrame argument, unlike blendImage with two inputs; the implementation has a separate
// method for it.
int SeamlessBlender::blendFrame(cv::InputArray left, cv::InputArray right, cv::OutputArray output) {
  return implementation ? implementation->blendFrame(left, right, output) : -1;
}

int SeamlessBlender::blendFrame(cv::InputArray input, cv::OutputArray output) {
  return implementation ? implementation->blendFrame(input, output) : -1;
}

// Hands over input without an output; the integer is the only result.
int SeamlessBlender::setImage(cv::InputArray left, cv::InputArray right, bool isFrame) {
  return implementation ? implementation->setImage(left, right, isFrame) : -1;
}

int SeamlessBlender::setImage(cv::InputArray input, bool isFrame) {
  return implementation ? implementation->setImage(input, isFrame) : -1;
}

// As with blendImage, the form without isFrame goes to its own overload, so no default is chosen
// here.
int SeamlessBlender::setImage(cv::InputArray input) {
  return implementation ? implementation->setImage(input) : -1;
}

int SeamlessBlender::setFrame(const SharedMemoryFrames& frames) {
  return implementation ? implementation->setFrame(frames) : -1;
}

// The lists come by value and are moved on. A caller that passes a named object pays for one copy
// and keeps its lists; one that moves them in gives them up.
int SeamlessBlender::setFrame(InputLists inputs) {
  return implementation ? implementation->setFrame(std::move(inputs)) : -1;
}

int SeamlessBlender::setFrame(cv::InputArray left, cv::InputArray right) {
  return implementation ? implementation->setFrame(left, right) : -1;
}

int SeamlessBlender::setFrame(cv::InputArray input) {
  return implementation ? implementation->setFrame(input) : -1;
}

// Both frames must be cv::Mat, while the setFrame forms with arrays also accept other kinds at
// this level.
int SeamlessBlender::setFlowFrame(const cv::Mat& first, const cv::Mat& second, bool flag) {
  return implementation ? implementation->setFlowFrame(first, second, flag) : -1;
}

// Passes four inputs on in the given order and has no output argument, so only the integer comes
// back.
int SeamlessBlender::blendImageAI(cv::InputArray a, cv::InputArray b, cv::InputArray c,
                                  cv::InputArray d) {
  return implementation ? implementation->blendImageAI(a, b, c, d) : -1;
}

// Without an implementation the output keeps what it held; it is not released. AsyncMapUpdaterCpu
// passes its own members here, so its old alpha would survive such a call.
void SeamlessBlender::getLeftAlpha(cv::OutputArray alpha) {
  if (implementation) implementation->getLeftAlpha(alpha);
}

void SeamlessBlender::getRightAlpha(cv::OutputArray alpha) {
  if (implementation) implementation->getRightAlpha(alpha);
}

// The mode is passed on unchecked. The form without a mode further down has its own method in the
// implementation, so no default mode is set here.
void SeamlessBlender::getLeftMap(cv::OutputArray map, int mode) {
  if (implementation) implementation->getLeftMap(map, mode);
}

void SeamlessBlender::getRightMap(cv::OutputArray map, int mode) {
  if (implementation) implementation->getRightMap(map, mode);
}

void SeamlessBlender::getLeftMap(cv::OutputArray map) {
  if (implementation) implementation->getLeftMap(map);
}

void SeamlessBlender::getRightMap(cv::OutputArray map) {
  if (implementation) implementation->getRightMap(map);
}

void SeamlessBlender::getFish2SphereMap(cv::OutputArray map) {
  if (implementation) implementation->getFish2SphereMap(map);
}

void SeamlessBlender::getLeftTemplateAlpha(cv::OutputArray alpha, int mode) {
  if (implementation) implementation->getLeftTemplateAlpha(alpha, mode);
}

void SeamlessBlender::getRightTemplateAlpha(cv::OutputArray alpha, int mode) {
  if (implementation) implementation->getRightTemplateAlpha(alpha, mode);
}

// Gives -1 without an implementation, so test the result before using it as an index.
int SeamlessBlender::getAlphaIndex() {
  return implementation ? implementation->getAlphaIndex() : -1;
}

// The map updaters pass their left map first and their right one second, so changing this order
// would swap the lenses there.
void SeamlessBlender::getSphere2LineMap(cv::OutputArray first, cv::OutputArray second) {
  if (implementation) implementation->getSphere2LineMap(first, second);
}

// Fills one map, which the updaters use for both lenses and require to have the size of the sphere
// blocks.
void SeamlessBlender::getLine2SphereMap(cv::OutputArray map) {
  if (implementation) implementation->getLine2SphereMap(map);
}

// Not the same call as getFlowMap below: the two reach different methods of the implementation and
// should not be exchanged for one another.
void SeamlessBlender::getFlow(cv::OutputArray first, cv::OutputArray second) {
  if (implementation) implementation->getFlow(first, second);
}

void SeamlessBlender::getBeltImages(cv::InputArray left, cv::InputArray right,
                                    cv::OutputArray leftBelt, cv::OutputArray rightBelt) {
  if (implementation) implementation->getBeltImages(left, right, leftBelt, rightBelt);
}

// Receives no input images, so the implementation has to work from what it already holds, unlike
// the form above that is given both.
void SeamlessBlender::getBeltImages(cv::OutputArray leftBelt, cv::OutputArray rightBelt) {
  if (implementation) implementation->getBeltImages(leftBelt, rightBelt);
}

void SeamlessBlender::getMasks(cv::OutputArray masks) {
  if (implementation) implementation->getMasks(masks);
}

void SeamlessBlender::getFlowMap(cv::OutputArray first, cv::OutputArray second) {
  if (implementation) implementation->getFlowMap(first, second);
}

void SeamlessBlender::calcFisheyeLuminaceCompensateAlpha(cv::OutputArray alpha, int width,
                                                         int height) {
  if (implementation) implementation->calcFisheyeLuminaceCompensateAlpha(alpha, width, height);
}

void SeamlessBlender::calcFisheyeColorAdjustMap(cv::OutputArray map, int width, int height) {
  if (implementation) implementation->calcFisheyeColorAdjustMap(map, width, height);
}

// Both the vector and the image are non-const references, so the implementation may change either;
// without one, both stay as they are.
void SeamlessBlender::calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& image, int width,
                                        int height) {
  if (implementation) implementation->calcFisheyeAlphav(alphas, image, width, height);
}

// The implementation takes a fifth argument that this interface does not offer; callers always get
// -1.0f for it.
void SeamlessBlender::calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height,
                                       float angle) {
  if (implementation) implementation->calcFisheyeMaskv(masks, width, height, angle, -1.0f);
}

void SeamlessBlender::setCube2PanoMapTex(const CudTextures& yFaces, const CudTextures& uvFaces) {
  if (implementation) implementation->setCube2PanoMapTex(yFaces, uvFaces);
}

// Takes no value, so this call cannot be used to clear the flag again.
void SeamlessBlender::setUpdateFlag() {
  if (implementation) implementation->setUpdateFlag();
}

void SeamlessBlender::setBlenderAngleOptimize(bool flag) {
  if (implementation) implementation->setBlenderAngleOptimize(flag);
}

void SeamlessBlender::setTemplateMode(int mode) {
  if (implementation) implementation->setTemplateMode(mode);
}

void SeamlessBlender::setShiftedRange(bool flag) {
  if (implementation) implementation->setShiftedRange(flag);
}

void SeamlessBlender::setRangeMode(int mode) {
  if (implementation) implementation->setRangeMode(mode);
}

void SeamlessBlender::setAdjustIntensityFlag(bool flag) {
  if (implementation) implementation->setAdjustIntensityFlag(flag);
}

void SeamlessBlender::setTemplateAlphaOverride(bool flag) {
  if (implementation) implementation->setTemplateAlphaOverride(flag);
}

void SeamlessBlender::setFisheyeAlphaFlag(bool flag) {
  if (implementation) implementation->setFisheyeAlphaFlag(flag);
}

void SeamlessBlender::setBeltUpdateFlag(bool flag) {
  if (implementation) implementation->setBeltUpdateFlag(flag);
}

void SeamlessBlender::setFlowMaskOption(bool flag, float width) {
  if (implementation) implementation->setFlowMaskOption(flag, width);
}

// Three floats in a row: a swapped pair compiles without a warning, so keep to the order belt
// angle, span angle, pixels per degree.
void SeamlessBlender::setBeltGeometry(float beltAngle, float spanAngle, float pixelsPerDegree) {
  if (implementation) implementation->setBeltGeometry(beltAngle, spanAngle, pixelsPerDegree);
}

// The rotation about Z comes before the one about Y. All five values are floats, so only their
// order tells them apart.
void SeamlessBlender::setBeltImageParams(float fovX, float fovY, float rotationZ, float rotationY,
                                         float offset) {
  if (implementation) implementation->setBeltImageParams(fovX, fovY, rotationZ, rotationY, offset);
}

// The prefix is taken by value and moved on, which saves a second copy of the string.
void SeamlessBlender::setDumpPath(std::string prefix, int counter) {
  if (implementation) implementation->setDumpPath(std::move(prefix), counter);
}

void SeamlessBlender::setDumpFlags(bool enable, bool sameName) {
  if (implementation) implementation->setDumpFlags(enable, sameName);
}

// Leaves both numbers alone without an implementation, so callers should set them first. A new
// AsyncMapUpdater filled from such a blender keeps its default belt of 180 by 3240.
void SeamlessBlender::getBeltSize(int& width, int& height) const {
  if (implementation) implementation->getBeltSize(width, height);
}

// cv::Size() is 0 by 0, so an empty size tells the caller that there is no implementation to ask
// or no map size yet.
cv::Size SeamlessBlender::getMapSize() const {
  return implementation ? implementation->getMapSize() : cv::Size();
}

}  // namespace tvq::stitcher
