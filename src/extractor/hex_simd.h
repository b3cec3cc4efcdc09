// The hex kernels: what each does with one record's address, data pairs and checksum sum
// (PortableOps, Sse2Ops, Avx2Ops, Avx512Ops, each with the same results) and their building blocks, inlined
// into the record scanner's inner loop, which picks one kernel per scan. Internal to the
// extractor (and its tests, which compare the kernels).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define OSTREL_HEX_X86 1
#include <immintrin.h>
#endif

namespace ostrel::hex {

// The value of each character as a hex digit, -1 for characters that are no hex digits.
constexpr std::array<std::int8_t, 256> MakeValues() {
  std::array<std::int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<std::size_t>(c)] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
                                     : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
                                     : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
                                                            : std::int8_t{-1};
  }
  return t;
}
inline constexpr std::array<std::int8_t, 256> kValue = MakeValues();

inline int ValueOf(char c) { return kValue[static_cast<unsigned char>(c)]; }

// The value of a character known to be a hex digit ('0'-'9', 'A'-'F', 'a'-'f'); any value from
// 0 to 24 for other characters.
inline unsigned DigitValueUnchecked(char c) {
  const unsigned u = static_cast<unsigned char>(c);
  return (u & 0x0F) + 9 * ((u >> 6) & 1);
}

// Pairs one by one; `bad` turns negative at the first character that is no hex digit.
inline void PortablePairs(const char* text, std::size_t pairs, std::uint8_t* out, int& bad) {
  for (std::size_t i = 0; i < pairs; ++i) {
    const int hi = ValueOf(text[2 * i]);
    const int lo = ValueOf(text[2 * i + 1]);
    bad |= hi | lo;
    out[i] = static_cast<std::uint8_t>(((hi & 0x0F) << 4) | (lo & 0x0F));
  }
}

#ifdef OSTREL_HEX_X86

// 16 characters to 8 bytes (stored at `out`); the result has 0xFF in each lane whose character
// is a hex digit. Digits are '0'-'9' on the character itself; letters are 'a'-'f' after OR 0x20
// (which maps only 'A'-'F' and 'a'-'f' there). The low nibble plus 9 for a letter is the
// digit's value. Signed compares keep characters from 0x80 on out of both ranges.
__attribute__((target("sse2"))) inline __m128i Sse2Block(const char* text, std::uint8_t* out) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
  const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  const __m128i nibble = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
  // Each 16-bit lane holds a pair: first digit in the low byte, second in the high byte.
  const __m128i hi = _mm_slli_epi16(_mm_and_si128(nibble, _mm_set1_epi16(0x00FF)), 4);
  const __m128i lo = _mm_srli_epi16(nibble, 8);
  const __m128i bytes = _mm_packus_epi16(_mm_or_si128(hi, lo), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  return _mm_or_si128(digit, letter);
}

// 32 characters to 16 bytes, as Sse2Block() but kept in a register; `valid` gets 0xFF in each
// lane whose character is a hex digit.
__attribute__((target("avx2"))) inline __m128i Avx2Decode(const char* text, __m256i& valid) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8('0' - 1)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), c));
  const __m256i lower = _mm256_or_si256(c, _mm256_set1_epi8(0x20));
  const __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(lower, _mm256_set1_epi8('a' - 1)),
                                          _mm256_cmpgt_epi8(_mm256_set1_epi8('f' + 1), lower));
  const __m256i nibble =
      _mm256_add_epi8(_mm256_and_si256(c, _mm256_set1_epi8(0x0F)), _mm256_and_si256(letter, _mm256_set1_epi8(9)));
  // maddubs: first digit * 16 + second digit * 1 in each 16-bit lane.
  const __m256i pairs16 = _mm256_maddubs_epi16(nibble, _mm256_set1_epi16(0x0110));
  const __m256i packed = _mm256_packus_epi16(pairs16, pairs16);    // per 128-bit lane: 8 bytes twice
  const __m256i ordered = _mm256_permute4x64_epi64(packed, 0x08);  // qwords 0 and 2 to the bottom
  valid = _mm256_or_si256(digit, letter);
  return _mm256_castsi256_si128(ordered);
}

// 32 characters to 16 bytes (stored at `out`), as Sse2Block().
__attribute__((target("avx2"))) inline __m256i Avx2Block(const char* text, std::uint8_t* out) {
  __m256i valid;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Avx2Decode(text, valid));
  return valid;
}

// The record whose text follows "S3" at `text`, when its count (given, 5 to kShortCount) leaves
// at most 32 data bytes: its 2 * count + 2 characters (count, address, data, checksum) decoded
// in three fixed blocks of 32, which may read up to 96 characters from `text` (the chunk's
// padding keeps them readable). True only for a record read whole and good: every character a
// hex digit and the checksum right; then `address` is set and the data bytes are at `out`, which
// gets 32 bytes written whatever the record's length. False leaves the record to the general
// path, which decodes it again from the start.
inline constexpr unsigned kShortCount = 5 + 32;

// Whether the 2 * count + 2 characters of a short record are all hex digits, given the digit
// masks of its first 64 characters (`low`, bit i for character i) and of the next ones (`high`).
inline bool ShortRecordDigits(std::uint64_t low, std::uint64_t high, unsigned count) {
  const unsigned need = 2 * count + 2;  // 12 to 76
  const std::uint64_t want_low = need >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << need) - 1;
  const std::uint64_t want_high = need > 64 ? (std::uint64_t{1} << (need - 64)) - 1 : 0u;
  return (low & want_low) == want_low && (high & want_high) == want_high;
}

__attribute__((target("avx2"))) inline bool Avx2ShortRecord(const char* text, unsigned count, std::uint8_t* out,
                                                            std::uint32_t& address) {
  __m256i v0, v1, v2;
  const __m128i b0 = Avx2Decode(text, v0);  // count, address, data bytes 0-10
  const __m128i b1 = Avx2Decode(text + 32, v1);
  const __m128i b2 = Avx2Decode(text + 64, v2);
  // The data: bytes 5 to 36 of the 48.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_alignr_epi8(b1, b0, 5));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_alignr_epi8(b2, b1, 5));
  address = __builtin_bswap32(static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(b0, 1))));
  const std::uint64_t low = static_cast<std::uint32_t>(_mm256_movemask_epi8(v0)) |
                            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v1))} << 32;
  const std::uint32_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v2));
  if (!ShortRecordDigits(low, high, count)) return false;
  // The checksum: the bytes from the count to the checksum itself (count + 1 of them) add up to
  // FF in their low byte.
  const __m128i last = _mm_set1_epi8(static_cast<char>(count));
  const __m128i index0 = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i sixteen = _mm_set1_epi8(16);
  const __m128i index1 = _mm_add_epi8(index0, sixteen);
  const __m128i index2 = _mm_add_epi8(index1, sixteen);
  const __m128i zero = _mm_setzero_si128();
  const __m128i sums =
      _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(_mm_andnot_si128(_mm_cmpgt_epi8(index0, last), b0), zero),
                                  _mm_sad_epu8(_mm_andnot_si128(_mm_cmpgt_epi8(index1, last), b1), zero)),
                    _mm_sad_epu8(_mm_andnot_si128(_mm_cmpgt_epi8(index2, last), b2), zero));
  const unsigned sum = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  return (sum & 0xFF) == 0xFF;
}

// As Avx2ShortRecord(), with AVX-512 (BW, VL, VBMI): the record's first 64 characters in one
// block and the next 16 in another, the data gathered with one byte permutation and the
// checks done on mask registers. Reads up to 80 characters from `text`.
#define OSTREL_AVX512 "avx512f,avx512bw,avx512vl,avx512vbmi"

// The n characters' values as hex digits (garbage for others) and the mask of those that are.
__attribute__((target(OSTREL_AVX512))) inline __m512i Avx512Nibbles(__m512i c, __mmask64& valid) {
  const __m512i lower = _mm512_or_si512(c, _mm512_set1_epi8(0x20));
  const __m512i digit_value = _mm512_sub_epi8(c, _mm512_set1_epi8('0'));
  const __m512i letter_value = _mm512_sub_epi8(lower, _mm512_set1_epi8('a' - 10));
  const __mmask64 digit = _mm512_cmple_epu8_mask(digit_value, _mm512_set1_epi8(9));
  const __mmask64 letter =
      _mm512_cmple_epu8_mask(_mm512_sub_epi8(letter_value, _mm512_set1_epi8(10)), _mm512_set1_epi8(5));
  valid = digit | letter;
  return _mm512_mask_mov_epi8(digit_value, letter, letter_value);
}

__attribute__((target(OSTREL_AVX512))) inline bool Avx512ShortRecord(const char* text, unsigned count,
                                                                     std::uint8_t* out, std::uint32_t& address) {
  __mmask64 valid_low, valid_high;
  const __m512i head = Avx512Nibbles(_mm512_loadu_si512(text), valid_low);
  // Characters 64-79 in the low lanes of a second block (its other lanes unused).
  const __m512i tail =
      Avx512Nibbles(_mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 64))), valid_high);
  const __m512i weights = _mm512_set1_epi16(0x0110);                             // first digit * 16 + second digit
  const __m256i b0 = _mm512_cvtepi16_epi8(_mm512_maddubs_epi16(head, weights));  // bytes 0-31
  const __m256i b1 = _mm512_cvtepi16_epi8(_mm512_maddubs_epi16(tail, weights));  // bytes 32-39 (low 8)
  // The data: bytes 5 to 36 of the 40 (index bit 5 picks b1).
  const __m256i gather = _mm256_setr_epi8(5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                          26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutex2var_epi8(b0, gather, b1));
  address =
      __builtin_bswap32(static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm256_castsi256_si128(b0), 1))));
  if (!ShortRecordDigits(valid_low, valid_high, count)) return false;
  // The checksum over bytes 0 to count (at most 38).
  const std::uint64_t summed = (std::uint64_t{1} << (count + 1)) - 1;
  const __m256i sums = _mm256_add_epi64(
      _mm256_sad_epu8(_mm256_maskz_mov_epi8(static_cast<__mmask32>(summed), b0), _mm256_setzero_si256()),
      _mm256_sad_epu8(_mm256_maskz_mov_epi8(static_cast<__mmask32>(summed >> 32), b1), _mm256_setzero_si256()));
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  const unsigned sum = static_cast<unsigned>(_mm_cvtsi128_si32(half) + _mm_extract_epi16(half, 4));
  return (sum & 0xFF) == 0xFF;
}

// 2 * pairs characters, pairs >= 8. Blocks of 16; the rest as one block that ends with the
// text, overlapping bytes already done (written again with the same values).
__attribute__((target("sse2"))) inline bool Sse2Pairs(const char* text, std::size_t pairs, std::uint8_t* out) {
  const std::size_t chars = 2 * pairs;
  __m128i valid = _mm_set1_epi8(-1);
  std::size_t i = 0;
  for (; i + 16 <= chars; i += 16) valid = _mm_and_si128(valid, Sse2Block(text + i, out + i / 2));
  if (i < chars) valid = _mm_and_si128(valid, Sse2Block(text + chars - 16, out + (chars - 16) / 2));
  return _mm_movemask_epi8(valid) == 0xFFFF;
}

// 2 * pairs characters, pairs >= 16, as Sse2Pairs() with blocks of 32.
__attribute__((target("avx2"))) inline bool Avx2Pairs(const char* text, std::size_t pairs, std::uint8_t* out) {
  const std::size_t chars = 2 * pairs;
  __m256i valid = _mm256_set1_epi8(-1);
  std::size_t i = 0;
  for (; i + 32 <= chars; i += 32) valid = _mm256_and_si256(valid, Avx2Block(text + i, out + i / 2));
  if (i < chars) valid = _mm256_and_si256(valid, Avx2Block(text + chars - 32, out + (chars - 32) / 2));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(valid)) == 0xFFFFFFFFu;
}

// The sum of n bytes (n < 2048, so that each 16-bit lane holds its part), 16 at a time.
__attribute__((target("sse2"))) inline unsigned Sse2Sum(const std::uint8_t* bytes, std::size_t n) {
  __m128i acc = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    acc = _mm_add_epi64(
        acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), _mm_setzero_si128()));
  }
  unsigned sum = static_cast<unsigned>(_mm_cvtsi128_si32(acc) + _mm_extract_epi16(acc, 4));
  for (; i < n; ++i) sum += bytes[i];
  return sum;
}

#endif

// The kernels' operations on one record, each with the same results.
struct PortableOps {
  static constexpr bool kHasShortRecord = false;  // Avx2Ops::ShortRecord
  // The 8 address digits at `text`; false when one is no hex digit.
  static bool Address(const char* text, std::uint32_t& address) {
    int bad = 0;
    std::uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
      const int v = ValueOf(text[i]);
      bad |= v;
      value = (value << 4) | static_cast<std::uint32_t>(v & 0x0F);
    }
    address = value;
    return bad >= 0;
  }
  static bool Pairs(const char* text, std::size_t pairs, std::uint8_t* out) {
    int bad = 0;
    PortablePairs(text, pairs, out, bad);
    return bad >= 0;
  }
  static unsigned Sum(const std::uint8_t* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += bytes[i];
    return sum;
  }
};

#ifdef OSTREL_HEX_X86

struct Sse2Ops {
  static constexpr bool kHasShortRecord = false;
  // Reads 16 characters (the chunk's padding keeps that inside the buffer).
  __attribute__((target("sse2"))) static bool Address(const char* text, std::uint32_t& address) {
    std::uint8_t bytes[8];
    const __m128i valid = Sse2Block(text, bytes);
    address =
        (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    return (_mm_movemask_epi8(valid) & 0xFF) == 0xFF;
  }
  __attribute__((target("sse2"))) static bool Pairs(const char* text, std::size_t pairs, std::uint8_t* out) {
    return pairs >= 8 ? Sse2Pairs(text, pairs, out) : PortableOps::Pairs(text, pairs, out);
  }
  __attribute__((target("sse2"))) static unsigned Sum(const std::uint8_t* bytes, std::size_t n) {
    return Sse2Sum(bytes, n);
  }
};

struct Avx2Ops {
  __attribute__((target("avx2"))) static bool Address(const char* text, std::uint32_t& address) {
    return Sse2Ops::Address(text, address);
  }
  __attribute__((target("avx2"))) static bool Pairs(const char* text, std::size_t pairs, std::uint8_t* out) {
    if (pairs >= 16) return Avx2Pairs(text, pairs, out);
    return pairs >= 8 ? Sse2Pairs(text, pairs, out) : PortableOps::Pairs(text, pairs, out);
  }
  __attribute__((target("avx2"))) static unsigned Sum(const std::uint8_t* bytes, std::size_t n) {
    return Sse2Sum(bytes, n);
  }
  static constexpr bool kHasShortRecord = true;
  __attribute__((target("avx2"))) static bool ShortRecord(const char* text, unsigned count, std::uint8_t* out,
                                                          std::uint32_t& address) {
    return Avx2ShortRecord(text, count, out, address);
  }
};

struct Avx512Ops : Avx2Ops {
  __attribute__((target(OSTREL_AVX512))) static bool ShortRecord(const char* text, unsigned count, std::uint8_t* out,
                                                                 std::uint32_t& address) {
    return Avx512ShortRecord(text, count, out, address);
  }
};

#endif

}  // namespace ostrel::hex
