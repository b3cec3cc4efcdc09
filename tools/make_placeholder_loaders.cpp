// Writes the two placeholder loader images, LOADER.bin (60368 bytes) and LOADER2.bin (131056
// bytes), into the folder given as the only argument.
//
// They are not working loaders. Their first word is the big-endian ARM instruction EA FF FF FE
// (branch to itself), so an uploaded placeholder halts harmlessly. Their range areas hold the
// bytes the real images hold there. Every other byte follows a position-dependent pattern in which
// neighbouring bytes always differ, so a head or tail copied one byte off shows in any comparison.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::uint8_t Pattern(std::size_t i, std::uint8_t salt) {
  return static_cast<std::uint8_t>(i * 167 + (i >> 8) * 29 + salt);
}

std::vector<std::uint8_t> Image(std::size_t size, std::uint8_t salt) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = Pattern(i, salt);
  b[0] = 0xEA, b[1] = 0xFF, b[2] = 0xFF, b[3] = 0xFE;
  // The list of 21 ranges at 0xF8 that both loaders read: all entries empty to start with.
  for (std::size_t i = 0xF8; i < 0x1A0; ++i) b[i] = 0xFF;
  return b;
}

void Put(std::vector<std::uint8_t>& b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t v : bytes) b[at++] = v;
}

bool Save(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_placeholder_loaders FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];

  std::vector<std::uint8_t> kelmo = Image(60368, 0x3C);
  Put(kelmo, 0xF8, {0x10, 0x00, 0x00, 0x00, 0x11, 0xFF, 0xFF, 0xFF});  // 10000000-11FFFFFF

  std::vector<std::uint8_t> tarvy = Image(131056, 0xA5);
  Put(tarvy, 0x120, {0x10, 0x00, 0xF0, 0x00, 0x10, 0x00, 0xFF, 0xFF});  // slot 4, CG5
  Put(tarvy, 0x138, {0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0xEF, 0xFF});  // slot 7, CG8

  if (!Save(folder + "/LOADER.bin", kelmo) || !Save(folder + "/LOADER2.bin", tarvy)) {
    std::perror("make_placeholder_loaders");
    return 1;
  }
  return 0;
}
