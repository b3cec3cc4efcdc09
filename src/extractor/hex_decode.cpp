#include "extractor/hex_decode.h"

#include "extractor/hex_simd.h"

namespace ostrel {

namespace {

using hex::ValueOf;

bool DecodePortable(const char* text, std::size_t pairs, std::uint8_t* out) {
  int bad = 0;
  hex::PortablePairs(text, pairs, out, bad);
  return bad >= 0;
}

#ifdef OSTREL_HEX_X86

__attribute__((target("sse2"))) bool DecodeSse2(const char* text, std::size_t pairs, std::uint8_t* out) {
  return pairs < 8 ? DecodePortable(text, pairs, out) : hex::Sse2Pairs(text, pairs, out);
}

__attribute__((target("avx2"))) bool DecodeAvx2(const char* text, std::size_t pairs, std::uint8_t* out) {
  return pairs < 16 ? DecodeSse2(text, pairs, out) : hex::Avx2Pairs(text, pairs, out);
}

bool CpuHas(HexKernel kernel) {
  __builtin_cpu_init();
  switch (kernel) {
    case HexKernel::Avx2: return __builtin_cpu_supports("avx2");
    case HexKernel::Sse2: return __builtin_cpu_supports("sse2");
    case HexKernel::Portable: return true;
  }
  return false;
}

#else

bool CpuHas(HexKernel kernel) { return kernel == HexKernel::Portable; }

#endif

using DecodeFn = HexDecodeFn;

DecodeFn KernelFn(HexKernel kernel) {
  switch (kernel) {
#ifdef OSTREL_HEX_X86
    case HexKernel::Avx2: return DecodeAvx2;
    case HexKernel::Sse2: return DecodeSse2;
#endif
    default: return DecodePortable;
  }
}

HexKernel BestKernel() {
  if (CpuHas(HexKernel::Avx2)) return HexKernel::Avx2;
  if (CpuHas(HexKernel::Sse2)) return HexKernel::Sse2;
  return HexKernel::Portable;
}

const HexKernel kActive = BestKernel();
const DecodeFn kActiveFn = KernelFn(kActive);

}  // namespace

bool DecodeHexPairs(const char* text, std::size_t pairs, std::uint8_t* out) { return kActiveFn(text, pairs, out); }

std::uint32_t HexFieldValue(const char* text, std::size_t digits) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int v = ValueOf(text[i]);
    if (v < 0) break;
    value = (value << 4) | static_cast<std::uint32_t>(v);
  }
  return value;
}

void DecodeHexPairsLenient(const char* text, std::size_t pairs, std::uint8_t* out) {
  for (std::size_t i = 0; i < pairs; ++i) out[i] = static_cast<std::uint8_t>(HexFieldValue(text + 2 * i, 2));
}

HexKernel ActiveHexKernel() { return kActive; }

bool HexKernelAvailable(HexKernel kernel) { return CpuHas(kernel); }

bool DecodeHexPairsWith(HexKernel kernel, const char* text, std::size_t pairs, std::uint8_t* out) {
  return KernelFn(kernel)(text, pairs, out);
}

HexDecodeFn HexDecoder(HexKernel kernel) { return KernelFn(CpuHas(kernel) ? kernel : HexKernel::Portable); }

const char* HexKernelName(HexKernel kernel) {
  switch (kernel) {
    case HexKernel::Avx2: return "AVX2";
    case HexKernel::Sse2: return "SSE2";
    case HexKernel::Portable: return "portable";
  }
  return "?";
}

}  // namespace ostrel
