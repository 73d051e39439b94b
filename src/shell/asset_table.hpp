// AssetTable: the built web UI compiled into the program. Every file of the
// build folder is one entry, keyed by its path below that folder with a leading
// "/" ("/index.html", "/assets/index-1a2b3c4d.js") and stored Brotli-compressed.
// Lookups decompress into a new buffer every time; nothing is cached.
//
// The table also carries the script hashes that complete the security policy of
// a served page: one "'sha256-…'" source per script file, in file-name order,
// and for each HTML page the hashes of its own non-empty inline scripts.
//
// Thread-safety: a table is immutable after construction; lookups may run on
// any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.hpp"

namespace tavilund {

struct AssetEntry {
  std::string_view key;
  const std::uint8_t* data = nullptr;  // Brotli stream, referenced where it is stored
  std::size_t size = 0;
};

struct ScriptHashes {
  std::vector<std::string> global;                                           // every script file
  std::map<std::string, std::vector<std::string>, std::less<>> page_inline;  // by page key
};

class AssetTable {
 public:
  // `entries` must outlive the table (generated constants do); their order
  // does not matter.
  AssetTable(std::span<const AssetEntry> entries, ScriptHashes hashes);

  // The decompressed content of `key`, or nothing when the key is absent or
  // its content does not decompress.
  std::optional<Bytes> lookup(std::string_view key) const;
  bool contains(std::string_view key) const;
  // Every entry with its stored (compressed) content, ordered by key.
  std::span<const AssetEntry> entries() const { return sorted_; }
  // The hashes for the page `key`: the global ones followed by the page's own.
  std::vector<std::string> script_hashes_for(std::string_view key) const;

 private:
  const AssetEntry* find(std::string_view key) const;
  std::vector<AssetEntry> sorted_;
  ScriptHashes hashes_;
};

// Decompresses one Brotli stream; nothing when it is not a complete, valid one.
std::optional<Bytes> brotli_decompress(ByteView stored);

}  // namespace tavilund
