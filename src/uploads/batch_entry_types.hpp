// The records of one file of a batch upload: what the engine hands a per-file
// task (BatchItem, the ChecksumIndex of the workspace's content) and what the
// task hands back (BatchEntryResult with its StagedEntry).
//
// Thread-safety: plain values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lib/time.hpp"
#include "manifest/manifest_records.hpp"
#include "uploads/upload_events.hpp"

namespace tavilund {

// One file of the work list: its source and the name it is stored under
// (already checked by the engine).
struct BatchItem {
  std::filesystem::path path;
  std::string name;
};

// An entry that holds a given content: views of the manifest's own texts.
struct ChecksumOwner {
  std::string_view file_id;
  std::string_view name;
};

// checksum_sha256 -> one entry holding that content (any folder). When
// several entries share a checksum, the first the map's order gives. Keys
// and owners are views of the manifest it was built from, which must outlive
// it and keep those entries.
using ChecksumIndex = std::unordered_map<std::string_view, ChecksumOwner>;

// Checksums to look up, as views.
using ChecksumSet = std::unordered_set<std::string_view>;

// The index of `manifest`'s content in one pass over its entries, whatever
// its size. With `wanted`, only those checksums are indexed (an empty set: an
// empty index, without a pass); without, every checksum.
ChecksumIndex build_checksum_index(const Manifest& manifest, const ChecksumSet* wanted = nullptr);

// A stored blob waiting for the commit.
struct StagedEntry {
  std::string file_id;
  FileEntry entry;            // version 1, uploaded_at taken after the blob step
  BatchEntryOutcome outcome;  // the "uploaded" or "blob_reused" that was sent
  std::string blob_etag;      // the blob's entity tag as the task stored or judged it
  bool wrote_blob = false;    // the task wrote the blob (not one found there)
  Duration sent_at;           // the session's steady reading before the blob step
};

struct BatchEntryResult {
  enum class Case {
    Staged,     // the blob is on the bucket; `staged` is set
    Reported,   // the file ended with its own outcome (duplicate, rejected, failed)
    Cancelled,  // the batch was cancelled before the task began: nothing sent
  };
  Case kind = Case::Reported;
  std::optional<StagedEntry> staged;
};

}  // namespace tavilund
