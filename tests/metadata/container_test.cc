/*
 * Checks how a MetadataValue holds and reads raw bytes, and how a MetadataContainer keeps such
 * values by name and exchanges them with JSON text through a serializer. Entries given at
 * construction are merged with those read by Deserialize, then written afresh by Serialize or into
 * an existing record by SerializeOver.
 */
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "helpers.h"
#include "metadata/metadata_container.h"
#include "metadata/serializer/json_serializer.h"

namespace extra_info {
namespace {

using namespace std::string_literals;

TEST(MetadataValue, ReadsAsAnyWidthWithoutSignExtension) {
  // The one byte 0xFF is filled up with zeros to 255. GetWhole gives 0 instead when the value has
  // fewer bytes than the type.
  EXPECT_EQ(MetadataValue(int8_t{-1}).Get<int64_t>(), 255);
  EXPECT_EQ(MetadataValue(int8_t{-1}).GetWhole<int64_t>(), 0);
  // Of a longer value the first four bytes are read, which on a little-endian machine hold the 7.
  EXPECT_EQ(MetadataValue(int64_t{0x500000007}).GetWhole<int32_t>(), 7);
  EXPECT_TRUE(MetadataValue("\2").Get<bool>());
  // Only the first byte counts for a bool, here 0.
  EXPECT_FALSE(MetadataValue("\0\1"s).Get<bool>());

  const MetadataValue empty("");
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_EQ(empty.Get<double>(), 0);
  EXPECT_EQ(empty.GetString(), "");
}

TEST(MetadataValue, OwnsItsBytes) {
  char* block = strdup("text");
  MetadataValue adopted(block, 4, /*adopt=*/true);
  EXPECT_EQ(adopted.Data(), block);
  const MetadataValue copy = adopted;
  adopted = MetadataValue("a\0b"s);
  // The copy outlives the reassignment of the value it was made from.
  EXPECT_EQ(copy.GetString(), "text");
  EXPECT_EQ(adopted.Size(), 3);

  // An adopted block of no bytes is released, not leaked; the leak checker of the sanitizer build
  // sees the difference.
  const MetadataValue adopted_empty(std::malloc(16), 0, /*adopt=*/true);
  EXPECT_EQ(adopted_empty.Data(), nullptr);
}

TEST(MetadataContainer, AddsARecordToItsEntriesAndWritesThemBack) {
  MetadataContainer container(Values({{"ip", "old"}, {"filter", "kept"}, {"offset", "gone"}}),
                              std::make_shared<CppJsonSerializer>());
  const std::string stored = R"({"info":{"ip":"new"},"z":0})";
  ASSERT_TRUE(container.Deserialize(stored));
  // Storing an entry's own value again must leave it intact.
  container.Set("filter", container.Get("filter"));
  EXPECT_EQ(container.Remove("offset"), 1);
  EXPECT_EQ(container.Remove("offset"), 0);
  EXPECT_FALSE(container.Contains("IP"));
  EXPECT_THAT([&] { container.Get("IP"); },
              testing::ThrowsMessage<std::out_of_range>("invalid map<K, T> key"s));

  std::string out;
  ASSERT_TRUE(container.Serialize(&out));
  // The stored "new" has replaced "old". The unknown "z" is not kept by the container, so it is
  // missing here, while SerializeOver below finds it in the record it is given.
  EXPECT_EQ(out, R"({"extraData":{"filter":"kept"},"info":{"ip":"new"},"version":1})");
  ASSERT_TRUE(container.SerializeOver(stored, &out));
  EXPECT_EQ(out, R"({"extraData":{"filter":"kept"},"info":{"ip":"new"},"z":0})");
}

TEST(MetadataContainer, WithoutASerializerReadsAndWritesNothing) {
  MetadataContainer container(nullptr);
  std::string out = "stale";
  EXPECT_FALSE(container.Deserialize("{}"));
  EXPECT_FALSE(container.SerializeOver("{}", &out));
  EXPECT_FALSE(container.Serialize(&out));
  // The failed calls leave no stale text behind.
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace extra_info
