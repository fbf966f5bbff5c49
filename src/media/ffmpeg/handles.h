// Owning types for FFmpeg objects.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "media/ffmpeg/av.h"

namespace tvq {

// Calls one of FFmpeg's release functions, whether it takes the pointer or the pointer's address.
template <auto kRelease>
struct ReleaseWith {
  template <typename T>
  void operator()(T* object) const {
    if constexpr (std::is_invocable_v<decltype(kRelease), T*>) {
      kRelease(object);
    } else {
      kRelease(&object);
    }
  }
};

// Sole ownership, for example `UniqueHandle<SwrContext, swr_free>`. Converts to a shared handle;
// a null one converts to an empty one.
template <typename T, auto kRelease>
using UniqueHandle = std::unique_ptr<T, ReleaseWith<kRelease>>;

// Frees a context made by `avio_alloc_context`, and its buffer; null is left alone.
void FreeCustomIOContext(AVIOContext* context);

using BufferRef = UniqueHandle<AVBufferRef, av_buffer_unref>;
using IOContextPtr = UniqueHandle<AVIOContext, FreeCustomIOContext>;

// The demuxers' name for a compressed packet.
using QELPacket = AVPacket;

// What passes between stages and threads is shared. An empty handle from a factory means failure.
using CodecContextPtr = std::shared_ptr<AVCodecContext>;
using CodecParametersPtr = std::shared_ptr<AVCodecParameters>;
using FormatContextPtr = std::shared_ptr<AVFormatContext>;
using FramePtr = std::shared_ptr<AVFrame>;
using PacketPtr = std::shared_ptr<AVPacket>;
using StreamPtr = std::shared_ptr<AVStream>;

// An owned `AVDictionary` of options. Setting a key replaces its earlier value. A null key is never
// set or found.
class Dictionary {
 public:
  Dictionary() = default;
  explicit Dictionary(const std::map<std::string, std::string>& entries);
  Dictionary(Dictionary&& other) noexcept;
  Dictionary& operator=(Dictionary&& other) noexcept;
  ~Dictionary();

  void Set(const char* key, const std::string& value);
  void SetInt(const char* key, int64_t value);
  std::optional<std::string> Get(const char* key) const;
  // Removes the entry and returns its value.
  std::optional<std::string> Take(const char* key);

  AVDictionary* get() const { return entries_; }
  // For the calls that consume options and leave the unused ones behind.
  AVDictionary** address() { return &entries_; }

 private:
  AVDictionary* entries_ = nullptr;
};

// Every entry of `dictionary`, which may be null. A repeated key keeps its last value.
std::map<std::string, std::string> DictionaryToMap(const AVDictionary* dictionary);

}  // namespace tvq
