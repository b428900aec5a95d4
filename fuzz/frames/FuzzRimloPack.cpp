// Fuzzes the frame pack reader. The first byte picks what the rest is:
//   '1': an index plaintext, sealed here with the index key so the property-list decoding and
//        the entry checks are reached; after a line "--tail--" come the bytes of the entry area.
//   anything else: a whole pack file as it lies on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "VidlaneRimlo/frames/RimloPack.h"

namespace {

rimlo::Bytes packFor(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || data[0] != '1') return rimlo::Bytes(data, data + size);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr std::string_view kTail = "\n--tail--\n";
  std::size_t split = rest.find(kTail);
  std::string_view plaintext = rest.substr(0, split);
  std::string_view tail = split == std::string_view::npos ? std::string_view() : rest.substr(split + kTail.size());
  rimlo::Bytes index = rimlo::crypto::ChaChaPoly::seal(
      rimlo::ByteView(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()),
      rimlo::RimloPack::indexKey(), rimlo::crypto::ChaChaNonce{});
  rimlo::Bytes pack = {0x01};
  for (int shift = 0; shift < 32; shift += 8) pack.push_back(static_cast<std::uint8_t>(index.size() >> shift));
  pack.insert(pack.end(), index.begin(), index.end());
  pack.insert(pack.end(), tail.begin(), tail.end());
  return pack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("rimlo-pack", 0);
  if (fd < 0) return 0;
  const rimlo::Bytes pack = packFor(data, size);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pack.data(), pack.size(), 0) != static_cast<ssize_t>(pack.size())) return 0;
  try {
    rimlo::RimloPack reader("/proc/self/fd/" + std::to_string(fd));
    for (const char* name : {"a.png", "iphone_15_pro-special.png", ""}) {
      try {
        (void)reader.data(name);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
