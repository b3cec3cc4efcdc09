/*
 * Runs a table of texts through EscapeControls and Quoted: control characters must come out as
 * visible escapes, all other bytes unchanged, and Quoted must give that same result between double
 * quotes.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(EscapeControls, WritesOutControlCharactersOnly) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  // The NUL case passes its length, 4, because a plain C string would end at the NUL. The C1
  // literals are split since a hex escape would otherwise take the following "b" or "c" as another
  // digit.
  const Case cases[] = {
      {"plain", "phone.shx", "phone.shx"},
      {"empty", "", ""},
      {"line feed", "new\nline.shx", "new\\nline.shx"},
      {"tab and carriage return", "a\tb\rc", "a\\tb\\rc"},
      {"escape sequence", "\x1b[31mred", "\\x1b[31mred"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"other C0 controls", "\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0b\\x0c\\x1f"},
      {"C1 controls in UTF-8",
       "a\xC2\x80"
       "b\xC2\x9B"
       "c\xC2\x9F",
       "a\\u0080b\\u009bc\\u009f"},
      {"no C1 control: U+00A0 and U+00FC", "\xC2\xA0\xC3\xBC", "\xC2\xA0\xC3\xBC"},
      {"a lone C2 at the end", "x\xC2", "x\xC2"},
      {"bytes that are not UTF-8 stay", "\x80\xFF", "\x80\xFF"},
      {"backslashes of a Windows path stay", "D:\\fw\\phone.shx", "D:\\fw\\phone.shx"},
      {"non-ASCII names stay", "Телефон ü.shx", "Телефон ü.shx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EscapeControls(c.text), c.shown);
    EXPECT_EQ(Quoted(c.text), "\"" + c.shown + "\"");
    // Holds whatever the table expects: a raw line feed put into `shown` by mistake would pass the
    // comparisons above but fail here.
    EXPECT_EQ(Quoted(c.text).find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace common
