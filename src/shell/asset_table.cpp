/*
 * Looks up embedded files by key and unpacks them from Brotli on request. The constructor sorts
 * its copy of the entries once, and find depends on that order for its binary search; contains and
 * lookup both go through find. Nothing unpacked is kept, so each lookup decompresses the entry
 * afresh.
 */
#include "shell/asset_table.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace tavilund {

AssetTable::AssetTable(std::span<const AssetEntry> entries, ScriptHashes hashes)
    : sorted_(entries.begin(), entries.end()), hashes_(std::move(hashes)) {
  std::sort(sorted_.begin(), sorted_.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the one sought, so a search for "/b" among "/a"
  // and "/c" lands on "/c" and must be compared.
  if (it == sorted_.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<Bytes> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(ByteView(entry->data, entry->size));
}

std::vector<std::string> AssetTable::script_hashes_for(std::string_view key) const {
  // Starts from a copy of the hashes common to all pages; a page without inline scripts of its own
  // gets just these.
  std::vector<std::string> out = hashes_.global;
  if (auto it = hashes_.page_inline.find(key); it != hashes_.page_inline.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::optional<Bytes> brotli_decompress(ByteView stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  Bytes out;
  // Only a starting size, since the unpacked length is not known here; the vector grows as needed.
  out.reserve(stored.size());
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = stored.size();
  std::array<std::uint8_t, std::size_t{64} * 1024> chunk{};
  // Set to this value so that the loop body runs at least once.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // Each pass reuses the chunk from its start, and next_out marks where the output ended. An
    // asset of 150000 bytes arrives as 65536, 65536 and 18928.
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  }
  // Truncated input ends the loop asking for more input, and corrupt input ends it with an error;
  // both fail here, as do bytes left over after a complete stream.
  const bool complete = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  // Released before either return below, so failure and success both free the decoder.
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return out;
}

}  // namespace tavilund
