/*
 * Turns Bayer mosaics into three-channel images and samples them back, picking the demosaicing
 * algorithm by number. A colour run goes through exec, which sorts the two arrays into a kind,
 * checks the largest value, lets preprocess fill the shared image and size members, and then hands
 * over to the virtual runCPU or runCUDA, which work from those members. The way back goes through
 * mosaic, which passes its images as arguments and needs the filter code but no largest value.
 * Both the lasting Demosaic object and the one-shot functions set the implementation's fields
 * before either path starts.
 */
#include "vision/isp/demosaic/demosaic.h"

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/levels.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/demosaic/dfpd_demosaic.h"
#include "vision/isp/demosaic/ldi_demosaic.h"
#include "vision/isp/demosaic/linear_demosaic.h"
#include "vision/isp/demosaic/mosaic_kernel.h"
#include "vision/isp/demosaic/rcd_demosaic.h"
#include "vision/isp/demosaic/simple_demosaic.h"

namespace hqc::isp {
namespace {

// DemosaicOnce merely warns below this value and carries on; whether the value is refused is
// decided by CheckLevels in exec.
constexpr float kLowestMaxValue = 1000;

// Describes the matrix by pointer and row step without copying pixels, so its memory has to
// outlive the kernel that uses the description.
primitives::Image ImageOf(const cv::cuda::GpuMat& mat) {
  return {mat.data, mat.step, mat.cols, mat.rows, mat.type()};
}

Status NotPreallocated(int code) {
  LOG(V) << "hqc: output not pre-allocated";
  return Status(code);
}

Status WrongOutput(int code) {
  LOG(V) << "hqc: output must be CV_16UC3 with same size as input";
  return Status(code);
}

uint32_t FilterOf(int raw_type) {
  uint32_t filter = 0;
  (void)GetFilterFromRawType(raw_type, &filter);  // An unknown type leaves 0: all red.
  return filter;
}

}  // namespace

DemosaicImpl::~DemosaicImpl() = default;

// Branches on dataKind, so exec stores that first. Besides checking, it leaves the image headers,
// height and width in the members from which the run that follows builds its tiles.
Status DemosaicImpl::preprocess(cv::InputArray input, cv::OutputArray output) {
  switch (dataKind) {
    case kDemosaicHost: {
      src = input.getMat();
      if (src.type() != CV_16UC1) {
        LOG(V) << "hqc: input must be CV_16UC1";
        return Status(kInvalidParam);
      }
      // An output that already has memory is not reallocated: it must match in type and size or
      // the check below refuses it.
      if (output.empty()) {
        output.create(src.size(), CV_16UC3);
        // A single row or column lacks a colour, whose channel no pass writes.
        if (src.rows < 2 || src.cols < 2) output.setTo(cv::Scalar::all(0));
      }
      dst = output.getMat();
      if (dst.type() != CV_16UC3 || dst.size() != src.size()) return WrongOutput(kInvalidParam);
      height = src.rows;
      width = src.cols;
      return Status();
    }
    case kDemosaicGpu: {
      gpuSrc = GpuInput(input);
      if (gpuSrc.type() != CV_16UC1) {
        LOG(V) << "hqc: input must be CV_16UC1";
        return Status(kInvalidParam);
      }
      // Copies the header, not the pixels, so gpuDst points at the caller's memory and results
      // written through it land there.
      gpuDst = output.getGpuMatRef();
      // A GPU matrix here is a header over our memory and cannot be allocated through it.
      if (gpuDst.data == nullptr) return WrongOutput(kUninited);
      if (gpuDst.type() != CV_16UC3 || gpuDst.size() != gpuSrc.size()) {
        return WrongOutput(kInvalidParam);
      }
      height = gpuSrc.rows;
      width = gpuSrc.cols;
      return Status();
    }
    default:
      LOG(V) << "hqc: Data Type not supported. Make sure CUDA or OpenCL is enabled. ";
      return Status(kUnsupported);
  }
}

Status DemosaicImpl::exec(cv::InputArray input, cv::OutputArray output) {
  const ArrayKind in = KindOf(input);
  const ArrayKind out = KindOf(output);
  int kind;
  if (in == ArrayKind::kHost && out == ArrayKind::kHost) {
    kind = kDemosaicHost;
  } else if (in == ArrayKind::kUMat && out == ArrayKind::kUMat) {
    // A UMat pair is recognised as matching but has no case in preprocess, whose default branch
    // turns it away.
    kind = kDemosaicUMat;
  } else if (in == ArrayKind::kGpu && out == ArrayKind::kGpu) {
    kind = kDemosaicGpu;
  } else {
    LOG(V) << "hqc: Unknown input data type, or input out type not matching. ";
    return Status(kUnsupported);
  }
  dataKind = kind;
  // The algorithms count in integers up to the largest value.
  if (Status status = CheckLevels({}, maxValue); !status.ok()) return status;
  // Follows the level check so that a refused largest value leaves an empty output unallocated.
  if (Status status = preprocess(input, output); !status.ok()) return status;
  Status status = dataKind == kDemosaicHost ? runCPU() : runCUDA();
  if (!status.ok()) return status;
  return postprocess();
}

Status DemosaicImpl::mosaic(cv::InputArray input, cv::OutputArray output) {
  const ArrayKind in = KindOf(input);
  const ArrayKind out = KindOf(output);
  if (in == ArrayKind::kHost && out == ArrayKind::kHost) {
    const cv::Mat source = input.getMat();
    if (source.type() != CV_16UC3) {
      LOG(V) << "hqc: input must be CV_16UC3";
      return Status(kInvalidParam);
    }
    height = source.rows;
    width = source.cols;
    // Another size is refused, whereas a plain cv::Mat of the right size but another type is
    // reallocated by the create call below.
    if (!output.empty() && output.size() != source.size()) return NotPreallocated(kInvalidParam);
    output.create(source.size(), CV_16UC1);
    return mosaicCPU(source, output.getMat());
  }
  if (in == ArrayKind::kGpu && out == ArrayKind::kGpu) {
    const cv::cuda::GpuMat& source = GpuInput(input);
    if (source.type() != CV_16UC3) {
      LOG(V) << "hqc: input must be CV_16UC3";
      return Status(kInvalidParam);
    }
    height = source.rows;
    width = source.cols;
    cv::cuda::GpuMat& target = output.getGpuMatRef();
    if (target.data == nullptr || target.size() != source.size()) {
      return NotPreallocated(kUninited);
    }
    if (target.type() != CV_16UC1) {
      LOG(V) << "hqc: output must be CV_16UC1";
      return Status(kInvalidParam);
    }
    return mosaicCUDA(source, target);
  }
  if (in == ArrayKind::kUMat && out == ArrayKind::kUMat) return Status(kUnsupported);
  LOG(V) << "hqc: Unknown input data type, or input out type not matching. ";
  return Status(kUnsupported);
}

// The matrices come by value, yet a cv::Mat copy shares its pixels, so the rows are written into
// the caller's output.
Status DemosaicImpl::mosaicCPU(cv::Mat source, cv::Mat target) {
  const uint32_t filter = filters;
  ForEachRow(source.rows, [&](int y) {
    const uint16_t* in = source.ptr<uint16_t>(y);
    uint16_t* out = target.ptr<uint16_t>(y);
    // Colour codes run red 0, green 1, blue 2 while channels run blue, green, red, hence 2 minus
    // the code. At x = 5 a red site reads in[17], a green one in[16] and a blue one in[15].
    for (int x = 0; x < source.cols; ++x) out[x] = in[3 * x + 2 - ColorAt(filter, y, x)];
  });
  return Status();
}

Status DemosaicImpl::mosaicCUDA(cv::cuda::GpuMat source, cv::cuda::GpuMat target) {
  if (const cudaError_t error = LaunchMosaic(ImageOf(source), ImageOf(target), filters);
      error != cudaSuccess) {
    const std::string text = cudaGetErrorString(error);
    LOG(E) << "hqc: cuda error: " << text;
    return Status(-1, text);
  }
  return Status();
}

std::unique_ptr<DemosaicImpl> CreateDemosaicImpl(int algorithm) {
  switch (algorithm) {
    case 0:
      return std::make_unique<RCDDemosaic>();
    case 1:
      return std::make_unique<DFPDDemosaic>();
    case 2:
      return std::make_unique<SimpleDemosaic>();
    case 3:
      return std::make_unique<LDIDemosaic>();
    case 4:
      return std::make_unique<LinearDemosaic>();
    default:
      return nullptr;
  }
}

// Accepts an unknown raw type or an unusable largest value, since the setters can still replace
// them before a run; exec checks the largest value on each call.
std::shared_ptr<Demosaic> Demosaic::Create(int raw_type, float max_value, int algorithm,
                                           int rgb_order) {
  std::shared_ptr<DemosaicImpl> impl = CreateDemosaicImpl(algorithm);
  if (!impl) {
    LOG(V) << "hqc: not implemented yet.";
    return nullptr;
  }
  impl->maxValue = max_value;
  impl->rawType = raw_type;
  impl->filters = FilterOf(raw_type);
  impl->rgbOrder = rgb_order;
  return std::make_shared<Demosaic>(std::move(impl));
}

// Both fields change together because the pixel loops read the filter code, not the raw type.
void Demosaic::SetRawType(int raw_type) {
  impl_->rawType = raw_type;
  impl_->filters = FilterOf(raw_type);
}

Status DemosaicOnce(cv::InputArray input, cv::OutputArray output, int raw_type, float max_value,
                    int algorithm, int rgb_order) {
  const std::unique_ptr<DemosaicImpl> impl = CreateDemosaicImpl(algorithm);
  // Tested before the raw type, so a call with both unknown reports kNotImplement.
  if (!impl) {
    LOG(V) << "hqc: unknown algorithm";
    return Status(kNotImplement);
  }
  if (max_value < kLowestMaxValue) LOG(W) << "hqc: invalid max value (<1000)";
  // A one-shot call has no later chance to set a raw type, so an unknown one ends it.
  uint32_t filter = 0;
  if (Status status = GetFilterFromRawType(raw_type, &filter); !status.ok()) return status;
  impl->maxValue = max_value;
  impl->rawType = raw_type;
  impl->filters = filter;
  impl->rgbOrder = rgb_order;
  return impl->exec(input, output);
}

Status MosaicOnce(cv::InputArray input, cv::OutputArray output, int raw_type) {
  uint32_t filter = 0;
  if (Status status = GetFilterFromRawType(raw_type, &filter); !status.ok()) return status;
  // The base class holds the sampling code but is abstract, so a concrete algorithm has to carry
  // it. maxValue stays at its default 0, which mosaic does not check.
  RCDDemosaic impl;
  impl.rawType = raw_type;
  impl.filters = filter;
  return impl.mosaic(input, output);
}

}  // namespace hqc::isp
