/*
 * Tells an Intel processor's generation from two CPUID leaves: the vendor text must match first,
 * then family and model are cut out of the signature and looked up in a table. The same table
 * gives the names.
 */
#include "media/toolbox/hwaccel/cpu_probe.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/log.h"

namespace tvq {
namespace {

constexpr uint32_t kVendorLeaf = 0;
constexpr uint32_t kSignatureLeaf = 1;
constexpr int kCoreFamily = 6;

struct Generation {
  QsvCpuPlatform platform;
  const char* name;
  std::array<int, 5> models;  // Filled up with zeros.
};

// The last row has no models, so the lookup by model cannot hit it; it is there for its name.
constexpr Generation kGenerations[] = {
    {kQsvCpuBNL, "BNL", {0x1C, 0x26, 0x27, 0x35, 0x36}},
    {kQsvCpuSNB, "SNB", {0x2A, 0x2D}},
    {kQsvCpuIVB, "IVB", {0x3A, 0x3E}},
    {kQsvCpuSLM, "SLM", {0x37, 0x4A, 0x4D, 0x5A, 0x5D}},
    {kQsvCpuCHT, "CHT", {0x4C}},
    {kQsvCpuHSW, "HSW", {0x3C, 0x3F, 0x45, 0x46}},
    {kQsvCpuBDW, "BDW", {0x3D, 0x47, 0x4F, 0x56}},
    {kQsvCpuSKL, "SKL", {0x4E, 0x5E}},
    {kQsvCpuKBL, "KBL", {0x8E, 0x9E}},
    {kQsvCpuICL, "ICL", {0x7D, 0x7E}},
    {kQsvCpuIntel, "Intel", {}},
};

// CPUID spreads the twelve letters over EBX, EDX and ECX, in that order, without a terminator.
bool IsIntel(const CpuidRegisters& vendor) {
  const uint32_t text[] = {vendor.ebx, vendor.edx, vendor.ecx};
  return std::memcmp(text, "GenuineIntel", sizeof(text)) == 0;
}

// Base family plus extended family. Signature 0x906EA gives 6 + 0 = 6, and `Model` joins 9 and 0xE
// to 0x9E, which is KBL.
int Family(uint32_t signature) {
  return ((signature >> 8 & 0xF) + (signature >> 20 & 0xFF)) & 0xFF;
}
int Model(uint32_t signature) { return (signature >> 16 & 0xF) << 4 | (signature >> 4 & 0xF); }

}  // namespace

QsvCpuPlatform QueryQsvCpuPlatform(const HardwareProvider& provider) {
  if (!provider.cpuid || !IsIntel(provider.cpuid(kVendorLeaf))) return kQsvCpuUnknown;
  const uint32_t signature = provider.cpuid(kSignatureLeaf).eax;
  if (Family(signature) != kCoreFamily) return kQsvCpuUnknown;

  const int model = Model(signature);
  for (const Generation& generation : kGenerations) {
    // Model 0 is kept out because it would match the zeros that fill up the shorter lists.
    if (model != 0 && std::ranges::count(generation.models, model) > 0) return generation.platform;
  }
  LOG(I) << "unknown Intel CPU model number " << model;
  return kQsvCpuIntel;
}

const char* QsvCpuPlatformName(QsvCpuPlatform platform) {
  const auto* generation = std::ranges::find(kGenerations, platform, &Generation::platform);
  return generation != std::end(kGenerations) ? generation->name : "UNKNOWN";
}

}  // namespace tvq
