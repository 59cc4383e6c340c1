/*
 * Pins the exact output of the text, Base64, Secret and AppError helpers. The tests share no
 * state, and most expectations are byte literals with non-ASCII text written as \x escapes. Such a
 * literal is split in two where the next character is a hex digit, because the escape would
 * otherwise swallow it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/app_error.hpp"
#include "util/base64.hpp"
#include "util/secret.hpp"
#include "util/unicode.hpp"

namespace kx {
namespace {

TEST(Unicode, TrimRemovesEveryWhiteSpaceCodePointAtBothEnds) {
  EXPECT_EQ(trim("  My setup  "), "My setup");
  // The leading run is ASCII, the trailing one U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028,
  // U+2029, U+202F, U+205F and U+3000, so trimming must step over whole multi-byte characters.
  EXPECT_EQ(trim("\t\n\v\f\r x \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"), "x");
  EXPECT_EQ(trim("\xE3\x80\x80"), "");
  // Zero-width space (U+200B) is not White_Space.
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_TRUE(is_blank(" \t\n"));
  EXPECT_FALSE(is_blank(" a "));
}

TEST(Unicode, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A character cut at the end gives one replacement character.
  EXPECT_EQ(utf8_lossy("x\xE2\x82"), "x\xEF\xBF\xBD");
  // After ED only 80 to 9F may follow, so A0 starts no valid sequence and each of the three bytes
  // is replaced alone. E2 82 above is a valid beginning, hence one replacement there.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogates are not UTF-8
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

TEST(Unicode, ScalarCountingAndCutting) {
  EXPECT_EQ(count_scalars("h\xC3\xA9llo"), 5u);
  // The limit counts scalars, not bytes: two scalars here are three bytes, and the cut never
  // splits the accented letter.
  EXPECT_EQ(first_scalars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(first_scalars("ab", 5), "ab");
}

TEST(Unicode, OneLineTurnsLineBreaksControlsAndDirectionMarksIntoSpaces) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Each matched character becomes one space and runs are not merged, so CR LF gives two spaces,
  // while a two- or three-byte mark still gives only one.
  const std::vector<Case> cases = {
      {"plain text stays", "invalid_client: Bad secret \xC3\xA9", "invalid_client: Bad secret \xC3\xA9"},
      {"line breaks and tabs", "a\r\nb\tc\vd\fe", "a  b c d e"},
      {"NUL, other C0 and DEL", std::string("a\0b\x01\x1F\x7F" "c", 7), "a b   c"},
      {"C1 controls: NEL, CSI", "a\xC2\x85" "b\xC2\x9B" "c", "a b c"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a b c"},
      {"an override that turns the rest around", "paid \xE2\x80\xAE" "reversed\xE2\x80\xAC!", "paid  reversed !"},
      {"every other direction mark",
       "\xD8\x9C" "1\xE2\x80\x8E" "2\xE2\x80\x8F" "3\xE2\x80\xAA" "4\xE2\x80\xAB" "5\xE2\x80\xAD" "6\xE2\x81\xA6"
       "7\xE2\x81\xA7" "8\xE2\x81\xA8" "9\xE2\x81\xA9",
       " 1 2 3 4 5 6 7 8 9 "},
      // Neighbours of the marks, and white space that breaks no line, are kept.
      {"neighbours kept", "\xE2\x80\x8B\xE2\x80\xAF\xE2\x81\xAA\xC2\xA0\xC2\xA1",
       "\xE2\x80\x8B\xE2\x80\xAF\xE2\x81\xAA\xC2\xA0\xC2\xA1"},
      {"bytes that are not UTF-8 stay as they are", "a\xFF\n\xC2", "a\xFF \xC2"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line(c.text), c.expected) << c.name;
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  EXPECT_EQ(base64_encode("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
  // FB FF splits into the six-bit values 62, 63 and 60, written "-", "_" and "8". The last
  // character carries four data bits and two zero bits; "9" is 61, which sets one of them.
  EXPECT_EQ(base64url_encode("\xFB\xFF"), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), std::optional<std::string>("\xFB\xFF"));
  EXPECT_EQ(base64url_decode("-_9"), std::nullopt);  // unused bits set
  EXPECT_EQ(base64url_decode("A"), std::nullopt);
  EXPECT_EQ(base64url_decode("a+b="), std::nullopt);
  EXPECT_EQ(base64_decode("YW55IGNhcm5hbCBwbGVhcw=="), std::optional<std::string>("any carnal pleas"));
  EXPECT_EQ(base64_decode("YW5"), std::nullopt);
}

TEST(Secret, CopiesAreIndependentAndMovesLeaveNothing) {
  Secret a("hunter2");
  Secret b = a;
  // The copy in b was taken before the move, so it must keep its text when a is emptied.
  Secret c = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.view(), "hunter2");
  EXPECT_EQ(c.view(), "hunter2");
  c = Secret("x");
  EXPECT_EQ(c.view(), "x");
  c.wipe();
  EXPECT_TRUE(c.empty());
}

TEST(AppError, JsonFormHasCodeThenMessageWithWriterEscapes) {
  AppError e(ErrorCode::Refused, "DevTools are only available in debug builds");
  EXPECT_EQ(e.to_json(), R"({"code":"refused","message":"DevTools are only available in debug builds"})");
  AppError q(ErrorCode::NotFound, "a \"b\"\\\n\xC3\xA9");
  // Quote, backslash and newline are escaped, but the accented letter stays as raw UTF-8.
  EXPECT_EQ(q.to_json(), "{\"code\":\"not_found\",\"message\":\"a \\\"b\\\"\\\\\\n\xC3\xA9\"}");
  EXPECT_EQ(q.display(), q.message);
  EXPECT_EQ(AppError(ErrorCode::Failed, "").to_json(), R"({"code":"failed","message":""})");
  EXPECT_EQ(AppError(ErrorCode::NotLive, "x").debug(), R"(AppError { code: NotLive, message: "x" })");
}

}  // namespace
}  // namespace kx
