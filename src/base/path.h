// Paths as text. Locations also come from playlists and editors on other systems, so both the
// slash and the backslash separate, and drive and UNC roots are understood.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chisel {

constexpr bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// The system would end such a path early, and so reach another file.
constexpr bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The last separator at or before `from`, or npos.
size_t FindLastSeparator(std::string_view path, size_t from = std::string_view::npos);
// The first separator at or after `from`, or npos.
size_t FindFirstSeparator(std::string_view path, size_t from = 0);

// 1 for "/x", 3 for "C:\x", the length of "\\server\share" for a UNC path, 0 for a relative path;
// npos for a UNC path that ends with its share name or with the separator behind its server, and
// the whole length for a bare "\\server".
size_t PathRootLength(std::string_view path);

// What precedes the last separator, but no less than the root; empty for a bare name, and for a
// UNC path whose root has no end (npos above).
std::string DirName(std::string_view path);
// What follows the last separator.
std::string BaseName(std::string_view path);

// Joins with a backslash if `directory` holds one, otherwise with a slash.
std::string JoinPath(std::string_view directory, std::string_view name);

// Resolves "." and "..", and drops repeated and trailing separators, without looking at the disk.
// The result is written with backslashes: it is a form to compare, not one to open.
std::string NormalizePath(std::string_view path);

// Both are empty on failure, and so is AbsolutePath() of a path with a NUL. It needs no file at
// `path` and follows no link.
std::string AbsolutePath(const std::string& path);
std::string CurrentDirectory();

}  // namespace chisel
