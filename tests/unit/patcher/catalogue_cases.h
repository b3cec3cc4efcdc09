// Catalogues that exercise every rule of the profile-file format: read by our reader natively, and
// on Windows by both our reader and the system's profile functions, which must agree.
#pragma once

#include <string>
#include <vector>

namespace pellum::testcases {

// One catalogue as raw file bytes with a label for test traces. No expected result is stored
// beside it: the tests that walk these rows compare two ways of reading the same text, so a new
// row needs nothing more than a name and the bytes.
struct TrickyCatalogue {
  std::string name;
  // The whole file, byte-order mark included. It may hold NULs, so pass it on with its length and
  // not as a C string.
  std::string text;
};

// The example catalogue shipped as samples/CodeGroup.ini.
inline const std::string kExampleCatalogue =
    "[first]\n"
    "Caption=Example Phone A\n"
    "Boot=A0000000-A001FFFF\n"
    "Pds=A0020000-A003FFFF\n"
    "Panic=A0040000-A004FFFF\n"
    "DSP=A0050000-A00FFFFF\n"
    "Flash=A0100000-A0FFFFFF\n"
    "DRM=A1000000-A100FFFF\n"
    "Lang=A1010000-A17FFFFF\n"
    "Flex=A1800000-A1EFFFFF\n"
    "Sign=A1F00000-A1F0FFFF\n"
    "Full=A0000000-A1FFFFFF\n"
    "\n"
    "[second]\n"
    "Caption=Example Platform B\n"
    "Boot=B0000000-B001FFFF\n"
    "DRM=\n"
    "Full=B0000000-B0FFFFFF\n"
    "\n"
    "[notes]\n"
    "Comment=this section has no Caption\n";

// Widens each character to two bytes by adding a zero byte and puts the byte-order mark in front.
// "[" becomes 5B 00 in little endian and 00 5B in big endian. This is right for ASCII input; UTF-8
// sequences would come out as one unit per byte, which is why tests that need other characters
// spell out their bytes by hand.
inline std::string Utf16(const std::string& ascii, bool big_endian) {
  // The mark is the character FEFF in the file's own byte order, which is how a reader tells the
  // two orders apart.
  std::string out = big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  for (char c : ascii) {
    // The zero is the high byte, so it goes before the character here and after it in little
    // endian.
    if (big_endian) out += '\0';
    out += c;
    if (!big_endian) out += '\0';
  }
  return out;
}

// Many sections whose names alone take more than 32 767 characters.
inline std::string ManySections(int count) {
  // Each name is 25 characters plus the digits of its number, so the claim above needs a large
  // enough count: 1169 sections pass 32 767 characters, and the 1500 used below come to 42 390.
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // The number appears in the name, the Caption and the Boot value alike, so a test can tell
    // from a single value which section it was read from: section 7 has "Model 7" and "B7".
    text += "[section-with-a-long-name-" + n + "]\nCaption=Model " + n + "\nBoot=B" + n + "\n";
  }
  return text;
}

inline std::vector<TrickyCatalogue> TrickyCatalogues() {
  using namespace std::string_literals;
  // Lengths on both sides of the point where a buffer of 2048 characters, one of them the
  // terminator, has to cut. The "long values" row uses them plain and in quotes, since the two
  // marks shift the point at which characters are lost.
  const std::string long2046(2046, 'y'), long2047(2047, 'y'), long2048(2048, 'y'), long2049(2049, 'y');
  // Rows with NUL bytes carry the s suffix; without it the string would stop at the first NUL and
  // the rest of the row would go untested. Literals are split after some hex escapes because an
  // escape takes every hex digit that follows: "\x1a" directly before a 1 would be read as one
  // longer number.
  return {
      {"example", kExampleCatalogue},
      {"empty file", ""},
      {"blanks only", " \t\r\n\n  \r"},
      {"no final line end", "[a]\nCaption=A"},
      {"blanks around names and values", "  [ a ]  \n  Caption  =  A  \n Boot\t=\tx\t\n\tPds =\v\f2\f\n"},
      {"case of names", "[Sec]\nCAPTION=upper\nboot=lower\nPDS=2\nfLaSh=3\n[SEC]\nCaption=dup\n[sec]\nCaption=dup2\n"},
      {"quotes",
       "[a]\ncaption = \"q1\"\nBOOT=  'q2'  \npds=\"only\npanic=only\"\nDSP=\"mis'\nFlash=\"\nDRM=\"\"\n"
       "Lang='\nFlex=''\nSign=\" \"\nFull=\"  x  \"\n[b]\nCaption=\"\"x\"\"\nBoot='\"'\nPds=\"a\"b\"\n"},
      {"first key counts", "[a]\nCaption=first\nCaption=second\nBoot=1\nBOOT=2\nboot=3\n"},
      {"duplicate sections",
       "[a]\nCaption=A1\nBoot=1\n[b]\nCaption=B\n[A]\nCaption=A2\nPds=2\n[a]\nCaption=A3\nBoot=3\n"},
      {"comments",
       ";Caption=c\n[a]\n;Caption=commented\nCaption=real\n  ;Boot=1\nBoot=2\n;[b]\nPds=3 ; not a comment\n"
       "[c] ; a comment after the header\nCaption=C\n; a comment\n"},
      {"lines without =", "[a]\nCaption=A\nBoot\nBoot=1\nPds=2\nPds\nPanic\n[b]\nCaption\nCaption=B\n"},
      {"line ends",
       "[a]\rCaption=cr\rBoot=1\r\r[b]\r\nCaption=crlf\r\nBoot=2\r\n\r\n[c]\n\rCaption=lfcr\n\r[d]\r\r\n\nCaption=mix"},
      {"utf-8 bom", "\xEF\xBB\xBF[a]\nCaption=bom\nBoot=1\n"},
      {"utf-8 bom before a key",
       "\xEF\xBB\xBF"
       "Caption=x\n[a]\nCaption=after\n"},
      {"utf-16 little endian", Utf16("[a]\r\nCaption=wide\r\nBoot = \"1\"\r\n[b]\r\nCaption=B\r\n", false)},
      {"utf-16 big endian", Utf16("[a]\r\nCaption=wide be\r\nPds=2\r\n", true)},
      {"keys before any section", "Caption=pre\nBoot=pre\n[a]\nCaption=A\n"},
      {"empty section names", "[]\nCaption=empty\n[ ]\nCaption=blank\n[a]\nCaption=A\n[\t]\nBoot=1\n"},
      {"section header shapes",
       "[a]x\nCaption=trailing\n[d\nCaption=unclosed\n[e]]\nCaption=E\n[f];c]\nCaption=F\n[ g h ]\nCaption=GH\n"
       "[\n]\nCaption=bracket\n[i] [j]\nCaption=IJ\n"},
      {"= inside values", "[a]\nCaption=a=b=c\nBoot==\nPds= = \nPanic=x==y\n=lonely\n==\n"},
      {"control characters",
       "[a]\nCaption=x\nBoot=\x1a"
       "1\x1a\nPds=\x1c"
       "2\x1c\nPanic=\x01"
       "3\x7f\nDSP=\x0b"
       "4\x0c\n[\x1az\x1a]\nCaption=sub\n"},
      {"ansi bytes",
       "[caf\xE9]\nCaption=Caf\xE9 \xC0 \x80\nBoot=\xA0"
       "1\xA0\nPds=\x85"
       "2\x85\n[\xA0z\xA0]\nCaption=nbsp\n"},
      {"nul bytes",
       "[a\0b]\nCaption=X\0Y\nBoot \0x=1\nPds\0 =2\nPanic=\0\n"
       "[\0c]\nCaption=hidden\n[d \0e]\nCaption=D\n[d]\nCaption=plain\n"s},
      {"empty value and missing key", "[a]\nCaption=A\nBoot=\nPds= \nPanic=\t\nDSP=\"\"\n"},
      {"long values", "[a]\nCaption=" + std::string(3000, 'x') + "\nBoot=\"" + long2046 + "\"\nPds=\"" + long2047 +
                          "\"\nPanic=\"" + long2048 + "\"\nDSP=" + long2047 + "\nFlash=" + long2048 + "\nDRM='" +
                          long2049 + "'\nLang=" + long2046 + "\n"},
      {"display names X Y Z", "[1]\nCaption=X\nBoot=1\n[2]\nCaption=Y\nBoot=2\n[3]\nCaption=Z\nBoot=3\n"},
      {"same display name twice", "[1]\nCaption=Same\nBoot=first\n[2]\nCaption=Same\nBoot=second\n"},
      {"display names differing in case", "[1]\nCaption=abc\nBoot=lower\n[2]\nCaption=ABC\nBoot=upper\n"},
      {"keys in capitals and small letters", "[1]\nCaption=M\nBOOT=A0000000-A001FFFF\npds=A0020000-A003FFFF\n"},
      {"ranges with blanks and quotes",
       "[1]\nCaption=M\nBoot =  A0000000-A001FFFF  \nPds=\"A0020000-A003FFFF\"\nPanic=' A0040000-A004FFFF '\n"},
      {"empty caption", "[1]\nCaption=\nBoot=1\n[2]\nCaption=   \n[3]\nCaption=\"\"\n[4]\nCaption=Shown\n"},
      {"no display names", "[1]\nBoot=1\n[2]\nComment=none\n"},
      {"many sections", ManySections(1500)},
      {"keys after an empty-named header",
       "Caption=before\n[a]\nCaption=A\nBoot=1\n[]\nPds=2\n[b]\nCaption=B\n[ ]\nBoot=3\n[a]\nPanic=4\n"},
      {"headers after blanks and [ inside lines",
       "[a]\nCaption=A\nBoot=x [b]\n \t[c]\nCaption=C\nPds=[d]\n\x1a[e]\nCaption=E\n"},
      {"many sections of one name",
       [] {
         // The blanks and the case of a name do not count, so [m], [M] and [ m ] are one name and
         // these 501 headers all lead to the first section. Lookups must give Caption M and Boot 1
         // for each of them, and no Pds, because the first section has none.
         std::string text = "[m]\nCaption=M\nBoot=1\n";
         for (int i = 0; i < 500; ++i) text += (i % 2 != 0 ? "[M]\nCaption=other\nBoot=2\n" : "[ m ]\nPds=3\n");
         return text;
       }()},
  };
}

// Keys looked up in every section: Caption, the ten range keys, and some that are not there or
// that only a comment or a blank name could match.
inline const std::vector<std::string> kLookedUpKeys = {
    "Caption", "Boot", "Pds",    "Panic",   "DSP", "Flash",  "DRM",    "Lang",     "Flex",
    "Sign",    "Full", "Custom", "Comment", "",    " Boot ", "nosuch", ";Caption", "[b",
};

}  // namespace pellum::testcases
