#include "service/filter/frame_merge_filter.h"

namespace service {

bool FrameMergeFilter::Init(StreamContext& ctx) {
  const size_t source_count = params_.sourceFiles.size();
  if (source_count == 2 && params_.useCuda) {
    merger_ = std::make_unique<FrameMergerCUDA>(ctx.output_stream.outputFramesCtx, params_.width,
                                                params_.height);
  } else if (source_count == 2) {
    merger_ = std::make_unique<FrameMerger>();
  } else if (source_count != 1) {
    return ctx.Fail(AVERROR(EINVAL));
  }
  return next_filter_->Init(ctx);
}

bool FrameMergeFilter::Filter(StreamContext& ctx, FrameGroupPtr& group) {
  // Only Init chooses a merger, and only for two lenses.
  if (!group || (!merger_ && params_.sourceFiles.size() != 1)) return ctx.Fail(AVERROR(EINVAL));
  tvq::FramePtr picture = merger_ ? merger_->Merge(group->Get(0), group->Get(1)) : group->Get(0);
  // The merger on the GPU makes no pictures; the other refuses pictures that do not fit together.
  if (!picture) return ctx.Fail(params_.useCuda ? AVERROR(ENOSYS) : AVERROR(EINVAL));
  return next_filter_->Filter(ctx, picture);
}

}  // namespace service
