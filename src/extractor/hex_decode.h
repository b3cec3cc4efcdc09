// Hex digits to bytes, the hot path of the record scan.
//
// DecodeHexPairs() takes the fastest kernel the CPU offers (AVX2, SSE2, or plain C++), chosen
// once at run time; every kernel gives the same bytes and the same answer. The kernels read
// exactly the 2 * pairs characters given, never beyond.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

// Decodes 2 * pairs characters into `pairs` bytes, two digits per byte, first digit high.
// Returns true when every character is a hex digit ('0'-'9', 'A'-'F', 'a'-'f'). When it returns
// false the bytes are unspecified; use DecodeHexPairsLenient() for those.
bool DecodeHexPairs(const char* text, std::size_t pairs, std::uint8_t* out);

// The value of a hex field of at most `digits` characters: read from the first character, it
// ends at the first character that is no hex digit, so "1G" is 1 and "G1" is 0.
std::uint32_t HexFieldValue(const char* text, std::size_t digits);

// Each pair read as a two-digit hex field (HexFieldValue(text + 2 * i, 2)).
void DecodeHexPairsLenient(const char* text, std::size_t pairs, std::uint8_t* out);

enum class HexKernel { Portable, Sse2, Avx2 };

// The kernel DecodeHexPairs() uses.
HexKernel ActiveHexKernel();
// The kernels this CPU can run (Portable always).
bool HexKernelAvailable(HexKernel kernel);
// Runs one given kernel; for tests and benchmarks. The kernel must be available.
bool DecodeHexPairsWith(HexKernel kernel, const char* text, std::size_t pairs, std::uint8_t* out);
const char* HexKernelName(HexKernel kernel);

// The decoding function of a kernel (the portable one when the CPU cannot run it).
using HexDecodeFn = bool (*)(const char* text, std::size_t pairs, std::uint8_t* out);
HexDecodeFn HexDecoder(HexKernel kernel);

}  // namespace ostrel
