/*
 * Checks how model files are enciphered and read back, from the bare cipher up to whole files and
 * their error codes. The cipher is held against a published vector and against the openssl tool,
 * the file layout against fixed offsets. ModelDencrypt is one object for the whole process, so its
 * key table is state that the tests share. Tests that need a key create a KeyTable first, which
 * puts the table back when it goes; the test of missing keys relies on that.
 */
#include "vision/flow/neural/model_decrypt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "vision/flow/neural/messages.h"

namespace hqz {
namespace {

const std::string kKey = "Telvanor-test-key-0123456789-abc";  // 32 characters

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Writes two lowercase digits per byte, the high half first, so 180 becomes "b4". The openssl
// command line takes its key in this form too.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Holds the test key in the shared table for the length of a test. The key stands at index 1 and
// that index is selected, which is why enciphered files in these tests end in the byte 1. The
// destructor replaces the table and selects index 0 again, also when an ASSERT leaves the test
// early.
class KeyTable {
 public:
  KeyTable() {
    EXPECT_TRUE(ModelDencrypt::Get().SetKeyTable({"", kKey, "", "", "", ""}));
    ModelDencrypt::Get().SetEncryptKeyIndex(1);
  }
  ~KeyTable() {
    EXPECT_TRUE(
        ModelDencrypt::Get().SetKeyTable(std::vector<std::string>(ModelDencrypt::kKeyCount)));
    ModelDencrypt::Get().SetEncryptKeyIndex(0);
  }
};

// The standard fixes the sequence of std::mt19937 for a seed, so the bytes are the same on every
// platform. Taking the low 8 bits directly avoids the distributions, whose results may differ
// between libraries.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

TEST(Aes256, EnciphersTheStandardVector) {
  // FIPS-197, appendix C.3.
  std::vector<uint8_t> key(32), plain(16);
  // The key counts 00, 01 up to 1f and the text runs 00, 11 up to ff, as 15 * 0x11 = 255 still
  // fits a byte.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>(i * 0x11);
  std::vector<uint8_t> out;
  // One count byte and one block of 16 make 17; a text that fills its block gets no padding block.
  ASSERT_EQ(Aes256::Encrypt(key, plain, out), 17u);
  EXPECT_EQ(out[0], 0);  // the padding count
  EXPECT_EQ(Hex({out.begin() + 1, out.end()}), "8ea2b7ca516745bfeafc49904b496089");
  std::vector<uint8_t> back;
  Aes256::Decrypt(key, out, back);
  EXPECT_EQ(back, plain);

  // Five bytes are padded to one block, and come back as five.
  std::vector<uint8_t> five;
  Aes256::Encrypt(key, Bytes("hello"), five);
  EXPECT_EQ(five.size(), 17u);
  // 16 - 5 = 11 bytes of padding, which Decrypt uses to cut the block back to five.
  EXPECT_EQ(five[0], 11);
  std::vector<uint8_t> again;
  Aes256::Decrypt(key, five, again);
  EXPECT_EQ(again, Bytes("hello"));
}

TEST(ModelDencrypt, EnciphersBothEndsLikeOpensslAndReadsThemBack) {
  KeyTable keys;
  support::TempDir dir;
  // 4000 is the largest model stored as it is, 4001 the smallest with enciphered ends, here with a
  // single plain byte between them.
  for (const size_t size : {4000u, 4001u, 9000u}) {
    SCOPED_TRACE(size);
    const std::string model = RandomBytes(size, static_cast<unsigned>(size));
    const std::string plain = support::WriteFile(dir / "model", model);
    const std::string enciphered = dir / "model.enc";
    ASSERT_EQ(ModelDencrypt::Get().EncryptModel(plain, enciphered), 0);
    const std::string file = support::ReadFile(enciphered);
    if (size <= 4000) {
      // Stored unchanged, with the marker 0xff where other files have their key index. Comparing
      // inside EXPECT_TRUE keeps a failure from printing thousands of binary bytes.
      EXPECT_TRUE(file == model + '\xff');
    } else {
      // The layout is the padding count, 2000 enciphered bytes, the plain middle, 2000 enciphered
      // bytes and the key index, so the file is two bytes longer than the model.
      ASSERT_EQ(file.size(), size + 2);
      EXPECT_EQ(file[0], 0);
      EXPECT_EQ(file.back(), 1);
      // 2000 bytes are exactly 125 blocks of 16, so openssl can run with -nopad and the count in
      // front is 0.
      const std::string head = support::CommandOutput(
          {"openssl", "enc", "-aes-256-ecb", "-nopad", "-K", Hex(Bytes(kKey))},
          std::string_view(model).substr(0, 2000));
      EXPECT_TRUE(file.substr(1, 2000) == head);
      EXPECT_TRUE(file.substr(2001, size - 4000) == model.substr(2000, size - 4000));
      const std::string tail = support::CommandOutput(
          {"openssl", "enc", "-aes-256-ecb", "-nopad", "-K", Hex(Bytes(kKey))},
          std::string_view(model).substr(size - 2000));
      // The tail starts 2001 bytes before the end, because the key index follows it.
      EXPECT_TRUE(file.substr(file.size() - 2001, 2000) == tail);
    }
    std::unique_ptr<uint8_t[]> bytes;
    size_t out_size = 0;
    ASSERT_EQ(ModelDencrypt::Get().DecryptModel(enciphered, bytes, out_size), 0);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(bytes.get()), out_size) == model);
    // The same from the file's bytes in memory.
    std::unique_ptr<uint8_t[]> from_memory;
    size_t memory_size = 0;
    ASSERT_EQ(ModelDencrypt::Get().DecryptModelBytes(reinterpret_cast<const uint8_t*>(file.data()),
                                                     file.size(), from_memory, memory_size),
              0);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(from_memory.get()), memory_size) == model);
  }
}

TEST(ModelDencrypt, RefusesToEncipherWhatItCannotWriteBack) {
  KeyTable keys;
  support::TempDir dir;
  const std::string model = RandomBytes(4500, 5);
  const std::string plain = support::WriteFile(dir / "model", model);
  const struct {
    const char* what;
    std::string from, to;
    int code;
    const char* message;
  } cases[] = {
      {"a directory", dir.path(), dir / "out", 200, "failed to read middle data from file"},
      {"the same path", plain, plain, -1, "the enciphered file is the model file"},
      {"the same file by another path", plain, dir.path() + "/./model", -1,
       "the enciphered file is the model file"},
      {"an output that cannot open", plain, dir / "no/out", -1, "failed to open file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::LogCapture log;
    EXPECT_EQ(ModelDencrypt::Get().EncryptModel(c.from, c.to), c.code);
    EXPECT_TRUE(log.Contains(c.message));
    // The model must survive each refusal; opening it for output before the check would already
    // have emptied it.
    EXPECT_TRUE(support::ReadFile(plain) == model);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));

  // A key that is not 32 characters is refused, and the table stays as it was.
  for (const std::string& key : {kKey.substr(1), kKey + "x"}) {
    SCOPED_TRACE(key.size());
    EXPECT_FALSE(ModelDencrypt::Get().SetKeyTable({"", key, "", "", "", ""}));
    ASSERT_EQ(ModelDencrypt::Get().EncryptModel(plain, dir / "enc"), 0);
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    ASSERT_EQ(ModelDencrypt::Get().DecryptModel(dir / "enc", bytes, size), 0);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(bytes.get()), size) == model);
  }
}

TEST(ModelDencrypt, AnEncipheringOnAFullDiskKeepsTheModelThatStood) {
  KeyTable keys;
  support::TempDir dir;
  const std::string models[] = {support::WriteFile(dir / "small", RandomBytes(4500, 7)),
                                support::WriteFile(dir / "large", RandomBytes(20000, 8))};
  EXPECT_EQ(support::FullDiskKeepsWhatWasSaved(
                [&](const std::string& path, int round) {
                  // The round picks the model, 4500 bytes in round 0 and 20000 in round 1, so the
                  // helper may ask for these two only.
                  return ModelDencrypt::Get().EncryptModel(models[round], path);
                },
                0, -1),
            "");
}

TEST(ModelDencrypt, EveryTruncationFails) {
  KeyTable keys;
  support::TempDir dir;
  const std::string plain = support::WriteFile(dir / "model", RandomBytes(4500, 3));
  ASSERT_EQ(ModelDencrypt::Get().EncryptModel(plain, dir / "enc"), 0);
  const std::string file = support::ReadFile(dir / "enc");
  // The loop fails 4002 times on purpose; level 0 keeps those messages out of the output.
  hqz::SetLogLevel(0);
  // Shorter than its layout of 4002 bytes, also when the key index is still the last byte.
  for (size_t length = 0; length < 4002; ++length) {
    SCOPED_TRACE(length);
    std::string cut = file.substr(0, length);
    // Keep the key index, so that the layout itself is what is short.
    if (length > 0) cut.back() = file.back();
    support::WriteFile(dir / "cut", cut);
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    ASSERT_EQ(ModelDencrypt::Get().DecryptModel(dir / "cut", bytes, size), 200);
    EXPECT_FALSE(bytes);
  }
  hqz::SetLogLevel(3);
}

// No KeyTable is created here, so index 1 has no key. Code 1 stands for a file that cannot be
// opened, 200 for one that opens but yields no model.
TEST(ModelDencrypt, ReportsMissingFilesAndKeys) {
  support::TempDir dir;
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  const struct {
    const char* what;
    std::string content;
    int code;
    const char* message;
  } cases[] = {
      {"empty", "", 200, "failed to read key index from model file"},
      {"key index 6", std::string(5000, 'a') + '\x06', 200, "failed to get encrypt key"},
      {"no key set", std::string(5000, 'a') + '\x01', 200, "failed to get encrypt key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case, so that a message from the case before cannot satisfy this one.
    support::LogCapture log;
    support::WriteFile(dir / "m", c.content);
    EXPECT_EQ(ModelDencrypt::Get().DecryptModel(dir / "m", bytes, size), c.code);
    EXPECT_TRUE(log.Contains(c.message));
  }
  // A file of its marker alone holds no model.
  support::WriteFile(dir / "one", "\xff");
  EXPECT_EQ(ModelDencrypt::Get().DecryptModel(dir / "one", bytes, size), 200);
  EXPECT_FALSE(bytes);
  {
    // A directory opens but gives no byte, and its key index is the first read.
    support::LogCapture directory_log;
    EXPECT_EQ(ModelDencrypt::Get().DecryptModel(dir.path(), bytes, size), 200);
    EXPECT_TRUE(directory_log.Contains("failed to read key index from model file"));
  }
  support::LogCapture log;
  EXPECT_EQ(ModelDencrypt::Get().DecryptModel(dir / "none", bytes, size), 1);
  EXPECT_TRUE(log.Contains("failed to open file: " + (dir / "none")));
  EXPECT_EQ(ModelDencrypt::Get().EncryptModel(dir / "one", dir / "out"), 200);
}

}  // namespace
}  // namespace hqz
