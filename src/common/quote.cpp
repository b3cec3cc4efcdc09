/*
 * Makes text fit for a one-line message by spelling control characters as visible escapes, then
 * wrapping it in quotes.
 */
#include "common/quote.h"

#include "common/hex.h"

namespace common {

namespace {

// Takes the highest digit first: 0x1B with two digits shifts by 4, then 0, and appends "1b".
void AppendEscape(std::string& out, const char* prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kLowerHexDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscape(out, "\\x", c, 2);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F: C2 followed by the code point's own byte.
      AppendEscape(out, "\\u", static_cast<unsigned char>(text[++i]), 4);
    } else {
      // Quotes and backslashes also pass unchanged, so the result is for reading, not for parsing
      // back.
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string Quoted(std::string_view text) { return "\"" + EscapeControls(text) + "\""; }

std::string CannotReadToItsEnd(std::string_view file) { return "cannot read " + Quoted(file) + " to its end"; }

}  // namespace common
