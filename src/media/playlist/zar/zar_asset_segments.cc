// ZarAsset's demuxers: opening, sharing, disconnecting and interrupting them.

#include <algorithm>
#include <functional>

#include "base/log.h"
#include "media/playlist/zar/zar_asset.h"
#include "media/toolbox/demux/demuxer.h"

namespace tvq {
namespace {

// Touches nothing but the item, so it may run on any thread.
int OpenSegment(ZarDemuxerItem& item) {
  // The result also reaches LoadSegment() through the future. After a failure the tracks stay
  // empty.
  const int ret = item.demuxer->Open();
  if (ret == 0) item.tracks = ReadTracks(*item.demuxer);
  return ret;
}

// The item outlives the task, since its future waits for it.
void StartAsyncOpen(ZarDemuxerItem& item) {
  // The policy is given because the default one may put the open off until get() is called, and
  // nothing would be preloaded.
  item.openFuture = std::async(std::launch::async, OpenSegment, std::ref(item));
}

}  // namespace

ZarAsset::~ZarAsset() {
  // Destroying a pending item waits for its open to finish. The interrupt comes first so that this
  // wait can be cut short.
  for (const auto& [index, item] : pendingLoads_) item->demuxer->Interrupt();
}

void ZarAsset::InitItems() {
  // Interrupt() may walk this vector from another thread while it grows.
  const std::lock_guard lock(mutex_);
  for (const EmSegment& segment : emPlaylist_->GetSegments()) {
    demuxers_.emplace_back().url = segment.url;
  }
}

// Equal file names are not enough: cameras use the same ones in every folder.
void ZarAsset::ShareDemuxerIfOneFile(int first) {
  const ZarDemuxerItem& opened = demuxers_[first];
  // Also true for a playlist with a single segment.
  sharesDemuxer_ =
      std::ranges::all_of(demuxers_, [&](const auto& item) { return item.url == opened.url; });
  if (!sharesDemuxer_) return;
  const std::lock_guard lock(mutex_);
  for (int i = 0; i < std::ssize(demuxers_); ++i) SetSegmentDemuxer(i, opened);
}

// Makes a segment ready to read. A background call starts the open and returns; a blocking call
// opens the segment itself or waits for the preload. The result moves to `demuxers_` on success
// alone, and the pending entry goes either way, so a later call can try a failed segment again.
ErrorPtr ZarAsset::LoadSegment(int index, Loading loading) {
  if (index < 0 || index >= std::ssize(demuxers_)) {
    TVQ_CHECK_FAILED("index >= 0 && index < demuxers_.size()");
  }
  const bool valid = emPlaylist_->GetSegment(index).CountsAsValid();
  // Done before the lock is taken, because CloseSegmentConnection() locks the same mutex, which is
  // not recursive. An invalid segment is skipped so that a refused seek disconnects nothing.
  if (valid && loading == Loading::kBlocking) CloseOtherSegmentConnections(index);

  std::unique_lock lock(mutex_);
  // The flag is not cleared again, so every later load is refused too, even of a segment that is
  // already open.
  if (interrupted_) return MakeLoadInterruptedError();
  if (!valid) {
    return MakeError(kMediaAssetInvalidSegment, kMediaAssetErrorDomain, "invalid segment");
  }
  if (demuxers_[index].demuxer) return nullptr;

  // Listed before it is opened, so that Interrupt() reaches the demuxer.
  const bool preloading = pendingLoads_.contains(index);
  if (!preloading) {
    auto created = std::make_shared<ZarDemuxerItem>();
    created->url = demuxers_[index].url;
    created->demuxer = CreateDemuxer(index);
    if (loading == Loading::kInBackground) StartAsyncOpen(*created);
    pendingLoads_[index] = created;
  }
  if (loading == Loading::kInBackground) return nullptr;

  // This copy keeps the item alive after its entry has been erased.
  const std::shared_ptr<ZarDemuxerItem> item = pendingLoads_[index];
  // Opening can take long. Without the lock, Interrupt() can get in and stop it.
  lock.unlock();
  // A future gives its result once; the entry is erased right after, so no other call can ask
  // again.
  const int ret = preloading ? item->openFuture.get() : OpenSegment(*item);
  lock.lock();
  pendingLoads_.erase(index);
  if (ret == 0) SetSegmentDemuxer(index, *item);
  lock.unlock();
  if (ret == 0) return nullptr;
  return MakeAVMediaError(ret, preloading ? "async open demuxer" : "open demuxer");
}

std::shared_ptr<Demuxer> ZarAsset::CreateDemuxer(int index) {
  const bool remote = emPlaylist_->GetSegment(index).isRemote;
  // Set anew for each segment, since local and remote ones share these settings.
  settings_.ioSourceParam.enable_dispose = remote;
  if (!remote) settings_.DisableCaching();
  return settings_.NewDemuxer(demuxers_[index].url);
}

// The caller holds the mutex.
void ZarAsset::SetSegmentDemuxer(int index, const ZarDemuxerItem& opened) {
  demuxers_[index].demuxer = opened.demuxer;
  demuxers_[index].tracks = opened.tracks;
}

void ZarAsset::CloseOtherSegmentConnections(int index) {
  // One demuxer serves every segment, so closing another segment's would cut off the current one.
  if (sharesDemuxer_) return;
  for (int i = 0; i < emPlaylist_->GetSegmentCount(); ++i) {
    // The next segment is spared because it may be preloading: for index 2 of 5, the remote ones
    // among 0, 1 and 4 are closed.
    const bool wanted = i == index || i == index + 1;
    if (!wanted && emPlaylist_->GetSegment(i).isRemote) CloseSegmentConnection(i);
  }
}

void ZarAsset::CloseSegmentConnection(int index) {
  // The demuxer and its tracks stay in the item, so LoadSegment() does not open it again and
  // GetNextKeyframePts() can still use its key frames.
  if (demuxers_[index].demuxer) return demuxers_[index].demuxer->Dispose();
  const auto pending = pendingLoads_.find(index);
  if (pending == pendingLoads_.end()) return;

  // Destroyed after the lock, when it waits for its task and then closes.
  const std::shared_ptr<ZarDemuxerItem> cancelled = pending->second;
  cancelled->demuxer->Interrupt();
  LOG(I) << "interrupt preload segment connection " << index;
  const std::lock_guard lock(mutex_);
  pendingLoads_.erase(pending);
}

void ZarAsset::Interrupt() {
  const std::lock_guard lock(mutex_);
  // Set under the lock with which LoadSegment() tests it and lists a new demuxer. A load therefore
  // either sees the flag or is already listed for the loop below.
  interrupted_ = true;
  for (const ZarDemuxerItem& item : demuxers_) {
    if (item.demuxer) item.demuxer->Interrupt();
  }
  for (const auto& [index, item] : pendingLoads_) item->demuxer->Interrupt();
}

void ZarAsset::Flush() {
  for (const ZarDemuxerItem& item : demuxers_) {
    if (item.demuxer) item.demuxer->Flush();
  }
}

void ZarAsset::Dispose() {
  for (const ZarDemuxerItem& item : demuxers_) {
    if (item.demuxer) item.demuxer->Dispose();
  }
}

std::map<std::string, std::string> ZarAsset::GetMetadata() const {
  // Takes the first opened segment in playlist order, which need not be the current one.
  for (const ZarDemuxerItem& item : demuxers_) {
    if (item.demuxer) return item.demuxer->GetAllMetadata();
  }
  return {};
}

}  // namespace tvq
