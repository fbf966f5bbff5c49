/*
 * Describes graphics cards from the text files that the kernel keeps for each one. ListDrmAdapters
 * reads the directory once, picks out the cards, sorts them and gives each adapter the paths of
 * its connectors. An adapter stores only paths and reads the files again at each query, so its
 * answers follow the current state of the system.
 */
#include "platform/direct3d/drm_adapters.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

#include "base/string_printf.h"

namespace platform::d3d {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCardPrefix = "card";
constexpr uint64_t kMaxPciId = 0xFFFF;

// A file that is missing or unreadable gives an empty string, which callers treat as no value.
std::string ReadLine(const fs::path& path) {
  std::string line;
  std::ifstream file(path);
  std::getline(file, line);
  return line;
}

// The whole line as a decimal number, or a hexadecimal one after "0x"; none for a sign, other
// text or a value past 64 bits, so that a damaged file never reads as another number.
std::optional<uint64_t> ReadNumber(const fs::path& path) {
  const std::string line = ReadLine(path);
  std::string_view text = line;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  // A parse that stops early is refused, as at the "a" of "12abc". The empty test catches a bare
  // "0x", whose prefix is already gone.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// PCI vendor and device ids have 16 bits.
std::optional<uint32_t> ReadPciId(const fs::path& path) {
  const auto number = ReadNumber(path);
  if (!number || *number > kMaxPciId) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

// What a card may borrow when its driver states no limit.
uint64_t HalfOfSystemMemory() {
  return static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) / 2;
}

// Cards are named "card0", and their connectors "card0-HDMI-A-1". None for any other name.
std::optional<unsigned> CardNumber(std::string_view name) {
  if (!name.starts_with(kCardPrefix)) return std::nullopt;
  name.remove_prefix(kCardPrefix.size());
  unsigned number = 0;
  // For "card0-HDMI-A-1" the parse stops at the "-", so a connector is not taken for a card.
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (name.empty() || error != std::errc() || end != name.data() + name.size()) {
    return std::nullopt;
  }
  return number;
}

class DrmAdapter final : public Adapter {
 public:
  DrmAdapter(const fs::path& card, std::vector<fs::path> connectors)
      : device_(card / "device"), connectors_(std::move(connectors)) {}

  Result GetDesc(AdapterDesc& desc) const override {
    const auto vendor = ReadPciId(device_ / "vendor");
    const auto device = ReadPciId(device_ / "device");
    // Only the ids are required, and they are checked before `desc` is touched. What follows has
    // fallbacks: ids 0x1234 and 0x5 without a product name give "PCI 1234:0005".
    if (!vendor || !device) return kFailed;
    desc.vendor_id = *vendor;
    desc.device_id = *device;
    desc.description = ReadLine(device_ / "product_name");
    if (desc.description.empty()) {
      desc.description = StringPrintf("PCI %04x:%04x", desc.vendor_id, desc.device_id);
    }
    desc.dedicated_video_memory = ReadNumber(device_ / "mem_info_vram_total").value_or(0);
    desc.shared_system_memory =
        ReadNumber(device_ / "mem_info_gtt_total").value_or(HalfOfSystemMemory());
    return kOk;
  }

  bool HasOutput() const override {
    return std::ranges::any_of(connectors_, [](const fs::path& connector) {
      // Compares the whole line, since "disconnected" also contains the word.
      return ReadLine(connector / "status") == "connected";
    });
  }

  std::shared_ptr<Device> CreateDevice(std::span<const FeatureLevel>) const override {
    return nullptr;
  }

 private:
  fs::path device_;
  std::vector<fs::path> connectors_;
};

// The card that showed the boot console first, then by number.
auto SortKey(const fs::path& card) {
  const bool primary = ReadNumber(card / "device" / "boot_vga") == 1;
  // False sorts before true, hence the negation. Comparing numbers puts card2 before card10, which
  // comparing names would not.
  return std::tuple(!primary, CardNumber(card.filename().native()).value_or(0));
}

}  // namespace

Result ListDrmAdapters(AdapterList& adapters, const std::string& drm_directory) {
  adapters.clear();
  std::error_code error;
  std::vector<fs::path> entries;
  // On an error both the constructor and increment leave the iterator at the end, so the loop
  // stops and the code after it tells an error from a finished listing.
  for (fs::directory_iterator it(drm_directory, error), end; it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) return error == std::errc::no_such_file_or_directory ? kOk : kFailed;

  std::vector<fs::path> cards;
  std::ranges::copy_if(entries, std::back_inserter(cards), [&](const fs::path& entry) {
    // Cards without a PCI vendor file are left out, as GetDesc could not identify them.
    return CardNumber(entry.filename().native()) && fs::exists(entry / "device" / "vendor", error);
  });
  std::ranges::sort(cards, {}, SortKey);

  for (const fs::path& card : cards) {
    std::vector<fs::path> connectors;
    std::ranges::copy_if(entries, std::back_inserter(connectors), [&](const fs::path& entry) {
      // The "-" keeps "card10-DP-1" from being counted as a connector of "card1".
      return entry.native().starts_with(card.native() + '-');
    });
    adapters.push_back(std::make_shared<DrmAdapter>(card, std::move(connectors)));
  }
  return kOk;
}

}  // namespace platform::d3d
