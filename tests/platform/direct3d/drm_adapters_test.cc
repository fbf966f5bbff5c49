/*
 * Builds small trees of card folders in a temporary directory and lists the adapters found there,
 * so the results don't depend on the machine's own cards. Each test writes its files first, then
 * calls the listing with that root and asks the adapters for their descriptions. Together the
 * tests fix which folders count as cards, their order, how strictly ids are read, and what a
 * missing or wrong root gives.
 */
#include "platform/direct3d/drm_adapters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/files.h"

namespace platform::d3d {
namespace {

// The device id is the same for each card, so tests tell cards apart by vendor. An empty boot_vga
// writes no file at all, which is a different case from a file holding "0".
void Card(const support::TempDir& root, const std::string& name, const std::string& vendor,
          const std::string& boot_vga) {
  std::filesystem::create_directories(root / (name + "/device"));
  support::WriteFile(root / (name + "/device/vendor"), vendor);
  support::WriteFile(root / (name + "/device/device"), "0x73bf\n");
  if (!boot_vga.empty()) support::WriteFile(root / (name + "/device/boot_vga"), boot_vga);
}

TEST(DrmAdapters, ListsTheBootCardFirstAndReadsItsIds) {
  support::TempDir root;
  Card(root, "card0", "0x8086\n", "0\n");
  Card(root, "card1", "0x1002\n", "1\n");
  // An unreadable vendor doesn't drop the card from the list; only its GetDesc fails, as the check
  // on adapters[2] shows.
  Card(root, "card2", "junk\n", "");
  // This name also starts with "card1", yet the list must stay at three entries, so neither it nor
  // renderD128 may count as a card.
  std::filesystem::create_directories(root / "card1-HDMI-A-1");
  support::WriteFile(root / "card1-HDMI-A-1/status", "connected\n");
  std::filesystem::create_directories(root / "renderD128");
  AdapterList adapters;
  ASSERT_EQ(ListDrmAdapters(adapters, root / ""), kOk);
  ASSERT_EQ(adapters.size(), 3u);
  AdapterDesc desc;
  // The boot card moves ahead of the lower number: the order is card1, card0, card2.
  ASSERT_EQ(adapters[0]->GetDesc(desc), kOk);
  EXPECT_EQ(desc.vendor_id, 0x1002u);
  EXPECT_EQ(desc.device_id, 0x73bfu);
  EXPECT_EQ(desc.description, "PCI 1002:73bf");
  EXPECT_TRUE(adapters[0]->HasOutput());
  EXPECT_FALSE(adapters[1]->HasOutput());
  EXPECT_EQ(adapters[2]->GetDesc(desc), kFailed);
  const FeatureLevel level = kFeatureLevel11_0;
  EXPECT_EQ(adapters[0]->CreateDevice({&level, 1}), nullptr);
}

// Only "card" and a number name a card, and cards follow one another by that number.
TEST(DrmAdapters, OnlyANumberedCardIsACard) {
  support::TempDir root;
  for (const char* name : {"card", "cardX", "card1x", "card99999999999999", "card+1"}) {
    Card(root, name, "0x8086\n", "");
  }
  // Compared as text, "card12" would come before "card3"; by number 3 comes first, so 0x10de is
  // expected ahead of 0x1002.
  Card(root, "card12", "0x1002\n", "");
  Card(root, "card3", "0x10de\n", "");
  AdapterList adapters;
  ASSERT_EQ(ListDrmAdapters(adapters, root / ""), kOk);
  std::vector<uint32_t> vendors;
  for (const auto& adapter : adapters) {
    AdapterDesc desc;
    ASSERT_EQ(adapter->GetDesc(desc), kOk);
    vendors.push_back(desc.vendor_id);
  }
  EXPECT_EQ(vendors, (std::vector<uint32_t>{0x10de, 0x1002}));
}

// A damaged id never reads as another card's: the adapter has no description, and the one given
// stays as it was. Sizes that are no number are sizes not stated.
TEST(DrmAdapters, ReadsOnlyWholeUnsignedNumbers) {
  // Ids must fit 16 bits: 0xffff passes and 0x10000 doesn't. 0x100001002 cut to 32 bits would read
  // as 0x1002, a valid id, so overflow has to be refused rather than wrapped.
  const struct {
    const char* vendor;
    uint32_t id;  // 0 where the description is refused.
  } cases[] = {
      {"0x1002\n", 0x1002}, {"0x10DE", 0x10de}, {"4318\n", 4318},
      {"0xffff\n", 0xffff}, {"0x10000\n", 0},   {"0x100001002\n", 0},
      {"-0x10de\n", 0},     {"+4318\n", 0},     {"0x10de junk\n", 0},
      {"0x\n", 0},          {"\n", 0},          {"99999999999999999999999\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vendor);
    support::TempDir root;
    Card(root, "card0", c.vendor, "");
    support::WriteFile(root / "card0/device/mem_info_vram_total", "-1\n");
    AdapterList adapters;
    ASSERT_EQ(ListDrmAdapters(adapters, root / ""), kOk);
    ASSERT_EQ(adapters.size(), 1u);
    AdapterDesc desc{.description = "as it was"};
    if (c.id == 0) {
      EXPECT_EQ(adapters[0]->GetDesc(desc), kFailed);
      EXPECT_EQ(desc.description, "as it was");
      EXPECT_EQ(desc.vendor_id, 0u);
    } else {
      ASSERT_EQ(adapters[0]->GetDesc(desc), kOk);
      EXPECT_EQ(desc.vendor_id, c.id);
      EXPECT_EQ(desc.dedicated_video_memory, 0u);
    }
  }
}

TEST(DrmAdapters, AMissingFolderHasNoneAndAFileFails) {
  support::TempDir root;
  // Starts with one entry, so an empty list afterwards proves that the call cleared it.
  AdapterList adapters(1);
  EXPECT_EQ(ListDrmAdapters(adapters, root / "absent"), kOk);
  EXPECT_TRUE(adapters.empty());
  support::WriteFile(root / "file", "x");
  EXPECT_EQ(ListDrmAdapters(adapters, root / "file"), kFailed);
}

}  // namespace
}  // namespace platform::d3d
