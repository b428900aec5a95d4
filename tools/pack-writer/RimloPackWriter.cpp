#include "tools/pack-writer/RimloPackWriter.h"

#include <openssl/rand.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace rimlo::tools {

Bytes RimloPackWriter::sealEntry(const std::string& name, ByteView contents, ByteView contentKey) {
  return crypto::ChaChaPoly::seal(contents, RimloPack::entryKey(contentKey, RimloPack::hash(name)));
}

Bytes RimloPackWriter::sealIndex(const RimloPack::Metadata& metadata, RimloPack::Metadata::Format format) {
  return crypto::ChaChaPoly::seal(metadata.encode(format), RimloPack::indexKey());
}

Bytes RimloPackWriter::assemble(ByteView sealedIndex, const std::vector<Bytes>& sealedEntries) {
  Bytes pack;
  pack.push_back(0x01);
  const auto length = static_cast<std::uint32_t>(sealedIndex.size());
  for (int shift = 0; shift < 32; shift += 8) pack.push_back(static_cast<std::uint8_t>(length >> shift));
  pack.insert(pack.end(), sealedIndex.begin(), sealedIndex.end());
  for (const Bytes& entry : sealedEntries) pack.insert(pack.end(), entry.begin(), entry.end());
  return pack;
}

Bytes RimloPackWriter::makePack(const std::vector<PackFile>& files, Options options) {
  if (options.contentKey.empty()) {
    options.contentKey.resize(32);
    if (RAND_bytes(options.contentKey.data(), static_cast<int>(options.contentKey.size())) != 1) {
      throw std::runtime_error("no random bytes for the content key");
    }
  }
  RimloPack::Metadata metadata;
  metadata.generatedAt = options.generatedAt;
  metadata.contentKey = options.contentKey;
  std::vector<Bytes> sealed;
  sealed.reserve(files.size());
  for (const PackFile& file : files) {
    sealed.push_back(sealEntry(file.name, file.contents, options.contentKey));
    const auto digest = RimloPack::hash(file.name);
    metadata.entries.push_back({Bytes(digest.begin(), digest.end()), static_cast<std::int64_t>(sealed.back().size())});
  }
  return assemble(sealIndex(metadata, options.format), sealed);
}

void RimloPackWriter::writeFile(const std::filesystem::path& path, ByteView bytes) {
  std::filesystem::path temporary = path;
  temporary += ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), temporary.string());
  }
  std::filesystem::rename(temporary, path);
}

}  // namespace rimlo::tools
