// Writing the photo back. Exiv2 knows nothing of the trailer and may drop it, so it only ever
// rewrites a copy of the bare image.
#include "asset/image/exiv2_image.h"
#include "asset/image/image_asset.h"
#include "asset/image/photo_file.h"
#include "asset/trailer/extra_info_asset.h"
#include "base/log.h"
#include "metadata/source/memory_source.h"

namespace qelrender {
namespace {

// Removes the trailer from the end of `content` and returns it; empty if there is none.
std::vector<uint8_t> CutOffTrailer(std::vector<uint8_t>& content) {
  extra_info::MemorySource source(reinterpret_cast<const char*>(content.data()),
                                  static_cast<int>(content.size()));
  extra_info::IOTool tool(&source);
  if (tool.ReadHeader() != 0) return {};
  std::vector<uint8_t> trailer(content.begin() + tool.StartOffset(), content.end());
  content.resize(tool.StartOffset());
  return trailer;
}

bool SaveFailed(const char* reason) {
  LOG(E) << "save image fail, " << reason;
  return false;
}

}  // namespace

bool ImageAsset::CopyMetaDataFrom(const std::shared_ptr<ImageAsset>& other) {
  if (!other || !other->image_ || !image_) {
    LOG(V) << "input asset is empty, please check you have parse it";
    return false;
  }
  if (other.get() != this && !CopyImageMetadata(*other->image_, *image_)) return false;
  exifChanged_ = xmpChanged_ = true;
  return true;
}

bool ImageAsset::Save() {
  if (unheldChange_) return SaveFailed("a change was made that no trailer holds");
  if (HasImageChanges() && !exifParsed_) return SaveFailed("the image is not open");
  // A change of the trailer alone is written into the file where the trailer stands. A trailer
  // that cannot take its changes fails the save: true would tell the caller they were kept.
  if (!HasImageChanges() && (!extraInfoAsset_ || imageData_.empty())) {
    return !extraInfoAsset_ || extraInfoAsset_->Save();
  }

  const bool has_file = !url_.text.empty();
  const auto stored = has_file ? ReadPhotoFile(url_, cacheDir_, networkId_) : imageData_;
  if (stored.empty()) return SaveFailed("the file cannot be read");
  if (IsTrailerInMemory() && stored != imageData_) {
    return SaveFailed("the file has changed since it was loaded");
  }
  std::vector<uint8_t> content = stored;
  if (!ApplyChanges(content)) return false;
  std::string why;
  if (has_file && content != stored && !ReplacePhotoFile(url_, content, why)) {
    LOG(W) << "write data to image fail, " << why;
    return false;
  }
  exifChanged_ = xmpChanged_ = false;
  return Reload(std::move(content));
}

bool ImageAsset::IsTrailerInMemory() const {
  return extraInfoAsset_ && extraInfoAsset_->GetUrl().empty();
}

bool ImageAsset::ApplyChanges(std::vector<uint8_t>& content) const {
  std::vector<uint8_t> trailer = CutOffTrailer(content);
  if (IsTrailerInMemory()) {
    const Bytes current = extraInfoAsset_->ReadExtraInfo();
    if (current.IsEmpty()) return SaveFailed("the trailer cannot be read");
    trailer.assign(current.Data(), current.Data() + current.Size());
  }
  // The trailer asset keeps its changes until the whole photo is saved.
  if (extraInfoAsset_) {
    auto saved = extraInfoAsset_->WithChangesSaved(trailer);
    if (!saved) return false;
    trailer = std::move(*saved);
  }
  if (HasImageChanges() && !WriteImageMetadata(*image_, content)) return false;
  content.insert(content.end(), trailer.begin(), trailer.end());
  return true;
}

// What was open refers to the old bytes, or to old positions in the file.
bool ImageAsset::Reload(std::vector<uint8_t> content) {
  image_.reset();
  if (imageData_.empty()) {
    LOG(I) << "data is empty, don't need to update data";
  } else {
    imageData_ = std::move(content);
  }
  extraInfoAsset_ = LoadExtraInfoAsset();
  return !std::exchange(exifParsed_, false) || ParseExif();
}

}  // namespace qelrender
