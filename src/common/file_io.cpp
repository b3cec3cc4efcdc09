#include "common/file_io.h"

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <utility>

#include "common/ascii.h"

namespace common {

bool IsReservedDeviceName(std::string_view file_name) {
  // Windows drops trailing dots and spaces, and looks at the part before the first dot, itself
  // without trailing spaces: "nul", "NUL.txt", "Nul .tar.gz", "con..." all name a device.
  while (!file_name.empty() && (file_name.back() == '.' || file_name.back() == ' ')) file_name.remove_suffix(1);
  std::string_view base = file_name.substr(0, file_name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view word : {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"}) {
    if (EqualIgnoringAsciiCase(base, word)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view head = base.substr(0, 3);
  if (!EqualIgnoringAsciiCase(head, "COM") && !EqualIgnoringAsciiCase(head, "LPT")) return false;
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // The superscript digits one to three (UTF-8 C2 B9, C2 B2, C2 B3) count as well.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

namespace temp_name {

namespace {

constexpr std::size_t kHexDigits = 16;
constexpr std::size_t kLength = kPrefix.size() + kHexDigits + 1 + kHexDigits + kSuffix.size();

void AppendHex(std::string& out, std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

bool IsHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// splitmix64's finaliser: spreads every input bit over the whole result.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// 64 bits from the system's source of randomness, or 0 where it has none.
std::uint64_t Random() {
  try {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::uint64_t TargetHash(const fs::path& target) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : PathText(target.filename())) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3u;
  }
  return hash;
}

std::uint64_t Unique() {
  // Fresh randomness each time (a forked process shares its parent's counter), and a counter
  // and the clock for a system without it; a clash that is left is caught by the exclusive create.
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return Mix(Random() ^ Mix(now) ^ (counter.fetch_add(1, std::memory_order_relaxed) * 0xD1B54A32D192ED03u));
}

std::string Make(std::uint64_t target_hash, std::uint64_t unique) {
  std::string name;
  name.reserve(kLength);
  name += kPrefix;
  AppendHex(name, target_hash);
  name += '-';
  AppendHex(name, unique);
  name += kSuffix;
  return name;
}

bool IsFor(std::string_view name, std::uint64_t target_hash) {
  if (name.size() != kLength || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view hash = name.substr(kPrefix.size(), kHexDigits);
  const std::string_view unique = name.substr(kPrefix.size() + kHexDigits + 1, kHexDigits);
  if (name[kPrefix.size() + kHexDigits] != '-' || !IsHex(hash) || !IsHex(unique)) return false;
  std::string wanted;
  AppendHex(wanted, target_hash);
  return hash == wanted;
}

}  // namespace temp_name

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const fs::path& path, std::string& error) {
  InputFile in;
  if (!in.Open(path, error)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = in.Read(chunk, sizeof chunk);
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (bytes.size() != in.Size()) {
    error = "cannot read \"" + PathText(path) + "\": the file could not be read whole";
    return std::nullopt;
  }
  return bytes;
}

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

AtomicFile::AtomicFile(AtomicFile&& other) noexcept { *this = std::move(other); }

bool AtomicFile::Commit(std::string& error) { return Finish(error) && Publish(error); }

bool AtomicFile::Append(const void* data, std::size_t n, std::string& error) {
  return WriteAt(Length(), data, n, error);
}

void AtomicFile::GrowTo(std::uint64_t end) {
  std::uint64_t length = length_.load(std::memory_order_relaxed);
  while (length < end && !length_.compare_exchange_weak(length, end, std::memory_order_relaxed)) {
  }
}

bool WriteFileAtomically(const fs::path& target, std::span<const std::span<const std::uint8_t>> pieces,
                         std::string& error) {
  AtomicFile out;
  if (!out.Open(target, error)) return false;
  for (const auto& piece : pieces) {
    if (!out.Append(piece.data(), piece.size(), error)) return false;
  }
  return out.Commit(error);
}

}  // namespace common
