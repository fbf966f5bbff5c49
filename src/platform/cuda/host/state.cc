/*
 * Keeps the records of the host runtime: the devices that exist, the calls that are to fail, and
 * the objects behind the handles that callers hold. A runtime function passes its body to Call,
 * and the body uses Register, Find and Release on one table keyed by address. One mutex guards
 * this shared state, while the current device and the last error belong to each thread.
 */
#include "platform/cuda/host/state.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/cuda/host/api.h"

namespace hostcuda {
namespace {

struct Resource {
  ResourceKind kind;
  int device;
  size_t size;
  std::shared_ptr<void> object;
};

struct State {
  std::mutex mutex;
  std::vector<Device> devices;
  std::map<std::string, cudaError_t, std::less<>> pending_failures;
  std::map<uintptr_t, Resource> resources;
};

// Never destroyed, so that static objects can still free their memory.
State& GetState() {
  static State* const state = new State;
  return *state;
}

thread_local cudaError_t last_error = cudaSuccess;

uintptr_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

cudaError_t Admit(std::string_view name) {
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  // Checked before the planned failures, so that none is used up while there is no device.
  if (state.devices.empty()) return cudaErrorNoDevice;
  const auto failure = state.pending_failures.find(name);
  if (failure == state.pending_failures.end()) return cudaSuccess;
  // Taking the entry out makes the failure strike once; the next call of that name goes through.
  return state.pending_failures.extract(failure).mapped();
}

}  // namespace

void SetDevices(std::vector<Device> devices) {
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  state.devices = std::move(devices);
  state.pending_failures.clear();
  // Only the calling thread's index and error are reset. Registered resources stay in the table.
  CurrentDeviceIndex() = 0;
  last_error = cudaSuccess;
}

void FailNextCall(std::string function, cudaError_t error) {
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  state.pending_failures[std::move(function)] = error;
}

size_t LiveResourceCount() {
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  return state.resources.size();
}

cudaError_t Call(std::string_view name, const std::function<cudaError_t()>& body) {
  cudaError_t error = Admit(name);
  // Admit has released the mutex by now, so the body can call Find or Register, which lock it
  // again.
  if (error == cudaSuccess) error = body();
  if (error != cudaSuccess) last_error = error;
  return error;
}

int DeviceCount() {
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  return static_cast<int>(state.devices.size());
}

std::optional<Device> FindDevice(int index) {
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  if (index < 0 || index >= std::ssize(state.devices)) return std::nullopt;
  return state.devices[index];
}

int& CurrentDeviceIndex() {
  thread_local int index = 0;
  return index;
}

void* Register(ResourceKind kind, std::shared_ptr<void> object, size_t size) {
  void* const handle = object.get();
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  state.resources.emplace(Address(handle),
                          Resource{kind, CurrentDeviceIndex(), size, std::move(object)});
  return handle;
}

std::shared_ptr<void> Find(ResourceKind kind, const void* handle) {
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  const auto entry = state.resources.find(Address(handle));
  if (entry == state.resources.end() || entry->second.kind != kind) return nullptr;
  return entry->second.object;
}

cudaError_t Release(ResourceKind kind, const void* handle) {
  if (!handle) return cudaSuccess;
  // Declared before the lock and so destroyed after it: if this is the last reference, the
  // object's destructor runs with the mutex free.
  const auto freed_after_unlocking = Find(kind, handle);
  if (!freed_after_unlocking) return cudaErrorInvalidValue;
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  state.resources.erase(Address(handle));
  return cudaSuccess;
}

void ReleaseAllOfCurrentDevice() {
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  std::erase_if(state.resources,
                [](const auto& entry) { return entry.second.device == CurrentDeviceIndex(); });
}

bool IsAllocated(const void* start, size_t size) {
  State& state = GetState();
  const std::lock_guard lock(state.mutex);
  const auto next = state.resources.upper_bound(Address(start));
  if (next == state.resources.begin()) return false;
  // The last allocation that starts at or before `start`. With 100 bytes at 1000, start 1040 gives
  // offset 40, so 60 bytes fit and 61 do not.
  const auto& [base, resource] = *std::prev(next);
  const size_t offset = Address(start) - base;
  // Subtracting on the right avoids offset + size, which could wrap for a huge size.
  return offset < resource.size && size <= resource.size - offset;
}

}  // namespace hostcuda

cudaError_t hostcuda_api::cudaGetLastError() {
  return std::exchange(hostcuda::last_error, cudaSuccess);
}
