#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "VidlaneRimlo/frames/RimloPackError.h"
#include "foundation/Bytes.h"
#include "foundation/crypto/ChaChaPoly.h"
#include "foundation/crypto/Sha256.h"

namespace rimlo {

// Reader of the frame image pack "Complete.rimlos": a format byte 0x01, a signed 32-bit
// little-endian length L, a sealed index of L bytes (a property list of `Metadata`), then the
// sealed entries back to back in index order. Each entry is one image file, found by the SHA-256
// of its file name. Shared by reference among the frames that use it; immutable once made, and
// every member may be called from any thread (entries are read with positioned reads).
class RimloPack {
 public:
  using Digest = crypto::Sha256Digest;

  // Where one sealed entry lies in the pack file.
  struct Lookup {
    std::uint64_t offset = 0;
    std::int64_t size = 0;
    bool operator==(const Lookup&) const = default;
  };

  struct DigestHash {
    std::size_t operator()(const Digest& digest) const noexcept;
  };
  using LookupMap = std::unordered_map<Digest, Lookup, DigestHash>;

  struct Entry {
    Bytes hash;  // SHA-256 of the file name's UTF-8 bytes
    std::int64_t size = 0;
    bool operator==(const Entry&) const = default;
  };

  // The deciphered index.
  struct Metadata {
    std::chrono::system_clock::time_point generatedAt;
    Bytes contentKey;
    std::vector<Entry> entries;

    enum class Format { xml, binary };
    // Throws PropertyListDecodingError unless `plist` is a dictionary with exactly the typed
    // keys "generatedAt" (date), "contentKey" (data) and "entries" (array of "hash"/"size").
    static Metadata decode(ByteView plist);
    Bytes encode(Format format) const;
  };

  // The largest index the reader accepts; the shipped index is a few tens of kilobytes.
  static constexpr std::int64_t kMaximumIndexSize = 16 * 1024 * 1024;
  // The smallest sealed box: nonce and tag around nothing.
  static constexpr std::int64_t kMinimumBoxSize = static_cast<std::int64_t>(crypto::ChaChaPoly::kOverhead);

  // Opens the pack at `url` and deciphers its index. Throws std::system_error when the file cannot
  // be opened or read, RimloPackError(decodeError) when it is not a pack or an entry lies outside
  // it, crypto::CryptoError when the index box fails, PropertyListDecodingError for a bad index.
  explicit RimloPack(const std::filesystem::path& url);
  static std::shared_ptr<const RimloPack> open(const std::filesystem::path& url);

  RimloPack(const RimloPack&) = delete;
  RimloPack& operator=(const RimloPack&) = delete;

  // The deciphered bytes of the image file `fileName`. Throws RimloPackError(hashNotFound) for
  // a name the pack lacks, RimloPackError(dataNotFound) when nothing can be read at the entry,
  // std::system_error for a read error, crypto::CryptoError when the entry box fails. Never
  // changes the reader.
  Bytes data(std::string_view fileName) const;

  // SHA-256 of the UTF-8 bytes of `fileName`: the key of `lookup()`.
  static Digest hash(std::string_view fileName);
  // SHA-256 of the pack secret followed by `input`: the key of the index and of every entry.
  static crypto::SymmetricKey symmetricKey(ByteView input);
  // The key of the index (derived from the index pass text), and the key of one entry.
  static crypto::SymmetricKey indexKey();
  static crypto::SymmetricKey entryKey(ByteView contentKey, const Digest& nameDigest);

  const LookupMap& lookup() const { return lookup_; }
  bool contains(std::string_view fileName) const { return lookup_.contains(hash(fileName)); }
  const Bytes& contentKey() const { return contentKey_; }
  std::chrono::system_clock::time_point generatedAt() const { return generatedAt_; }

  // Readers are equal when they share one file handle and have equal lookup maps: two readers
  // opened separately on one file are different.
  bool operator==(const RimloPack& other) const;
  std::size_t hashValue() const;

 private:
  class FileHandle;

  std::shared_ptr<FileHandle> fileHandle_;
  Bytes contentKey_;
  LookupMap lookup_;
  std::chrono::system_clock::time_point generatedAt_;
};

}  // namespace rimlo
