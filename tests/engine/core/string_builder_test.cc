/*
 * Checks a growing text buffer against std::string and against fixed examples. The random test
 * applies the same edit to a builder and to a model string, then compares text, length and
 * capacity after the step. The other tests cover what such a model leaves out: growth sizes,
 * format limits, zero padding, searches near the text's edges, tokenizing and fatal misuse. Ranges
 * are half open, and an end of -1 stands for the end of the text.
 */
#include "engine/core/string/string_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "support/engine_death.h"

namespace qelengine {
namespace {

using support::ExpectEngineDeath;

// The builder's substitution rule on a standard string.
int SubstituteAllModel(std::string& text, const std::string& match, const std::string& subst) {
  // If the substitute holds the match, the search goes on behind it, or it would not end.
  // Otherwise it resumes at the same place, so text that closes up can match again: "aaa" with
  // "aa" to "a" becomes "aa", then "a", and counts 2.
  const bool substContainsMatch = subst.find(match) != std::string::npos;
  int count = 0;
  for (size_t at = text.find(match); at != std::string::npos;) {
    text.replace(at, match.size(), subst);
    ++count;
    at = text.find(match, substContainsMatch ? at + subst.size() : at);
  }
  return count;
}

TEST(StringBuilder, MatchesAStandardStringUnderRandomEdits) {
  std::mt19937 random(37);
  const char* pieces[] = {"a", "ab", "ba", "abc", "xyz", "", "aaa", "b"};
  const auto piece = [&] { return pieces[random() % std::size(pieces)]; };
  StringBuilder builder;
  std::string model;
  for (int step = 0; step < 5000; ++step) {
    // There are nine equally likely values, with 0 and 1 both appending a piece so that the text
    // tends to grow.
    switch (random() % 9) {
      case 0:
      case 1: {
        const char* text = piece();
        builder.Append(text);
        model += text;
        break;
      }
      case 2: {
        const char c = static_cast<char>('a' + random() % 3);
        builder.Append(c);
        model += c;
        break;
      }
      case 3: {
        const std::string text = "0123456789";
        const int start = random() % 10;
        // The end lies between start and 10, the source's length: a start of 7 gives 7 to 10. An
        // equal start and end appends nothing.
        const int end = start + random() % (11 - start);
        builder.Append(text.c_str(), start, end);
        model += text.substr(start, end - start);
        break;
      }
      case 4: {
        const char* match = piece();
        // An empty match is fatal in the builder, so this step makes no edit.
        if (!match[0]) break;
        const char* subst = piece();
        ASSERT_EQ(builder.SubstituteAll(match, subst), SubstituteAllModel(model, match, subst));
        break;
      }
      case 5:
        if (!model.empty()) {
          const int start = random() % model.size();
          // The range may be empty, which inserts the "Q" without removing anything, or may reach
          // the end of the text.
          const int end = start + random() % (model.size() - start + 1);
          builder.SubstituteRange(start, end, "Q");
          model.replace(start, end - start, "Q");
        }
        break;
      case 6:
        // Truncate needs an index inside the text, so an empty builder is skipped.
        if (!model.empty()) {
          const int at = random() % model.size();
          builder.Truncate(at);
          model.resize(at);
        }
        break;
      case 7:
        if (!model.empty()) {
          ASSERT_EQ(builder.PopBack(), model.back());
          model.pop_back();
        }
        break;
      default:
        // The start index must lie inside the text, and an empty text has no such index.
        if (!model.empty()) {
          const int start = random() % model.size();
          const size_t first = model.find_first_of("bc", start);
          ASSERT_EQ(builder.FindFirstOf(start, -1, "bc"),
                    first == std::string::npos ? -1 : static_cast<int32_t>(first));
          const size_t last = model.find_last_of("bc");
          // The builder counts this result from the start index, unlike FindFirstOf and
          // FindSubString, which count from the start of the text. The model searches the whole
          // text, so a last hit before the start means there is none in the range.
          ASSERT_EQ(builder.FindLastOf(start, -1, "bc"),
                    last == std::string::npos || last < static_cast<size_t>(start)
                        ? -1
                        : static_cast<int32_t>(last - start));
          const size_t sub = model.find("ab", start);
          ASSERT_EQ(builder.FindSubString(start, -1, "ab"),
                    sub == std::string::npos ? -1 : static_cast<int32_t>(sub));
        }
        break;
    }
    ASSERT_EQ(builder.CStr(), model);
    ASSERT_EQ(builder.Length(), static_cast<int32_t>(model.size()));
    // A capacity of 0 means no block has been allocated yet. Otherwise the block must have room
    // for the terminator as well, hence strictly greater.
    ASSERT_TRUE(builder.Capacity() == 0 || builder.Capacity() > builder.Length());
    // Starting over keeps the searches short and also puts Clear among the random edits.
    if (model.size() > 4000) {
      builder.Clear();
      model.clear();
    }
  }
  EXPECT_EQ(builder.GetString(), model.c_str());
}

TEST(StringBuilder, GrowthFormattingAndSubstitution) {
  StringBuilder builder;
  EXPECT_STREQ(builder.CStr(), "");
  EXPECT_FALSE(builder.GetString().IsValid());
  // A search in an empty builder answers -1 even for start 0, while a start at the end of a text
  // that is not empty is fatal.
  EXPECT_EQ(builder.FindSubString(0, -1, "x"), -1);
  builder.Append("abc");
  EXPECT_EQ(builder.Capacity(), 128);
  EXPECT_EQ(builder.Length(), 3);
  for (int i = 0; i < 200; ++i) builder.Append('z');
  // The 203 characters and their terminator no longer fit in 128 bytes, so the capacity has
  // doubled.
  EXPECT_EQ(builder.Capacity(), 256);

  builder.Clear();
  EXPECT_FALSE(builder.Contains("z"));
  // Nine characters are refused with a limit of 10 and the eight below are accepted, so a text
  // must stay at least two below the limit. A refused append leaves the builder as it was.
  EXPECT_FALSE(builder.AppendFormat(10, "%s", "123456789"));
  EXPECT_STREQ(builder.CStr(), "");
  EXPECT_TRUE(builder.AppendFormat(10, "%d-%s", 1234, "567"));
  EXPECT_STREQ(builder.CStr(), "1234-567");
  EXPECT_TRUE(builder.Format(16, "x=%d", 5));
  EXPECT_STREQ(builder.CStr(), "x=5");
  // A length that is not positive is refused before anything is written: a negative one taken as
  // a size would let a long text run past the block. A refused Format has cleared the text first,
  // as one that does not fit has.
  const std::string longText(1000, 'L');
  for (const int32_t maxLength : {-1, 0, INT32_MIN}) {
    SCOPED_TRACE(maxLength);
    // The text is set again for each limit because the refused Format at the end of the pass
    // clears it.
    builder.Set("x=5");
    EXPECT_FALSE(builder.AppendFormat(maxLength, "%s", longText.c_str()));
    EXPECT_STREQ(builder.CStr(), "x=5");
    EXPECT_EQ(builder.Length(), 3);
    EXPECT_FALSE(builder.Format(maxLength, "%s", longText.c_str()));
    EXPECT_STREQ(builder.CStr(), "");
    EXPECT_EQ(builder.Length(), 0);
  }
  // A range past its source's end is filled with zeros, and the text handed out keeps them.
  StringBuilder padded;
  padded.Append("ab", 0, 4);
  EXPECT_EQ(padded.Length(), 4);
  EXPECT_EQ(padded.GetString().Length(), 4);
  // The range holds "b" and one zero. A length found by looking for a terminator would be 1.
  EXPECT_EQ(padded.GetSubString(1, 3).Length(), 2);
  // So is a range that starts past it: nothing behind the terminator is read.
  const char source[] = "abc\0XYZW";
  // The terminator is at index 3, so the ranges start two behind it, one behind it and right on
  // it. An unchecked copy of 5 to 7 would bring in "YZ".
  for (const auto& [start, end] : {std::pair{5, 7}, std::pair{4, 8}, std::pair{3, 5}}) {
    SCOPED_TRACE(start);
    StringBuilder past("-");
    past.Append(source, start, end);
    ASSERT_EQ(past.Length(), 1 + end - start);
    for (int32_t i = 1; i < past.Length(); ++i) EXPECT_EQ(past.At(i), 0) << i;
  }
  // A bound far beyond the text reserves only what the text takes.
  builder.Set("x=");
  EXPECT_TRUE(builder.AppendFormat(INT32_MAX, "%d", 5));
  EXPECT_STREQ(builder.CStr(), "x=5");
  EXPECT_LT(builder.Capacity(), 1024);

  builder.Set("aaa");
  // The first replacement leaves "aa", which matches once more, so two replacements turn three
  // letters into one.
  EXPECT_EQ(builder.SubstituteAll("aa", "a"), 2);
  EXPECT_STREQ(builder.CStr(), "a");
  builder.Set("aaa");
  EXPECT_TRUE(builder.SubstituteFirst("aa", "a"));
  EXPECT_STREQ(builder.CStr(), "aa");
  EXPECT_FALSE(builder.SubstituteFirst("q", "r"));
  // A substitute that holds the match ends: each occurrence is replaced once.
  builder.Set("a-b-a");
  EXPECT_EQ(builder.SubstituteAll("a", "[a]"), 2);
  EXPECT_STREQ(builder.CStr(), "[a]-b-[a]");
  builder.Set("xx");
  EXPECT_EQ(builder.SubstituteAll(String("x"), String("xx")), 2);
  EXPECT_STREQ(builder.CStr(), "xxxx");

  builder.Set("a,b,c");
  // Both searches hit the comma at index 3. FindLastOf reports it relative to the start, 3 - 2 =
  // 1, and FindFirstOf reports 3 itself.
  EXPECT_EQ(builder.FindLastOf(2, -1, ","), 1);
  EXPECT_EQ(builder.FindFirstOf(2, -1, ","), 3);
  EXPECT_EQ(builder.FindFirstNotOf(0, -1, "a,"), 2);
  // The range covers "a,b,", and its last character that is neither a comma nor "c" is the "b" at
  // index 2.
  EXPECT_EQ(builder.FindLastNotOf(0, 4, ",c"), 2);
  // The end is exclusive, so only the "a" is searched and the comma at index 1 is out of range.
  EXPECT_EQ(builder.FindFirstOf(0, 1, ","), -1);
  EXPECT_EQ(StringBuilder::FindSubString("hello", 0, -1, "ll"), 2);
  // The "ll" begins at index 2, where the range ends.
  EXPECT_EQ(StringBuilder::FindSubString("hello", 0, 2, "ll"), -1);
  EXPECT_TRUE(StringBuilder::Contains("hello", "ell"));
  EXPECT_EQ(builder.GetSubString(2, -1), "b,c");

  EXPECT_STREQ(StringBuilder(',', {String("a"), String("b")}).CStr(), "a,b");
  EXPECT_STREQ(StringBuilder({String("a"), String("b")}).CStr(), "ab");
  EXPECT_STREQ(StringBuilder(String("hello"), 1, 3).CStr(), "el");
}

TEST(StringBuilder, SearchesReadNothingOutsideTheText) {
  // Bytes behind the text's end and before its start hold hits, so a search that reads them
  // answers.
  StringBuilder builder("a,b,c");
  builder.Truncate(1);
  const char before[] = ",yx";
  const char text[] = ",a\0,,";
  // Seen from inner, index 0 is the "a", index -1 a comma, index 1 the terminator, and indexes 2
  // and 3 are commas again.
  const char* const inner = text + 1;
  const struct {
    const char* search;
    int32_t found;
    int32_t expected;
  } cases[] = {
      {"member last-of past the end", builder.FindLastOf(0, 5, ","), -1},
      {"member last-not-of past the end", builder.FindLastNotOf(0, 5, "a"), -1},
      {"static last-of past the end", StringBuilder::FindLastOf(inner, 0, 4, ","), -1},
      {"static last-not-of past the end", StringBuilder::FindLastNotOf(inner, 0, 3, "a"), -1},
      {"static last-of before the start", StringBuilder::FindLastOf(inner, -1, -1, ","), -1},
      {"static first-of before the start", StringBuilder::FindFirstOf(before + 2, -2, -1, ","), -1},
      {"static substring past the end", StringBuilder::FindSubString(inner, 2, -1, ","), -1},
      {"inside the text", StringBuilder::FindLastOf(text, 0, 2, ","), 0},
  };
  // The searches ran while the table was being filled; this loop only compares their answers. The
  // last case does find its comma, which shows that a hit inside the range is still reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(c.found, c.expected);
  }
}

TEST(StringBuilder, TokenizesWithAndWithoutFences) {
  Array<String> tokens;
  StringBuilder builder("a  b");
  // The two spaces together separate the tokens once and give no empty token between them.
  EXPECT_EQ(builder.Tokenize(" ", tokens), 2);
  EXPECT_EQ(tokens[0], "a");
  EXPECT_EQ(tokens[1], "b");
  // Tokenizing uses up the text, so the builder has to be set again before the next call.
  EXPECT_EQ(builder.Length(), 0);

  builder.Set("x \"y z\" w");
  EXPECT_EQ(builder.Tokenize(" ", '"', tokens), 3);
  // The array still held two tokens from the call above; "x" at index 0 shows that new tokens are
  // not added behind old ones.
  EXPECT_EQ(tokens[0], "x");
  EXPECT_EQ(tokens[1], "y z");
  EXPECT_EQ(tokens[2], "w");
  // A fence that is not closed protects nothing: the rest is split at the space as usual, and the
  // fence character itself is dropped.
  builder.Set("\"open end");
  EXPECT_EQ(builder.Tokenize(" ", '"', tokens), 2);
  EXPECT_EQ(tokens[0], "open");
  EXPECT_EQ(tokens[1], "end");
}

TEST(StringBuilder, BrokenPreconditionsAreFatal) {
  // Each case pairs the text of the condition that must fail with a call that breaks it, so
  // rewording a condition in the builder means changing it here too. The builder passed in holds
  // "abc", which puts index 3 just outside and end 4 past the size. Cases that need a builder
  // without a block make their own.
  const struct {
    const char* condition;
    std::function<void(StringBuilder&)> misuse;
  } cases[] = {
      {"ptr && ((ptr < this->buffer) || (ptr >= (this->buffer+this->size)))",
       [](StringBuilder& b) { b.Append(b.CStr() + 1); }},
      {"(index >= 0) && (index < this->size)", [](StringBuilder& b) { b.Truncate(3); }},
      {"this->size > 0", [](StringBuilder&) { StringBuilder().PopBack(); }},
      {"this->size > 0", [](StringBuilder&) { StringBuilder(',', {}); }},
      {"match[0] != 0", [](StringBuilder& b) { b.SubstituteAll("", "x"); }},
      {"endIndex <= strLen", [](StringBuilder& b) { b.Append(String("ab"), 0, 3); }},
      {"startIndex >= 0",
       [](StringBuilder& b) { b.Append("xyz" + 1, -1, StringBuilder::EndOfString); }},
      {"startIndex >= 0", [](StringBuilder&) { StringBuilder("xyz" + 2, -2, 1); }},
      {"endIndex <= this->size", [](StringBuilder& b) { b.GetSubString(0, 4); }},
      {"startIndex < this->size", [](StringBuilder& b) { b.FindFirstOf(3, -1, "a"); }},
      {"(EndOfString == endIndex) || (endIndex >= startIndex)",
       [](StringBuilder& b) { b.FindLastOf(2, 1, "a"); }},
      {"0 != delims", [](StringBuilder& b) { b.FindFirstOf(0, -1, nullptr); }},
      {"this->buffer", [](StringBuilder&) { StringBuilder().SubstituteRange(0, 1, "x"); }},
      // More characters than a length can count.
      {"room <= kMaxRoom", [](StringBuilder& b) { b.Reserve(INT32_MAX); }},
      {"room <= kMaxRoom", [](StringBuilder& b) { b.Append("", 0, INT32_MAX - 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    ExpectEngineDeath(
        [&] {
          // The builder is made inside the callback, so one case can't change the text that
          // another starts from.
          StringBuilder builder("abc");
          c.misuse(builder);
        },
        c.condition);
  }
}

}  // namespace
}  // namespace qelengine
