/*
 * Implements textures as plain byte vectors, so that surfaces can be created, copied and read
 * without a graphics device. Each slice holds its luma rows and then its chroma rows at one pitch,
 * and RowOffset is the one place that knows this layout. The methods cast to HostTexture
 * unchecked, so they must be given textures that CreateTexture2D made.
 */
#include "platform/direct3d/host_device.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/log.h"

namespace platform::d3d {
namespace {

constexpr int kMaxDimension = 16384;
constexpr int kMaxArraySize = 2048;
constexpr int kPitchAlignment = 64;

int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

// An odd width is rounded up because chroma comes in pairs. A kP010 row 1921 wide takes 1922 * 2 =
// 3844 bytes, which the pitch rounds up to 3904.
int RowBytes(const TextureDesc& desc) {
  return RoundUp(desc.width, 2) * (desc.format == Format::kP010 ? 2 : 1);
}

int ChromaRows(int height) { return (height + 1) / 2; }

struct HostTexture final : Texture2D {
  explicit HostTexture(const TextureDesc& desc)
      : desc(desc),
        pitch(RoundUp(RowBytes(desc), kPitchAlignment)),
        bytes(RowOffset(desc.array_size, 0)) {}

  TextureDesc GetDesc() const override { return desc; }

  // The chroma rows of a slice are numbered on from its luma rows.
  size_t RowOffset(int slice, int row) const {
    // With a height of 4, a slice has 4 + 2 rows, so row 2 of slice 1 starts at 8 * pitch. The
    // cast comes first because the product can exceed an int.
    return (static_cast<size_t>(slice) * (desc.height + ChromaRows(desc.height)) + row) * pitch;
  }

  // The order of these members matters: the size of `bytes` comes from RowOffset, which reads
  // `desc` and `pitch`. Asking for the slice after the last one gives the total size.
  TextureDesc desc;
  int pitch;
  std::vector<uint8_t> bytes;
  bool mapped = false;
};

bool InRange(int value, int maximum) { return value >= 1 && value <= maximum; }

// A format or usage outside the named ones would be a texture of unknown layout.
bool IsNamed(const TextureDesc& desc) {
  return (desc.format == Format::kNv12 || desc.format == Format::kP010) &&
         (desc.usage == Usage::kDefault || desc.usage == Usage::kStaging);
}

// The textures lie in host memory, so none can be larger than the machine's.
uint64_t PhysicalMemory() {
  return static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
}

}  // namespace

std::unique_ptr<Texture2D> HostDevice::CreateTexture2D(const TextureDesc& desc) {
  if (!InRange(desc.width, kMaxDimension) || !InRange(desc.height, kMaxDimension) ||
      !InRange(desc.array_size, kMaxArraySize) || !IsNamed(desc)) {
    return nullptr;
  }
  // The limits checked above keep this product well within 64 bits.
  const uint64_t bytes = static_cast<uint64_t>(desc.array_size) *
                         (desc.height + ChromaRows(desc.height)) *
                         RoundUp(RowBytes(desc), kPitchAlignment);
  if (bytes > PhysicalMemory()) return nullptr;
  try {
    return std::make_unique<HostTexture>(desc);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void HostDevice::CopySubresourceRegion(Texture2D& destination, const Texture2D& source,
                                       int source_slice) {
  auto& to = static_cast<HostTexture&>(destination);
  const auto& from = static_cast<const HostTexture&>(source);
  if (to.desc.format != from.desc.format || source_slice < 0 ||
      source_slice >= from.desc.array_size) {
    LOG(E) << "copy of slice " << source_slice << " of " << from.desc.array_size
           << (to.desc.format != from.desc.format ? " into another format" : "") << " refused";
    return;
  }

  // Rows are copied one at a time because the two pitches can differ.
  const int row_bytes = std::min(RowBytes(to.desc), RowBytes(from.desc));
  const auto copy_rows = [&](int to_row, int from_row, int count) {
    for (int i = 0; i < count; ++i) {
      std::copy_n(&from.bytes[from.RowOffset(source_slice, from_row + i)], row_bytes,
                  &to.bytes[to.RowOffset(0, to_row + i)]);
    }
  };
  const int height = std::min(to.desc.height, from.desc.height);
  copy_rows(0, 0, height);
  // Chroma starts below each texture's own luma. From 1080 rows into 720, the 360 chroma rows go
  // from row 1080 to row 720.
  copy_rows(to.desc.height, from.desc.height, ChromaRows(height));
}

Result HostDevice::Map(Texture2D& texture, MappedSlice& mapped) {
  auto& host = static_cast<HostTexture&>(texture);
  // A texture that is already mapped is refused until Unmap.
  if (host.desc.usage != Usage::kStaging || !(host.desc.cpu_access_flags & kCpuAccessRead) ||
      host.mapped) {
    return kInvalidArgument;
  }
  host.mapped = true;
  mapped = SliceOf(texture, 0);
  return kOk;
}

void HostDevice::Unmap(Texture2D& texture) { static_cast<HostTexture&>(texture).mapped = false; }

MappedSlice HostDevice::SliceOf(Texture2D& texture, int slice) {
  auto& host = static_cast<HostTexture&>(texture);
  if (slice < 0 || slice >= host.desc.array_size) return {};
  return {&host.bytes[host.RowOffset(slice, 0)], host.pitch};
}

}  // namespace platform::d3d
