#include "base/path.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace chisel {
namespace {

constexpr std::string_view kSeparators = "/\\";
constexpr std::string_view kUncPrefix = "\\\\";
constexpr size_t npos = std::string_view::npos;

bool HasDriveRoot(std::string_view path) {
  if (path.size() < 3) return false;
  const char letter = static_cast<char>(path[0] | 0x20);
  return letter >= 'a' && letter <= 'z' && path[1] == ':' && IsPathSeparator(path[2]);
}

// The segments of `rest` that remain once "." and ".." are resolved.
std::vector<std::string_view> ResolveSegments(std::string_view rest, bool rooted) {
  std::vector<std::string_view> segments;
  for (size_t start = 0; start < rest.size();) {
    const size_t end = std::min(FindFirstSeparator(rest, start), rest.size());
    const std::string_view segment = rest.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." && !segments.empty() && segments.back() != "..") {
      segments.pop_back();
    } else if (segment != ".." || !rooted) {
      segments.push_back(segment);
    }
  }
  return segments;
}

}  // namespace

size_t FindLastSeparator(std::string_view path, size_t from) {
  return path.find_last_of(kSeparators, from);
}

size_t FindFirstSeparator(std::string_view path, size_t from) {
  return path.find_first_of(kSeparators, from);
}

size_t PathRootLength(std::string_view path) {
  if (path.starts_with(kUncPrefix)) {
    const size_t server_end = path.find('\\', kUncPrefix.size());
    return server_end == npos ? path.size() : path.find('\\', server_end + 1);
  }
  if (!path.empty() && IsPathSeparator(path[0])) return 1;
  return HasDriveRoot(path) ? 3 : 0;
}

std::string DirName(std::string_view path) {
  const size_t length = std::max(FindLastSeparator(path), PathRootLength(path));
  return length == npos ? std::string() : std::string(path.substr(0, length));
}

std::string BaseName(std::string_view path) {
  return std::string(path.substr(FindLastSeparator(path) + 1));
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && !IsPathSeparator(path.back())) path += path.find('\\') == npos ? '/' : '\\';
  return path.append(name);
}

std::string NormalizePath(std::string_view path) {
  const size_t root_length = std::min(PathRootLength(path), path.size());
  std::string result(path.substr(0, root_length));
  for (const std::string_view segment :
       ResolveSegments(path.substr(root_length), root_length > 0)) {
    result = JoinPath(result, segment);
  }
  if (result.empty()) return ".";
  // A drive root keeps its separator: "C:" would name that drive's current directory.
  const bool is_drive_root = result.size() == 3 && HasDriveRoot(result);
  if (result.size() >= 2 && IsPathSeparator(result.back()) && !is_drive_root) result.pop_back();
  std::ranges::replace(result, '/', '\\');
  return result;
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return CurrentDirectory();
  if (HasNul(path)) return {};
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error).lexically_normal();
  // A last "." or ".." names a folder, not its contents: "a/.." is the working directory itself.
  if (!full.has_filename() && full.has_relative_path() && !IsPathSeparator(path.back())) {
    full = full.parent_path();
  }
  return full;
}

std::string CurrentDirectory() {
  std::error_code error;
  return std::filesystem::current_path(error);
}

}  // namespace chisel
