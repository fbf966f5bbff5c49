/*
 * Wraps the calls into Exiv2 so that their exceptions end here as null, false or a key that is not
 * found. Opening goes through OpenOrLog, which first sets up the library for the process; reading,
 * copying and writing go through RunOrLog, and lookups through Locate. Opening loads no metadata,
 * so ReadImageMetadata must come before a key can be found.
 */
#include "asset/image/exiv2_image.h"

#include <exception>
#include <exiv2/error.hpp>
#include <filesystem>
#include <mutex>

#include "base/log.h"

namespace qelrender {
namespace {

constexpr char kWriteFailed[] = "failed write exif/xmp meta: ";

// Exiv2 calls this around its use of the XMP toolkit, with the pointer that was given to
// initialize().
void LockXmpToolkit(void* mutex, bool lock) {
  auto& toolkit = *static_cast<std::mutex*>(mutex);
  lock ? toolkit.lock() : toolkit.unlock();
}

// Left to itself Exiv2 starts its XMP toolkit without a lock, and complains on standard error.
void SetUpExiv2() {
  static std::once_flag once;
  // Static because Exiv2 keeps the pointer for as long as the process runs.
  static std::mutex toolkit_mutex;
  // Threads that open their first images together wait here until the set-up is done.
  std::call_once(once, [] {
    Exiv2::LogMsg::setHandler([](int /*level*/, const char* message) { LOG(V) << message; });
    Exiv2::XmpParser::initialize(LockXmpToolkit, &toolkit_mutex);
  });
}

// Besides its own errors, a damaged file makes Exiv2 throw those of the standard library.
template <typename Open>
std::shared_ptr<Exiv2::Image> OpenOrLog(Open open) {
  SetUpExiv2();
  try {
    // release() hands the image to the shared pointer, whichever smart pointer the factory
    // returns.
    return std::shared_ptr<Exiv2::Image>(open().release());
  } catch (const std::exception& error) {
    LOG(W) << "image open failed... " << error.what();
    return nullptr;
  }
}

template <typename Step>
bool RunOrLog(const char* failure, Step step) {
  try {
    step();
    return true;
  } catch (const std::exception& error) {
    LOG(V) << failure << error.what();
    return false;
  }
}

// The constructor of the key throws on a string it cannot parse; end() makes such a key look like
// one that is absent.
template <typename Key, typename Data>
auto Locate(Data& data, const std::string& key) {
  try {
    return data.findKey(Key(key));
  } catch (const std::exception&) {
    return data.end();
  }
}

// The pointer refers to an entry inside the image's data, so it must not be used after that data
// is changed or the image is gone.
template <typename Key, typename Data>
const Exiv2::Metadatum* Find(Data& data, const std::string& key) {
  const auto datum = Locate<Key>(data, key);
  return datum == data.end() ? nullptr : &*datum;
}

template <typename Key, typename Data>
bool Erase(Data& data, const std::string& key) {
  const auto datum = Locate<Key>(data, key);
  if (datum == data.end()) return false;
  data.erase(datum);
  return true;
}

}  // namespace

// absolute() can throw as well, for instance on an empty path, so it is called inside the lambda.
std::shared_ptr<Exiv2::Image> OpenImage(const std::string& path) {
  // Exiv2 would take some relative paths for URLs, and "-" for standard input.
  return OpenOrLog([&] { return Exiv2::ImageFactory::open(std::filesystem::absolute(path)); });
}

std::shared_ptr<Exiv2::Image> OpenImage(const std::vector<uint8_t>& bytes) {
  return OpenOrLog([&] { return Exiv2::ImageFactory::open(bytes.data(), std::ssize(bytes)); });
}

bool ReadImageMetadata(Exiv2::Image& image) {
  return RunOrLog("failed read exif/xmp meta: ", [&] { image.readMetadata(); });
}

bool CopyImageMetadata(const Exiv2::Image& from, Exiv2::Image& to) {
  return RunOrLog(kWriteFailed, [&] { to.setMetadata(from); });
}

bool WriteImageMetadata(const Exiv2::Image& from, std::vector<uint8_t>& bytes) {
  const auto image = OpenImage(bytes);
  // The order matters: the metadata of `from` replaces what was read, and only writeMetadata()
  // puts it into the image file.
  if (!image || !ReadImageMetadata(*image) || !CopyImageMetadata(from, *image) ||
      !RunOrLog(kWriteFailed, [&] { image->writeMetadata(); })) {
    return false;
  }
  Exiv2::BasicIo& io = image->io();
  // The result is fetched from the image's own storage, because a file that has grown no longer
  // fits into `bytes`.
  std::vector<uint8_t> written(io.size());
  // open() returns 0 on success and sets the position back to the start. A short read counts as a
  // failure.
  if (written.empty() || io.open() != 0 ||
      io.read(written.data(), std::ssize(written)) != std::ssize(written)) {
    LOG(V) << "read data from exiv2 image failed";
    return false;
  }
  // Swapped only after a complete read, so `bytes` never receives a truncated copy.
  bytes.swap(written);
  return true;
}

const Exiv2::Metadatum* FindExif(Exiv2::Image* image, const std::string& key) {
  return image ? Find<Exiv2::ExifKey>(image->exifData(), key) : nullptr;
}

const Exiv2::Metadatum* FindXmp(Exiv2::Image* image, const std::string& key) {
  return image ? Find<Exiv2::XmpKey>(image->xmpData(), key) : nullptr;
}

// Pointers from FindExif to the erased entry are dead after this.
bool EraseExif(Exiv2::Image* image, const std::string& key) {
  return image && Erase<Exiv2::ExifKey>(image->exifData(), key);
}

bool EraseXmp(Exiv2::Image* image, const std::string& key) {
  return image && Erase<Exiv2::XmpKey>(image->xmpData(), key);
}

}  // namespace qelrender
