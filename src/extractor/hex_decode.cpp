/*
 * Decides once, during static initialisation, which hex kernel the processor can run, and decodes
 * hex fields digit by digit where bad characters must be tolerated.
 */
#include "extractor/hex_decode.h"

#include "extractor/hex_simd.h"

namespace ostrel {

namespace {

#ifdef OSTREL_HEX_X86
bool CpuHas(HexKernel kernel) {
  __builtin_cpu_init();
  switch (kernel) {
    case HexKernel::Avx512:
      // The AVX-512 kernel uses instructions from all three extensions, so a processor lacking one
      // would fault on it.
      return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512vbmi");
    case HexKernel::Avx2: return __builtin_cpu_supports("avx2");
    case HexKernel::Sse2: return __builtin_cpu_supports("sse2");
    case HexKernel::Portable: return true;
  }
  return false;
}
#else
bool CpuHas(HexKernel kernel) { return kernel == HexKernel::Portable; }
#endif

HexKernel BestKernel() {
  if (CpuHas(HexKernel::Avx512)) return HexKernel::Avx512;
  if (CpuHas(HexKernel::Avx2)) return HexKernel::Avx2;
  if (CpuHas(HexKernel::Sse2)) return HexKernel::Sse2;
  return HexKernel::Portable;
}

// Zero until initialised, which reads as Portable, so an earlier call from another file's static
// initialiser still gets a kernel that runs.
const HexKernel kActive = BestKernel();

}  // namespace

std::uint32_t HexFieldValue(const char* text, std::size_t digits) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int v = hex::ValueOf(text[i]);
    if (v < 0) break;
    // Past eight digits the leading ones are shifted out.
    value = (value << 4) | static_cast<std::uint32_t>(v);
  }
  return value;
}

void DecodeHexPairsLenient(const char* text, std::size_t pairs, std::uint8_t* out) {
  for (std::size_t i = 0; i < pairs; ++i) out[i] = static_cast<std::uint8_t>(HexFieldValue(text + 2 * i, 2));
}

HexKernel ActiveHexKernel() { return kActive; }

bool HexKernelAvailable(HexKernel kernel) { return CpuHas(kernel); }

}  // namespace ostrel
