// Handles to blocks of bytes. Fill a block through a WritableBufferRef, then move it into a
// ReadOnlyBufferRef to share it: that direction never copies, the other always does.
// Sizes are 32-bit; running out of memory is fatal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace chisel {

// Releases a block that a reference adopted from its caller.
using BufferDeleter = std::function<void(void*)>;

extern const BufferDeleter kFreeDeleter;    // For blocks from malloc().
extern const BufferDeleter kNoopDeleter;    // For blocks that the caller keeps alive.
extern const BufferDeleter kDeleteDeleter;  // For blocks from operator new.

class InternalBuffer;

class BufferRef {
 public:
  virtual ~BufferRef() = default;

  // Null without bytes, but for an adopted block of size 0, which keeps its pointer.
  virtual const uint8_t* Data() const = 0;
  virtual int32_t Size() const = 0;
  virtual bool IsWritable() const = 0;
  bool IsEmpty() const { return Size() == 0; }
};

// Shares its block with its copies, which may live on different threads.
class ReadOnlyBufferRef final : public BufferRef {
 public:
  ReadOnlyBufferRef() = default;
  // Copies the bytes.
  ReadOnlyBufferRef(const void* data, int32_t size);
  // Adopts the bytes; `deleter` runs when the last reference goes.
  ReadOnlyBufferRef(void* data, int32_t size, BufferDeleter deleter);
  // Shares a read-only block, copies a writable one.
  ReadOnlyBufferRef(const BufferRef& other);
  // Takes the block over, leaving `other` empty.
  ReadOnlyBufferRef(BufferRef&& other);

  const uint8_t* Data() const override;
  int32_t Size() const override;
  bool IsWritable() const override { return false; }

 private:
  std::shared_ptr<const InternalBuffer> storage_;
};

// Owns its block alone: a copy has its own bytes. Not thread-safe.
class WritableBufferRef final : public BufferRef {
 public:
  WritableBufferRef();
  // Uninitialised bytes.
  explicit WritableBufferRef(int32_t size);
  // Copies the bytes.
  WritableBufferRef(const void* data, int32_t size);
  // Adopts the bytes.
  WritableBufferRef(void* data, int32_t size, BufferDeleter deleter);
  WritableBufferRef(const BufferRef& other);
  // Takes over a writable block, copies a read-only one; `other` is left empty.
  WritableBufferRef(BufferRef&& other);
  WritableBufferRef(const WritableBufferRef& other);
  WritableBufferRef(WritableBufferRef&& other) noexcept;
  WritableBufferRef& operator=(WritableBufferRef other) noexcept;
  ~WritableBufferRef() override;

  const uint8_t* Data() const override;
  int32_t Size() const override;
  bool IsWritable() const override { return true; }
  uint8_t* MutableData();

  // Replaces the contents: in place if the size is unchanged, even in an adopted block.
  void Assign(const void* data, int32_t size);
  // Changes the size. The contents are lost unless it stays the same.
  void Reallocate(int32_t size);
  // Copies the whole block each time; to fill one piecewise, size it once.
  void Append(const void* data, int32_t size);
  void Append(const BufferRef& other) { Append(other.Data(), other.Size()); }
  void Clear();

 private:
  friend class ReadOnlyBufferRef;

  std::unique_ptr<InternalBuffer> storage_;
};

}  // namespace chisel
