/*
 * Takes one FFmpeg bitstream filter through its life: allocate by name, describe the input,
 * initialise, then pass packets through. Both `Open` overloads fill `par_in` before `Init`,
 * because `av_bsf_init` reads it to check the codec and derive the output parameters.
 * `initialised_` is the one gate for options and packets, so a failed `Open` may leave a context
 * behind that those calls still refuse.
 */
#include "media/ffmpeg/bsf_filter.h"

extern "C" {
#include <libavutil/opt.h>
}

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/stream_util.h"

namespace tvq {
namespace {

// Also the answer when allocation fails, since `AllocateContext` returns an empty pointer in both
// cases.
constexpr int kNoSuchFilter = -1;

BSFContextPtr AllocateContext(const std::string& name) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name(name.c_str());
  AVBSFContext* context = nullptr;
  if (filter == nullptr || av_bsf_alloc(filter, &context) < 0) return nullptr;
  return UniqueHandle<AVBSFContext, av_bsf_free>(context);
}

}  // namespace

BSFContextPtr NewAVBSFContext(const std::string& name, const AVStream* st) {
  if (st == nullptr) return nullptr;
  BSFContextPtr ctx = AllocateContext(name);
  if (!ctx) return nullptr;
  CHECK(avcodec_parameters_copy(ctx->par_in, st->codecpar) >= 0);
  ctx->time_base_in = st->time_base;
  return ctx;
}

BSFContextPtr NewAVBSFContext(const std::string& name, AVCodecID codec) {
  BSFContextPtr context = AllocateContext(name);
  // The time base and extradata are not set here; extradata has to be added before `av_bsf_init`.
  if (context) context->par_in->codec_id = codec;
  return context;
}

int BSFFilter::Open(const std::string& name, const AVStream* stream) {
  initialised_ = false;
  context_.reset();
  if (stream == nullptr) return AVERROR(EINVAL);
  context_ = NewAVBSFContext(name, stream);
  return context_ ? Init() : kNoSuchFilter;
}

int BSFFilter::Open(const std::string& name, AVCodecID codec,
                    const std::vector<uint8_t>& extradata) {
  // Cleared first, so that the early return below cannot leave the former filter's flag standing
  // over an empty context.
  initialised_ = false;
  context_ = NewAVBSFContext(name, codec);
  if (!context_) return kNoSuchFilter;
  if (!extradata.empty()) SetExtradata(*context_->par_in, extradata);
  return Init();
}

int BSFFilter::SetOptions(const std::string& options) {
  if (!initialised_) return AVERROR(EINVAL);
  return av_opt_set_from_string(context_->priv_data, options.c_str(), nullptr, "=", ":");
}

int BSFFilter::SendPacket(const PacketPtr& packet) {
  if (!initialised_) return AVERROR(EINVAL);
  return av_bsf_send_packet(context_.get(), packet.get());
}

int BSFFilter::ReceivePacket(const PacketPtr& packet) {
  if (!initialised_ || !packet) return AVERROR(EINVAL);
  return av_bsf_receive_packet(context_.get(), packet.get());
}

int BSFFilter::Init() {
  const int ret = av_bsf_init(context_.get());
  initialised_ = ret >= 0;
  if (ret < 0) LOG(E) << "bsf_init failed:" << ret << AVErrorToString(ret);
  return ret;
}

}  // namespace tvq
