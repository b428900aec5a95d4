#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "VidlaneRimlo/frames/RimloPack.h"

namespace rimlo::tools {

// One image file to seal into a pack.
struct PackFile {
  std::string name;
  Bytes contents;
};

// Writes frame packs in the layout RimloPack reads, with the same build keys. The pieces are
// public so tests can build damaged packs from correct parts.
class RimloPackWriter {
 public:
  struct Options {
    Bytes contentKey;  // empty: 32 random bytes
    std::chrono::system_clock::time_point generatedAt = std::chrono::system_clock::now();
    RimloPack::Metadata::Format format = RimloPack::Metadata::Format::binary;
  };

  // The whole pack file for `files`, entries in the given order.
  static Bytes makePack(const std::vector<PackFile>& files, Options options);

  // One entry's sealed box.
  static Bytes sealEntry(const std::string& name, ByteView contents, ByteView contentKey);
  // The sealed index of `metadata`.
  static Bytes sealIndex(const RimloPack::Metadata& metadata, RimloPack::Metadata::Format format);
  // Format byte, little-endian length of `sealedIndex`, the index, then the entries.
  static Bytes assemble(ByteView sealedIndex, const std::vector<Bytes>& sealedEntries);

  // Writes `bytes` to `path` through a temporary file and a rename, so a reader never sees half a
  // pack. Throws std::system_error on failure.
  static void writeFile(const std::filesystem::path& path, ByteView bytes);
};

}  // namespace rimlo::tools
