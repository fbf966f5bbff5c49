#include "service/filter/frame_scaler_filter.h"

#include <algorithm>
#include <future>
#include <utility>

#include "service/filter/frame_scaler_npp.h"

namespace service {

bool FrameScalerFilter::Filter(StreamContext& ctx, FrameGroupPtr& group) {
  if (!group->IsComplete() || (engines_.empty() && !CreateEngines(*group))) return false;
  auto scaled_group = std::make_shared<FrameGroup>(group->size());
  const auto scale = [&](int slot) {
    tvq::FramePtr scaled;
    const int ret = engines_.at(slot)->Scale(group->Get(slot), scaled);
    scaled_group->Set(slot, std::move(scaled));
    return ret;
  };
  std::vector<std::future<int>> others;
  for (int slot = 1; slot < group->size(); ++slot) {
    others.push_back(std::async(std::launch::async, scale, slot));
  }
  int ret = scale(0);
  for (auto& other : others) ret = std::min(ret, other.get());
  if (ret < 0) return ctx.Fail(ret);
  return next_filter_->Filter(ctx, scaled_group);
}

bool FrameScalerFilter::CreateEngines(const FrameGroup& group) {
  const int width = group.size() == 2 ? params_.width / 2 : params_.width;
  std::vector<std::unique_ptr<FrameScaler>> engines;
  for (int slot = 0; slot < group.size(); ++slot) {
    engines.push_back(NewEngine(width, group.Get(0)->format));
    if (!engines.back()->Init(group.Get(slot))) return false;
  }
  engines_ = std::move(engines);
  return true;
}

std::unique_ptr<FrameScaler> FrameScalerFilter::NewEngine(int width, int format) const {
  if (params_.useCuda) {
    return std::make_unique<FrameScalerNPP>(width, params_.height, format, SWS_BICUBIC);
  }
  return std::make_unique<FrameScaler>(width, params_.height, format, SWS_BICUBIC, thread_count_);
}

}  // namespace service
