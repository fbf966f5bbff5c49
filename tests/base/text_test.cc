#include <gmock/gmock.h>

#include <set>

#include "base/base64.h"
#include "base/gzip.h"
#include "base/random.h"
#include "base/string_printf.h"
#include "base/strings.h"
#include "base/text_encoding.h"
#include "support/files.h"
#include "support/process.h"

namespace chisel {
namespace {

// Evaluates a Python expression over the bytes `data`.
std::string Python(const std::string& expression, const std::string& data) {
  return support::RunPython(
      "import base64, gzip, sys, uuid\n"
      "data = sys.stdin.buffer.read()\n"
      "sys.stdout.buffer.write(" +
          expression + ")",
      {}, data);
}

TEST(Base64, AgreesWithPythonForEveryPadding) {
  for (const size_t size : {0, 300, 301, 302}) {
    const std::string bytes = support::RandomBytes(size);
    const std::string text = Python("base64.b64encode(data)", bytes);
    EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()), text);
    EXPECT_EQ(Base64Decode(text), bytes);
  }
  const struct {
    const char *text, *bytes;
  } partial[] = {
      {"Zm8", "fo"},         {"Zg", "f"},       {"Z", ""},     {"Zm9v YmFy", "foo"},
      {"YWJj\nZGVm", "abc"}, {"Zg==Zm8=", "f"}, {"-_Zm8", ""},
  };
  for (const auto& c : partial) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}

TEST(Gzip, AgreesWithPythonAndReportsDamage) {
  const std::string bytes = support::RandomBytes(100'000) + std::string(200'000, 'a');
  std::string ours = bytes;
  ASSERT_TRUE(GzipCompress(ours));
  EXPECT_TRUE(Python("gzip.decompress(data)", ours) == bytes);

  const std::string theirs = Python("gzip.compress(data)", bytes);
  std::string whole = theirs;
  EXPECT_TRUE(GzipDecompress(whole) && whole == bytes);

  std::string flipped = theirs;
  flipped[5000] ^= 1;
  for (std::string damaged : {flipped, theirs.substr(0, theirs.size() - 1), std::string("text")}) {
    EXPECT_FALSE(GzipDecompress(damaged));
  }
}

TEST(Uuid, IsDistinctAndOfVersionFourToPython) {
  std::set<std::string> uuids;
  std::string all;
  for (int i = 0; i < 200; ++i) all += *uuids.insert(GenerateUuid()).first + " ";
  EXPECT_EQ(uuids.size(), 200);
  EXPECT_EQ(Python("b'%d' % all(uuid.UUID(u).version == 4 and str(uuid.UUID(u)) == u"
                   " for u in data.decode().split())",
                   all),
            "1");

  const std::string upper = "0123ABCD-0123-0123-0123-0123456789AB";
  EXPECT_TRUE(IsValidUuid(upper));
  EXPECT_FALSE(IsValidUuidOutputString(upper));
  EXPECT_TRUE(IsValidUuidOutputString(ToLower(upper)));
  for (const auto* bad :
       {"", "0123ABCD-0123-0123-0123-0123456789AG", "0123ABC-D0123-0123-0123-0123456789AB"}) {
    EXPECT_FALSE(IsValidUuid(bad)) << bad;
  }
}

TEST(TextEncoding, ConvertsEveryUtf8LengthAndRefusesMalformedText) {
  EXPECT_EQ(Utf8ToWide("aé素😀"), L"aé素😀");
  EXPECT_EQ(WideToUtf8(L"aé素😀"), "aé素😀");
  EXPECT_EQ(Utf8ToLocal(LocalToUtf8("plain")), "plain");
  const struct {
    const char *why, *bytes;
  } malformed[] = {
      {"stray continuation", "a\x80"}, {"cut short", "\xE7\xB4"},         {"overlong", "\xC0\xAF"},
      {"surrogate", "\xED\xA0\x80"},   {"too large", "\xF4\x90\x80\x80"},
  };
  for (const auto& c : malformed) EXPECT_FALSE(IsUtf8(c.bytes)) << c.why;
}

TEST(TextEncoding, TheLocalEncodingIsTheLocales) {
  ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
  EXPECT_EQ(WideToLocal(L"é"), "é");
  EXPECT_EQ(LocalToWide("é"), L"é");
  ASSERT_EQ(setenv("LC_ALL", "C", 1), 0);
  EXPECT_EQ(WideToLocal(L"aé"), "") << "no form in ASCII";
  EXPECT_EQ(LocalToWide("a\xE9"), L"");
  EXPECT_EQ(EnsureUtf8("é"), "é");
}

TEST(Strings, CompareAndParseAsAscii) {
  EXPECT_EQ(ToUpper("é.mp4"), "é.MP4");
  EXPECT_TRUE(EndsWithIgnoreCase("clip.MP4", ".mp4"));
  EXPECT_FALSE(EndsWithIgnoreCase("mp4", ".mp4"));
  EXPECT_TRUE(StartsWithIgnoreCase("HTTP://x", "http"));
  EXPECT_EQ(ParseLeadingDouble(" -1.5e2_7"), -150);
  EXPECT_EQ(ParseLeadingDouble("x"), 0);
}

TEST(StringPrintf, HasNoLengthLimit) {
  const std::string long_text(5000, 'x');
  std::string text = StringPrintf("%s|%.2f", long_text.c_str(), 0.5);
  StringAppendPrintf(&text, "|%d", 7);
  EXPECT_EQ(text, long_text + "|0.50|7");
  for (const size_t size : {1023, 1024}) {
    EXPECT_EQ(StringPrintf("%s", std::string(size, 'y').c_str()).size(), size);
  }
  EXPECT_EQ(StringPrintfVector("%s-%s", {"a", "b"}), "a-b");
  EXPECT_EQ(StringPrintfVector("%s", std::vector<std::string>(32, "z")), "z");
  EXPECT_DEATH(StringPrintfVector("%s", std::vector<std::string>(33, "z")), "up to 32 arguments");
}

TEST(StringPrintf, AFormatErrorLeavesTheDestinationAsItWas) {
  // A character that has no form in the classic locale's ASCII fails the whole format.
  std::string text = "kept";
  StringAppendPrintf(&text, "%ls", L"\u00e9");
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(StringPrintfTo(&text, "x%ls", L"\u00e9"), "kept");
  // The old contents may be an argument of the new ones, as they may be of an append.
  for (const size_t size : {3, 2000}) {
    text = std::string(size, 'a');
    EXPECT_EQ(StringPrintfTo(&text, "%s|%s", text.c_str(), "b"), std::string(size, 'a') + "|b");
  }
}

}  // namespace
}  // namespace chisel
