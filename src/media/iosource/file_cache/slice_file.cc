/*
 * Keeps one slice as an image of its whole file, data first and the CRC at the end. Reads and
 * writes load the image through `InitIfNeeded`, which reads the file only if the entry list says
 * that it holds data. `Sync` puts in a new CRC and writes everything back. All of them share
 * `error_`: once it is set, no later call touches the file.
 */
#include "media/iosource/file_cache/slice_file.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include "base/directory.h"
#include "base/file.h"
#include "base/log.h"
#include "media/iosource/avio_source.h"
#include "media/iosource/cache/cache_files.h"
#include "media/iosource/file_cache/cache_layout.h"
#include "media/iosource/file_cache/slice_crc.h"
#include "media/iosource/io_source_param.h"

namespace tvq {
namespace {

// Without the prefix, FFmpeg would take a folder with a colon in its name for a protocol.
AVIOSource LocalFile(const std::string& path, int flags) {
  return AVIOSource("file:" + path, /*read_partial=*/false, flags, kNoNetworkId,
                    /*reconnect=*/false);
}

}  // namespace

SliceFile::SliceFile(const DiskCacheSetting& setting, const std::string& hash,
                     int64_t sliceFileSize, std::shared_ptr<SimpleEntryList> entryList, int index)
    : path_(SliceFilePath(setting, hash, index)),
      sliceFileSize_(sliceFileSize),
      dataCapacity_(sliceFileSize - kSliceCrcSize),
      index_(index),
      entryList_(entryList) {
  CHECK(entryList != nullptr);
  if (entryList->entries().empty() && chisel::IsFile(path_)) SimpleCacheDeleteFile(path_);
}

int SliceFile::InitIfNeeded() {
  if (error_ != 0 || !buf_.empty()) return error_;
  if (dataCapacity_ <= 0) {
    LOG(E) << "invalid slice file size: " << sliceFileSize_ << " path: " << path_;
    return error_ = kCacheInvalidArgument;
  }
  const bool stored = !entryList_->entries().empty();
  chisel::ByteBuffer image(sliceFileSize_);
  const int count =
      stored ? LocalFile(path_, AVIO_FLAG_READ).Read(image.data(), static_cast<int>(image.size()))
             : 0;
  if (count < 0) {
    LOG(E) << "read file failed, " << count;
    return error_ = kSliceReadFailed;
  }
  // A file cut short is filled up with zeros, so the CRC is taken over defined bytes.
  std::fill(image.data() + count, image.data() + image.size(), 0);
  if (stored && SliceCrc32(image.data(), dataCapacity_) != AV_RL32(&image[dataCapacity_])) {
    LOG(E) << "crc mismatch!! "
           << " path: " << path_;
    return error_ = kSliceCrcMismatch;
  }
  // Set only after the check, since a filled `buf_` counts as loaded.
  buf_ = std::move(image);
  return 0;
}

int SliceFile::CheckRange(int64_t offset, int64_t size) {
  // With a capacity of 1000, 30 bytes at 980 are refused, as only 20 are left. One bad range makes
  // every later call fail too.
  if (error_ == 0 && (offset < 0 || size < 0 || size > dataCapacity_ - offset)) {
    LOG(E) << "invalid arg. offset: " << offset << " size: " << size << " slice index: " << index_;
    error_ = kCacheInvalidArgument;
  }
  return error_;
}

int SliceFile::ReadData(int64_t offset, uint8_t* destination, int64_t* size) {
  if (const int error = CheckRange(offset, *size)) return error;
  // A miss returns 0 with `*size` set to 0, and loads nothing.
  if (!entryList_->ReadData(offset, *size)) return 0;
  if (const int error = InitIfNeeded()) return error;
  std::copy_n(&buf_[offset], *size, destination);
  return 0;
}

int SliceFile::WriteData(int64_t offset, const uint8_t* source, int64_t size) {
  // Loading must come before the range is recorded. On a new slice, a list that is no longer empty
  // would make `InitIfNeeded` read a file that has not been written yet.
  if (const int error = InitIfNeeded()) return error;
  if (const int error = CheckRange(offset, size)) return error;
  entryList_->WriteData(offset, size);
  std::copy_n(source, size, &buf_[offset]);
  dirty_ = true;
  return 0;
}

int SliceFile::Sync() {
  // The flag is cleared even if the write then fails; `error_` stops any further attempt.
  if (error_ != 0 || !std::exchange(dirty_, false)) return error_;
  CHECK(!buf_.empty());
  // The CRC covers the whole data area, including bytes that no entry holds.
  AV_WL32(&buf_[dataCapacity_], SliceCrc32(buf_.data(), dataCapacity_));

  AVIOSource file = LocalFile(path_, AVIO_FLAG_WRITE);
  file.Write(buf_.data(), static_cast<int>(buf_.size()));
  if (const int result = file.Close()) {
    LOG(E) << "failed sync cached data to file, " << path_ << " " << result << " " << buf_.size();
    // Removed, so that no half-written file stays under the slice's name.
    chisel::RemovePath(path_, /*recursive=*/false);
    error_ = kSliceWriteFailed;
  }
  return error_;
}

}  // namespace tvq
