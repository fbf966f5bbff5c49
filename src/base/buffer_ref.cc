/*
 * Manages byte blocks behind two kinds of reference. A writable reference has its block to itself,
 * while read-only ones share theirs, and the block's deleter runs when the last holder lets go.
 * Moving a writable reference into a read-only one passes the block on without a copy; the other
 * way always copies, since others may still be reading.
 */
#include "base/buffer_ref.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "base/log.h"

namespace chisel {

const BufferDeleter kFreeDeleter = [](void* data) { std::free(data); };
// Left empty, so the test in the destructor of InternalBuffer fails and the memory stays with its
// owner.
const BufferDeleter kNoopDeleter;
const BufferDeleter kDeleteDeleter = [](void* data) { ::operator delete(data); };

// One block and the way to release it.
class InternalBuffer {
 public:
  InternalBuffer(void* data, int32_t size, BufferDeleter deleter)
      : data_(static_cast<uint8_t*>(data)), size_(size), deleter_(std::move(deleter)) {
    CHECK_OP(size, 0, >=);
  }
  InternalBuffer(const InternalBuffer&) = delete;
  InternalBuffer& operator=(const InternalBuffer&) = delete;
  ~InternalBuffer() {
    if (data_ && deleter_) deleter_(data_);
  }

  // Null for size 0.
  static std::unique_ptr<InternalBuffer> Allocate(int32_t size) {
    // A negative size would become a huge one when converted for malloc.
    CHECK_OP(size, 0, >=);
    if (size == 0) return nullptr;
    void* data = std::malloc(size);
    CHECK(data) << "out of memory for " << size << " bytes";
    // Having its own deleter, a buffer made during static initialization does not depend on
    // kFreeDeleter being set up already.
    return std::make_unique<InternalBuffer>(data, size, [](void* block) { std::free(block); });
  }

  static std::unique_ptr<InternalBuffer> CopyOf(const void* data, int32_t size) {
    auto copy = Allocate(size);
    // There is no block for size 0, so the source may then be null.
    if (copy) std::memcpy(copy->data(), data, size);
    return copy;
  }

  uint8_t* data() const { return data_; }
  int32_t size() const { return size_; }

 private:
  uint8_t* const data_;
  const int32_t size_;
  const BufferDeleter deleter_;
};

ReadOnlyBufferRef::ReadOnlyBufferRef(const void* data, int32_t size)
    : storage_(InternalBuffer::CopyOf(data, size)) {}

// Unlike a copy, an adopted block is kept even at size 0, so its deleter still runs.
ReadOnlyBufferRef::ReadOnlyBufferRef(void* data, int32_t size, BufferDeleter deleter)
    : storage_(std::make_shared<InternalBuffer>(data, size, std::move(deleter))) {}

ReadOnlyBufferRef::ReadOnlyBufferRef(const BufferRef& other) {
  // A writable source can change its bytes later, so they are copied. IsWritable also decides
  // which cast is valid, so it must match the actual class.
  if (other.IsWritable()) {
    storage_ = InternalBuffer::CopyOf(other.Data(), other.Size());
  } else {
    storage_ = static_cast<const ReadOnlyBufferRef&>(other).storage_;
  }
}

ReadOnlyBufferRef::ReadOnlyBufferRef(BufferRef&& other) {
  if (other.IsWritable()) {
    storage_ = std::move(static_cast<WritableBufferRef&>(other).storage_);
  } else {
    storage_ = std::move(static_cast<ReadOnlyBufferRef&>(other).storage_);
  }
}

const uint8_t* ReadOnlyBufferRef::Data() const { return storage_ ? storage_->data() : nullptr; }

int32_t ReadOnlyBufferRef::Size() const { return storage_ ? storage_->size() : 0; }

WritableBufferRef::WritableBufferRef() = default;

WritableBufferRef::WritableBufferRef(int32_t size) : storage_(InternalBuffer::Allocate(size)) {}

WritableBufferRef::WritableBufferRef(const void* data, int32_t size)
    : storage_(InternalBuffer::CopyOf(data, size)) {}

WritableBufferRef::WritableBufferRef(void* data, int32_t size, BufferDeleter deleter)
    : storage_(std::make_unique<InternalBuffer>(data, size, std::move(deleter))) {}

WritableBufferRef::WritableBufferRef(const BufferRef& other)
    : WritableBufferRef(other.Data(), other.Size()) {}

WritableBufferRef::WritableBufferRef(BufferRef&& other) {
  if (other.IsWritable()) {
    storage_ = std::move(static_cast<WritableBufferRef&>(other).storage_);
  } else {
    // Moving into a local empties the source, as the other branch does. The bytes are copied even
    // if this was the last reference.
    const ReadOnlyBufferRef shared(std::move(other));
    storage_ = InternalBuffer::CopyOf(shared.Data(), shared.Size());
  }
}

WritableBufferRef::WritableBufferRef(const WritableBufferRef& other)
    : WritableBufferRef(other.Data(), other.Size()) {}

WritableBufferRef::WritableBufferRef(WritableBufferRef&& other) noexcept = default;

// Taking the argument by value lets one operator serve copies and moves, and makes self-assignment
// harmless: the copy is made before the old block is released.
WritableBufferRef& WritableBufferRef::operator=(WritableBufferRef other) noexcept {
  storage_ = std::move(other.storage_);
  return *this;
}

WritableBufferRef::~WritableBufferRef() = default;

const uint8_t* WritableBufferRef::Data() const { return storage_ ? storage_->data() : nullptr; }

int32_t WritableBufferRef::Size() const { return storage_ ? storage_->size() : 0; }

uint8_t* WritableBufferRef::MutableData() { return storage_ ? storage_->data() : nullptr; }

void WritableBufferRef::Assign(const void* data, int32_t size) {
  // In both branches the data may come from this very buffer: the new copy is complete before the
  // old block goes, and memmove allows overlap.
  if (size != Size()) {
    storage_ = InternalBuffer::CopyOf(data, size);
  } else if (size > 0) {
    std::memmove(MutableData(), data, size);
  }
}

void WritableBufferRef::Reallocate(int32_t size) {
  // The same size keeps the block and its contents. Another size gives uninitialized bytes, with
  // nothing carried over, and 0 releases the block.
  if (size == 0 || size != Size()) storage_ = InternalBuffer::Allocate(size);
}

void WritableBufferRef::Append(const void* data, int32_t size) {
  if (!data || size <= 0) return;
  // Written as a subtraction because Size() + size could itself overflow.
  CHECK_OP(size, std::numeric_limits<int32_t>::max() - Size(), <=);
  auto joined = InternalBuffer::Allocate(Size() + size);
  // copy_n returns the end of the old bytes, where the new ones go: with 3 held and 2 added, they
  // land at offset 3. The old block lives until the next line, so the data may point into it, but
  // earlier pointers to the buffer are invalid afterwards.
  std::memcpy(std::copy_n(Data(), Size(), joined->data()), data, size);
  storage_ = std::move(joined);
}

void WritableBufferRef::Clear() { storage_.reset(); }

}  // namespace chisel
