// The handle of one native GL texture that a producer hands over with a decoded frame.
//
// Kind 0 owns the texture and deletes it when the handle dies, on a thread whose GL context shares
// it. Kind 1 borrows it: the owner must empty the handle (identifier 0) before it dies. A handle
// of any other kind releases nothing and is logged as it dies.
#pragma once

#include <cstdint>

namespace qelrender {

class STex {
 public:
  static constexpr int32_t kOwnedGlTexture = 0;
  static constexpr int32_t kBorrowedTexture = 1;

  STex() = default;
  STex(uint32_t nativeId, int32_t textureType, int32_t apiKind)
      : nativeId_(nativeId), textureType_(textureType), apiKind_(apiKind) {}
  STex(STex&& other) noexcept;
  // Releases an owned texture the target still holds, then takes the other's.
  STex& operator=(STex&& o);
  STex(const STex&) = delete;
  STex& operator=(const STex&) = delete;
  virtual ~STex();

  bool IsValid() const { return nativeId_ != 0; }
  uint32_t GetNativeId() const { return nativeId_; }
  // The engine's texture type: 0 2D, 4 external image, 5 rectangle.
  int32_t GetTextureType() const { return textureType_; }
  int32_t GetApiKind() const { return apiKind_; }

 private:
  void Release();

  uint32_t nativeId_ = 0;
  int32_t textureType_ = 0;
  int32_t apiKind_ = kOwnedGlTexture;
};

}  // namespace qelrender
