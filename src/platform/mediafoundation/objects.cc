#include "platform/mediafoundation/objects.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::mf {
namespace {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::tie(a.data1, a.data2, a.data3, a.data4) <
           std::tie(b.data1, b.data2, b.data3, b.data4);
  }
};

class MediaType final : public RefCounted<IMFMediaType> {
 public:
  HRESULT GetUINT32(const GUID& key, UINT32* value) override { return Get(key, value); }
  HRESULT SetUINT32(const GUID& key, UINT32 value) override { return Set(key, value); }
  HRESULT GetGUID(const GUID& key, GUID* value) override { return Get(key, value); }
  HRESULT SetGUID(const GUID& key, const GUID& value) override { return Set(key, value); }

  HRESULT GetBlobSize(const GUID& key, UINT32* size) override {
    const Blob* blob = Find<Blob>(key);
    if (size == nullptr) return E_POINTER;
    if (blob == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    *size = static_cast<UINT32>(blob->size());
    return S_OK;
  }
  HRESULT GetBlob(const GUID& key, BYTE* buffer, UINT32 size, UINT32* written) override {
    const Blob* blob = Find<Blob>(key);
    if (blob == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    if (blob->size() > size) return MF_E_BUFFERTOOSMALL;
    if (buffer == nullptr && !blob->empty()) return E_POINTER;
    std::copy(blob->begin(), blob->end(), buffer);
    if (written != nullptr) *written = static_cast<UINT32>(blob->size());
    return S_OK;
  }
  HRESULT SetBlob(const GUID& key, const BYTE* data, UINT32 size) override {
    if (data == nullptr && size > 0) return E_POINTER;
    return Set(key, Blob(data, data + size));
  }
  HRESULT DeleteItem(const GUID& key) override {
    values_.erase(key);
    return S_OK;
  }
  HRESULT CopyAllItems(IMFAttributes* destination) override {
    auto* other = dynamic_cast<MediaType*>(destination);
    if (other == nullptr) return E_INVALIDARG;
    other->values_ = values_;
    return S_OK;
  }

 private:
  using Blob = std::vector<BYTE>;
  using Value = std::variant<UINT32, GUID, Blob>;

  template <typename T>
  const T* Find(const GUID& key) const {
    const auto entry = values_.find(key);
    return entry == values_.end() ? nullptr : std::get_if<T>(&entry->second);
  }
  template <typename T>
  HRESULT Get(const GUID& key, T* value) const {
    if (value == nullptr) return E_POINTER;
    const auto entry = values_.find(key);
    if (entry == values_.end()) return MF_E_ATTRIBUTENOTFOUND;
    const T* held = std::get_if<T>(&entry->second);
    if (held == nullptr) return MF_E_INVALIDTYPE;
    *value = *held;
    return S_OK;
  }
  HRESULT Set(const GUID& key, Value value) {
    values_[key] = std::move(value);
    return S_OK;
  }

  std::map<GUID, Value, GuidLess> values_;
};

class MemoryBuffer final : public RefCounted<IMFMediaBuffer> {
 public:
  explicit MemoryBuffer(DWORD max_length) : bytes_(max_length) {}

  HRESULT Lock(BYTE** data, DWORD* max, DWORD* current) override {
    if (data == nullptr) return E_POINTER;
    *data = bytes_.data();
    if (max != nullptr) *max = static_cast<DWORD>(bytes_.size());
    if (current != nullptr) *current = length_;
    return S_OK;
  }
  HRESULT Unlock() override { return S_OK; }
  HRESULT GetCurrentLength(DWORD* length) override {
    if (length == nullptr) return E_POINTER;
    *length = length_;
    return S_OK;
  }
  HRESULT SetCurrentLength(DWORD length) override {
    if (length > bytes_.size()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    if (length == nullptr) return E_POINTER;
    *length = static_cast<DWORD>(bytes_.size());
    return S_OK;
  }

 private:
  std::vector<BYTE> bytes_;
  DWORD length_ = 0;
};

class Sample final : public RefCounted<IMFSample> {
 public:
  HRESULT AddBuffer(IMFMediaBuffer* buffer) override {
    if (buffer == nullptr) return E_POINTER;
    buffer->AddRef();
    buffers_.push_back(ComPtr<IMFMediaBuffer>::Attach(buffer));
    return S_OK;
  }
  HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (buffer == nullptr) return E_POINTER;
    if (index >= buffers_.size()) return E_INVALIDARG;
    *buffer = buffers_[index].Get();
    (*buffer)->AddRef();
    return S_OK;
  }
  HRESULT GetBufferCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<DWORD>(buffers_.size());
    return S_OK;
  }
  HRESULT RemoveAllBuffers() override {
    buffers_.clear();
    return S_OK;
  }
  HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
    if (buffer == nullptr) return E_POINTER;
    if (buffers_.empty()) return E_FAIL;
    if (buffers_.size() > 1) {
      DWORD total = 0;
      GetTotalLength(&total);
      ComPtr<IMFMediaBuffer> joined = NewMemoryBuffer(total);
      BYTE* out = nullptr;
      joined->Lock(&out, nullptr, nullptr);
      for (const auto& part : buffers_) {
        BYTE* in = nullptr;
        DWORD length = 0;
        part->Lock(&in, nullptr, &length);
        out = std::copy(in, in + length, out);
        part->Unlock();
      }
      joined->Unlock();
      joined->SetCurrentLength(total);
      buffers_.clear();
      buffers_.push_back(joined);
    }
    return GetBufferByIndex(0, buffer);
  }
  HRESULT GetTotalLength(DWORD* length) override {
    if (length == nullptr) return E_POINTER;
    *length = 0;
    for (const auto& buffer : buffers_) {
      DWORD part = 0;
      buffer->GetCurrentLength(&part);
      *length += part;
    }
    return S_OK;
  }
  HRESULT SetSampleTime(LONGLONG time) override {
    time_ = time;
    has_time_ = true;
    return S_OK;
  }
  HRESULT GetSampleTime(LONGLONG* time) override {
    if (time == nullptr) return E_POINTER;
    if (!has_time_) return MF_E_NO_SAMPLE_TIMESTAMP;
    *time = time_;
    return S_OK;
  }
  HRESULT SetSampleDuration(LONGLONG duration) override {
    duration_ = duration;
    return S_OK;
  }
  HRESULT GetSampleDuration(LONGLONG* duration) override {
    if (duration == nullptr) return E_POINTER;
    *duration = duration_;
    return S_OK;
  }

 private:
  std::vector<ComPtr<IMFMediaBuffer>> buffers_;
  LONGLONG time_ = 0;
  LONGLONG duration_ = 0;
  bool has_time_ = false;
};

class TransformActivate final : public RefCounted<IMFActivate> {
 public:
  explicit TransformActivate(IMFTransform* (*make)()) : make_(make) {}

  HRESULT ActivateObject(const GUID& interface_id, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(interface_id == IID_IMFTransform)) return E_NOINTERFACE;
    IMFTransform* transform = make_();
    if (transform == nullptr) return E_FAIL;
    *object = transform;
    return S_OK;
  }

 private:
  IMFTransform* (*make_)();
};

HRESULT MFStartup(uint32_t version, DWORD /*flags*/) {
  return version == MF_VERSION ? S_OK : E_INVALIDARG;
}

HRESULT MFShutdown() { return S_OK; }

HRESULT MFCreateMemoryBuffer(DWORD max_length, IMFMediaBuffer** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = new MemoryBuffer(max_length);
  return S_OK;
}

HRESULT MFCreateSample(IMFSample** sample) {
  if (sample == nullptr) return E_POINTER;
  *sample = new Sample;
  return S_OK;
}

HRESULT MFCreateMediaType(IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  *type = new MediaType;
  return S_OK;
}

HRESULT MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input,
                  const MFT_REGISTER_TYPE_INFO* output, IMFActivate*** activates, UINT32* count) {
  if (activates == nullptr || count == nullptr) return E_POINTER;
  *activates = nullptr;
  *count = 0;
  const auto is_aac = [](const MFT_REGISTER_TYPE_INFO* info) {
    return info == nullptr ||
           (info->guidMajorType == MFMediaType_Audio && info->guidSubtype == MFAudioFormat_AAC);
  };
  // Both transforms are synchronous; without that flag none is listed.
  IMFTransform* (*make)() = nullptr;
  if ((flags & MFT_ENUM_FLAG_SYNCMFT) != 0) {
    if (category == MFT_CATEGORY_AUDIO_DECODER && is_aac(input)) make = NewAacDecoderTransform;
    if (category == MFT_CATEGORY_AUDIO_ENCODER && is_aac(output)) make = NewAacEncoderTransform;
  }
  if (make == nullptr) return S_OK;
  auto** list = static_cast<IMFActivate**>(CoTaskMemAlloc(sizeof(IMFActivate*)));
  if (list == nullptr) return E_OUTOFMEMORY;
  list[0] = new TransformActivate(make);
  *activates = list;
  *count = 1;
  return S_OK;
}

struct Export {
  std::string_view name;
  void* entry;
};

const Export kMfplatExports[] = {
    {"MFStartup", reinterpret_cast<void*>(&MFStartup)},
    {"MFShutdown", reinterpret_cast<void*>(&MFShutdown)},
    {"MFCreateMemoryBuffer", reinterpret_cast<void*>(&MFCreateMemoryBuffer)},
    {"MFCreateSample", reinterpret_cast<void*>(&MFCreateSample)},
    {"MFCreateMediaType", reinterpret_cast<void*>(&MFCreateMediaType)},
    {"MFTEnumEx", reinterpret_cast<void*>(&MFTEnumEx)},
};

thread_local int t_apartment_users = 0;

}  // namespace

ComPtr<IMFMediaType> NewMediaType() { return ComPtr<IMFMediaType>::Attach(new MediaType); }

ComPtr<IMFMediaBuffer> NewMemoryBuffer(DWORD max_length) {
  return ComPtr<IMFMediaBuffer>::Attach(new MemoryBuffer(max_length));
}

UINT32 ReadUint32(IMFAttributes* attributes, const GUID& key, UINT32 absent) {
  UINT32 value = 0;
  return SUCCEEDED(attributes->GetUINT32(key, &value)) ? value : absent;
}

void* LoadLibraryA(const char* name) {
  return name != nullptr && std::string_view(name) == "mfplat.dll"
             ? const_cast<Export*>(kMfplatExports)
             : nullptr;
}

void* GetProcAddress(void* module, const char* name) {
  if (module != kMfplatExports || name == nullptr) return nullptr;
  for (const Export& entry : kMfplatExports) {
    if (entry.name == name) return entry.entry;
  }
  return nullptr;
}

void FreeLibrary(void* /*module*/) {}

HRESULT CoInitializeEx(void* /*reserved*/, DWORD /*flags*/) {
  return t_apartment_users++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_apartment_users > 0) --t_apartment_users;
}

void* CoTaskMemAlloc(size_t size) { return std::malloc(size); }
void CoTaskMemFree(void* memory) { std::free(memory); }

}  // namespace platform::mf
