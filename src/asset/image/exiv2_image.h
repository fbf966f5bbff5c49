// The calls into Exiv2 that can throw. Here they answer null or false, and log the reason.
#pragma once

#include <cstdint>
#include <exiv2/image.hpp>
#include <memory>
#include <string>
#include <vector>

namespace qelrender {

// `path` is always taken for a local file.
std::shared_ptr<Exiv2::Image> OpenImage(const std::string& path);
// The image refers to `bytes`, and writing its metadata may change them.
std::shared_ptr<Exiv2::Image> OpenImage(const std::vector<uint8_t>& bytes);

[[nodiscard]] bool ReadImageMetadata(Exiv2::Image& image);
[[nodiscard]] bool CopyImageMetadata(const Exiv2::Image& from, Exiv2::Image& to);
// Gives the image file in `bytes` the metadata of `from`. A failure may leave them changed.
[[nodiscard]] bool WriteImageMetadata(const Exiv2::Image& from, std::vector<uint8_t>& bytes);

// Without a log: a null image has no keys, and no image has one that Exiv2 does not understand.
const Exiv2::Metadatum* FindExif(Exiv2::Image* image, const std::string& key);
const Exiv2::Metadatum* FindXmp(Exiv2::Image* image, const std::string& key);
// True if the key was there.
bool EraseExif(Exiv2::Image* image, const std::string& key);
bool EraseXmp(Exiv2::Image* image, const std::string& key);

}  // namespace qelrender
