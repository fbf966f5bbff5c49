// Readers of untrusted bytes, each as one function that a fuzzer drives and that the replay suite
// runs over every input kept in tests/fuzz/corpus/<name>. Each takes any bytes and must neither
// crash, nor read or write out of bounds, nor allocate without bound; what it returns is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

using Target = void (*)(const uint8_t* data, size_t size);

struct NamedTarget {
  const char* name;  // Also the folder of its corpus.
  Target run;
};

void Model(const uint8_t* data, size_t size);
void EncipheredModel(const uint8_t* data, size_t size);
void Calibration(const uint8_t* data, size_t size);
void BlendPicture(const uint8_t* data, size_t size);
void StabilizationCache(const uint8_t* data, size_t size);
void StabilizerState(const uint8_t* data, size_t size);
void Mesh(const uint8_t* data, size_t size);
void Trailer(const uint8_t* data, size_t size);
void Offset(const uint8_t* data, size_t size);

inline constexpr NamedTarget kTargets[] = {
    {"model", Model},
    {"enciphered_model", EncipheredModel},
    {"calibration", Calibration},
    {"blend_picture", BlendPicture},
    {"stabilization_cache", StabilizationCache},
    {"stabilizer_state", StabilizerState},
    {"mesh", Mesh},
    {"trailer", Trailer},
    {"offset", Offset},
};

}  // namespace fuzz
