#include "asset/image/photo_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <tuple>

#include "asset/location/extra_info_source.h"
#include "base/file.h"
#include "base/random.h"
#include "media/playlist/location.h"

namespace qelrender {
namespace {

bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& content,
                  const struct stat& model) {
  chisel::FilePtr file = chisel::OpenFile(path, "wbx");
  if (!file) return false;
  const int descriptor = fileno(file.get());
  // Not every user and file system can set these.
  std::ignore = fchown(descriptor, model.st_uid, model.st_gid);
  std::ignore = fchmod(descriptor, model.st_mode & ALLPERMS);
  return std::fwrite(content.data(), 1, content.size(), file.get()) == content.size() &&
         std::fflush(file.get()) == 0 && fsync(descriptor) == 0 &&
         chisel::CloseFile(file.release());
}

}  // namespace

std::vector<uint8_t> ReadPhotoFile(const Url& url, const std::string& cache_dir,
                                   int64_t network_id) {
  const auto source = CreateExtraInfoSource(url, cache_dir, network_id);
  int64_t size = 0;
  if (source->GetSize(&size) != 0 || size <= 0 || size > std::numeric_limits<int>::max()) return {};
  std::vector<uint8_t> content(size);
  if (source->Read(content.data(), static_cast<int>(size), 0) != 0) return {};
  return content;
}

bool ReplacePhotoFile(const Url& url, const std::vector<uint8_t>& content) {
  if (tvq::IsRemoteLocation(url.text)) return false;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(url.GetPath(), error);
  struct stat status;
  if (error || chisel::Stat64(target, status) != 0 || access(target.c_str(), W_OK) != 0) {
    return false;
  }
  const std::filesystem::path draft = target.parent_path() / ("." + chisel::GenerateUuid());
  if (WriteNewFile(draft, content, status) && chisel::RenameFile(draft, target)) return true;
  std::filesystem::remove(draft, error);
  return false;
}

}  // namespace qelrender
