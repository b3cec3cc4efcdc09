// Hex digits to numbers, and the choice of the kernel that decodes the record scan's hex pairs.
//
// The scan (record_scanner.cpp) decodes with the fastest kernel the CPU offers (AVX-512, AVX2, SSE2, or
// plain C++; see hex_simd.h), chosen once at run time; every kernel gives the same bytes and the
// same answer. Its pair decoders read exactly the characters given, never beyond; its fixed
// blocks for short records read on into the chunk's padding (record_scanner.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

// The value of a hex field of at most `digits` characters: read from the first character, it
// ends at the first character that is no hex digit, so "1G" is 1 and "G1" is 0.
std::uint32_t HexFieldValue(const char* text, std::size_t digits);

// Each pair read as a two-digit hex field (HexFieldValue(text + 2 * i, 2)).
void DecodeHexPairsLenient(const char* text, std::size_t pairs, std::uint8_t* out);

enum class HexKernel { Portable, Sse2, Avx2, Avx512 };  // Avx512: AVX-512 BW, VL and VBMI

// The best kernel this CPU can run.
HexKernel ActiveHexKernel();
// The kernels this CPU can run (Portable always).
bool HexKernelAvailable(HexKernel kernel);

}  // namespace ostrel
