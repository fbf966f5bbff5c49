/*
 * Puts one fusion engine behind a front end whose requests report failure as a status. The
 * constructor picks the engine from the compute type and the algorithm, and may leave none. Init
 * and the map requests then go through one guard, which answers for a missing engine and catches
 * exceptions, while the option setters go straight to the engine if there is one. Pictures and
 * maps are handed on as they come, so checking their size and format is up to the engine.
 */
#include "vision/fusion/image_fusion2.h"

#include <exception>
#include <ostream>

#include "gpu/vulkan/feature/vulkan_feature.h"
#include "vision/fusion/cuda_poisson_engine.h"
#include "vision/fusion/membrane_engine.h"
#include "vision/fusion/mgp_engine.h"
#include "vision/fusion/poisson_engine.h"

namespace hqc {
namespace {

constexpr const char* kNoEngine = "!engine_";

// Runs `call` on the engine; an escaping exception becomes kException with its text.
template <typename Call>
Status Guarded(const std::shared_ptr<ImageFusionBase>& engine, std::string_view function,
               Call call) {
  // Tested first because `call` takes a reference, which cannot stand for a missing engine. The
  // condition text goes to the log and into the status.
  if (!engine) return fusion_internal::Refuse(kUninited, function, kNoEngine);
  try {
    return call(*engine);
  } catch (const std::exception& error) {
    const char* what = error.what();
    // what() may return null, and building a std::string from a null pointer is undefined, hence
    // the substitute text. The same string then serves the log line and the status.
    const std::string text = what ? what : "null";
    tvq::LogMessage(__FILE__, function, __LINE__, tvq::log_internal::kE)
        << "hqc: exception:" << text;
    return Status(kException, text);
  } catch (...) {
    // Reached by a thrown object that is not a std::exception, such as an int, which has no text
    // to report.
    tvq::LogMessage(__FILE__, function, __LINE__, tvq::log_internal::kE)
        << "hqc: exception:unknown";
    return Status(kException, "unknown");
  }
}

}  // namespace

// Answers for an engine that does not override this form. Neither map is written, so a caller has
// to look at the status before reading them.
Status ImageFusionBase::GetRatioMapFast(cv::InputArray, cv::InputArray, cv::OutputArray,
                                        cv::OutputArray, const cv::Mat&) {
  return Status(kNotImplement);
}

Status ImageFusionBase::GetYUVBiasMapFast(cv::InputArray, cv::InputArray, cv::OutputArray,
                                          cv::OutputArray, cv::OutputArray, cv::OutputArray,
                                          cv::OutputArray, cv::OutputArray, const cv::Mat&, bool) {
  return Status(kNotImplement);
}

ImageFusion2::ImageFusion2(eComputeType type, Algo algo) {
  tvq::LogMessage(__FILE__, "hqc::ImageFusion2::ImageFusion2", __LINE__, tvq::log_internal::kI)
      << "image fusion compute type:" << type << " alg:" << algo;
  if (type == eComputeType::kCuda) {
    // `algo` plays no part for CUDA: whatever its value, this one engine is created.
    engine_ = std::make_shared<MLPFusionMLPCUDA>();
    return;
  }
  if (type != eComputeType::kCpu) return;
  if (algo == ALGO_MLP) {
    engine_ = std::make_shared<ImageFusionMLPCpu>();
  } else if (algo == ALGO_MGP) {
    engine_ = std::make_shared<ImageFusionMGPCpu>();
  } else {
    // Takes ALGO_MVC and also any number outside the enum, so a CPU object always has an engine.
    engine_ = std::make_shared<ImageFusionMVCCpu>();
  }
}

Status ImageFusion2::Init(int width, int height) {
  // Capturing by reference is enough here and in the requests below: Guarded runs the lambda
  // before it returns, while the arguments are still alive.
  return Guarded(engine_, "hqc::ImageFusion2::Init",
                 [&](ImageFusionBase& engine) { return engine.Init(width, height); });
}

Status ImageFusion2::GetRatioMap(cv::InputArray left, cv::InputArray right,
                                 cv::OutputArray left_map, cv::OutputArray right_map) {
  return Guarded(engine_, "hqc::ImageFusion2::GetRatioMap", [&](ImageFusionBase& engine) {
    return engine.GetRatioMap(left, right, left_map, right_map);
  });
}

Status ImageFusion2::GetRatioMapFast(cv::InputArray left, cv::InputArray right,
                                     cv::OutputArray left_map, cv::OutputArray right_map,
                                     const cv::Mat& invalid_mask) {
  return Guarded(engine_, "hqc::ImageFusion2::GetRatioMapFast", [&](ImageFusionBase& engine) {
    return engine.GetRatioMapFast(left, right, left_map, right_map, invalid_mask);
  });
}

Status ImageFusion2::GetYUVBiasMapFast(cv::InputArray left, cv::InputArray right,
                                       cv::OutputArray left_y, cv::OutputArray left_u,
                                       cv::OutputArray left_v, cv::OutputArray right_y,
                                       cv::OutputArray right_u, cv::OutputArray right_v,
                                       const cv::Mat& invalid_mask, bool half_chroma) {
  return Guarded(engine_, "hqc::ImageFusion2::GetYUVBiasMapFast", [&](ImageFusionBase& engine) {
    return engine.GetYUVBiasMapFast(left, right, left_y, left_u, left_v, right_y, right_u, right_v,
                                    invalid_mask, half_chroma);
  });
}

void ImageFusion2::SetSparseMode(bool sparse) {
  if (engine_) engine_->SetSparseMode(sparse);
}

void ImageFusion2::SetIterationLimit(int limit) {
  if (engine_) engine_->SetIterationLimit(limit);
}

void ImageFusion2::SetCropRatio(double ratio) {
  if (engine_) engine_->SetCropRatio(ratio);
}

void ImageFusion2::Reset() {
  if (engine_) engine_->Reset();
}

bool ImageFusion2::IsComputeTypeSupported(eComputeType type, Algo algo) {
  switch (type) {
    case eComputeType::kCpu:
      return true;
    case eComputeType::kOpenCl:
      // && stops at the first false operand, so the device is probed only when the algorithm is
      // ALGO_MLP.
      return algo == ALGO_MLP && opencl_feature::OpenCLSupport();
    case eComputeType::kCuda:
      return algo == ALGO_MLP && cuda_feature::CudaSupport();
    default:
      return false;
  }
}

std::ostream& operator<<(std::ostream& out, ImageFusion2::Algo algo) {
  switch (algo) {
    case ImageFusion2::ALGO_MLP:
      return out << "mlp";
    case ImageFusion2::ALGO_MGP:
      return out << "mgp";
    case ImageFusion2::ALGO_MVC:
      return out << "mvc";
  }
  // Reached when `algo` holds a number without an enumerator, which an enum with a fixed
  // underlying type may do.
  return out << "unknown";
}

}  // namespace hqc
