// A small layer of the system's media transforms: reference-counted objects, media types as
// attribute stores, samples over memory buffers, and the runtime module "mfplat.dll" with the
// entry points that codecs resolve by name. The AAC decoder and encoder that it enumerates do
// their work with FFmpeg's AAC codec: raw AAC in and packed float or 16-bit PCM out, and 16-bit
// PCM in and raw AAC out. Times are in units of 100 ns.
//
// Results are HRESULT values: negative for failure; a null pointer for a result is E_POINTER. An
// object is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace platform::mf {

using HRESULT = int32_t;
using DWORD = uint32_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using LONGLONG = int64_t;
using BYTE = uint8_t;

constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4);
inline constexpr HRESULT MF_E_NOTACCEPTING = static_cast<HRESULT>(0xC00D36B5);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B6);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = static_cast<HRESULT>(0xC00D36B9);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36BB);
inline constexpr HRESULT MF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D36B1);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6);
inline constexpr HRESULT MF_E_INVALIDTYPE = static_cast<HRESULT>(0xC00D36E7);
inline constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = static_cast<HRESULT>(0xC00D36E9);
inline constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = static_cast<HRESULT>(0xC00D6D60);
inline constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = static_cast<HRESULT>(0xC00D6D61);
inline constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = static_cast<HRESULT>(0xC00D6D72);

// Identifies attributes, formats, categories and interfaces. The values are this layer's own.
struct GUID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint64_t data4 = 0;
  bool operator==(const GUID&) const = default;
};

namespace internal {
constexpr GUID Id(uint32_t n) { return {0x7E1A0000 | n, 0x6D66, 0x0001, 0x8000'00AA'0038'9B71}; }
}  // namespace internal

inline constexpr GUID MF_MT_MAJOR_TYPE = internal::Id(1);
inline constexpr GUID MF_MT_SUBTYPE = internal::Id(2);
inline constexpr GUID MF_MT_AUDIO_NUM_CHANNELS = internal::Id(3);
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND = internal::Id(4);
inline constexpr GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND = internal::Id(5);
inline constexpr GUID MF_MT_AUDIO_BITS_PER_SAMPLE = internal::Id(6);
inline constexpr GUID MF_MT_AUDIO_CHANNEL_MASK = internal::Id(7);
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT = internal::Id(8);
inline constexpr GUID MF_MT_AAC_PAYLOAD_TYPE = internal::Id(9);
inline constexpr GUID MF_MT_USER_DATA = internal::Id(10);
inline constexpr GUID MF_MT_AUDIO_BLOCK_ALIGNMENT = internal::Id(11);
inline constexpr GUID MFMediaType_Audio = internal::Id(0x20);
inline constexpr GUID MFAudioFormat_AAC = internal::Id(0x21);
inline constexpr GUID MFAudioFormat_PCM = internal::Id(0x22);
inline constexpr GUID MFAudioFormat_Float = internal::Id(0x23);
inline constexpr GUID MFT_CATEGORY_AUDIO_DECODER = internal::Id(0x30);
inline constexpr GUID MFT_CATEGORY_AUDIO_ENCODER = internal::Id(0x31);
inline constexpr GUID IID_IMFTransform = internal::Id(0x40);

// The user data of an AAC type: what follows the WAVEFORMATEX of an HEAACWAVEINFO (12 bytes,
// little-endian), then the AudioSpecificConfig.
inline constexpr UINT32 kAacUserDataPrefixSize = 12;

class IUnknown {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class IMFAttributes : public IUnknown {
 public:
  virtual HRESULT GetUINT32(const GUID& key, UINT32* value) = 0;
  virtual HRESULT SetUINT32(const GUID& key, UINT32 value) = 0;
  virtual HRESULT GetGUID(const GUID& key, GUID* value) = 0;
  virtual HRESULT SetGUID(const GUID& key, const GUID& value) = 0;
  virtual HRESULT GetBlobSize(const GUID& key, UINT32* size) = 0;
  // `written` may be null. MF_E_BUFFERTOOSMALL when `size` is too small.
  virtual HRESULT GetBlob(const GUID& key, BYTE* buffer, UINT32 size, UINT32* written) = 0;
  virtual HRESULT SetBlob(const GUID& key, const BYTE* data, UINT32 size) = 0;
  virtual HRESULT DeleteItem(const GUID& key) = 0;
  virtual HRESULT CopyAllItems(IMFAttributes* destination) = 0;
};

class IMFMediaType : public IMFAttributes {};

class IMFMediaBuffer : public IUnknown {
 public:
  // The memory stays valid until Unlock; `max` and `current` may be null.
  virtual HRESULT Lock(BYTE** data, DWORD* max, DWORD* current) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetCurrentLength(DWORD* length) = 0;
  virtual HRESULT SetCurrentLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
};

class IMFSample : public IUnknown {
 public:
  virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  virtual HRESULT GetBufferCount(DWORD* count) = 0;
  virtual HRESULT RemoveAllBuffers() = 0;
  // One buffer with all the bytes; the sample then holds only that one.
  virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
  virtual HRESULT GetTotalLength(DWORD* length) = 0;
  virtual HRESULT SetSampleTime(LONGLONG time) = 0;
  virtual HRESULT GetSampleTime(LONGLONG* time) = 0;
  virtual HRESULT SetSampleDuration(LONGLONG duration) = 0;
  virtual HRESULT GetSampleDuration(LONGLONG* duration) = 0;
};

struct MFT_OUTPUT_STREAM_INFO {
  DWORD dwFlags = 0;
  DWORD cbSize = 0;  // What an output buffer must hold.
  DWORD cbAlignment = 0;
};

struct MFT_OUTPUT_DATA_BUFFER {
  DWORD dwStreamID = 0;
  IMFSample* pSample = nullptr;
  DWORD dwStatus = 0;
  void* pEvents = nullptr;
};

enum MFT_MESSAGE_TYPE : uint32_t {
  MFT_MESSAGE_COMMAND_FLUSH = 0,
  MFT_MESSAGE_COMMAND_DRAIN = 1,
  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
  MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
  MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
  MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
};

// A synchronous transform with one input and one output stream.
class IMFTransform : public IUnknown {
 public:
  // E_NOTIMPL: the ids are 0 and 0.
  virtual HRESULT GetStreamIDs(DWORD input_size, DWORD* inputs, DWORD output_size,
                               DWORD* outputs) = 0;
  virtual HRESULT GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) = 0;
  virtual HRESULT SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) = 0;
  virtual HRESULT GetOutputCurrentType(DWORD stream, IMFMediaType** type) = 0;
  virtual HRESULT GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) = 0;
  virtual HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, uintptr_t parameter) = 0;
  virtual HRESULT ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) = 0;
  virtual HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                DWORD* status) = 0;
};

class IMFActivate : public IUnknown {
 public:
  virtual HRESULT ActivateObject(const GUID& interface_id, void** object) = 0;
};

struct MFT_REGISTER_TYPE_INFO {
  GUID guidMajorType;
  GUID guidSubtype;
};

inline constexpr uint32_t MF_VERSION = 0x20070;
inline constexpr DWORD MFSTARTUP_FULL = 0;
inline constexpr UINT32 MFT_ENUM_FLAG_SYNCMFT = 0x1;
inline constexpr UINT32 MFT_ENUM_FLAG_SORTANDFILTER = 0x40;
inline constexpr DWORD COINIT_MULTITHREADED = 0;

// The entry points of "mfplat.dll".
using MFStartupFn = HRESULT (*)(uint32_t version, DWORD flags);
using MFShutdownFn = HRESULT (*)();
using MFCreateMemoryBufferFn = HRESULT (*)(DWORD max_length, IMFMediaBuffer** buffer);
using MFCreateSampleFn = HRESULT (*)(IMFSample** sample);
using MFCreateMediaTypeFn = HRESULT (*)(IMFMediaType** type);
// `*activates` is an array from CoTaskMemAlloc; the caller releases each and frees it.
using MFTEnumExFn = HRESULT (*)(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input,
                                const MFT_REGISTER_TYPE_INFO* output, IMFActivate*** activates,
                                UINT32* count);

// Modules by name. Only "mfplat.dll" exists; null for any other name.
void* LoadLibraryA(const char* name);
void* GetProcAddress(void* module, const char* name);
void FreeLibrary(void* module);

// The apartment of the calling thread. S_OK the first time, S_FALSE when it was open already.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* memory);

// Owns one reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Takes a reference that the caller owned.
  static ComPtr Attach(T* object) {
    ComPtr pointer;
    pointer.object_ = object;
    return pointer;
  }

  void Reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  // For the calls that hand out a reference: releases the one held first.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &object_;
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(object_, nullptr); }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace platform::mf
