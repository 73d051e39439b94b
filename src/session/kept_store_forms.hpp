// The store forms kept between runs: what the last probes measured of each
// storage service this member connected to (s3/store_forms.hpp), so that the
// next connect's probe starts from a right guess, and a condition it cannot
// measure then falls back to the careful side of the last measurement.
//
// One file beside the settings, "<profile>/.tavilund/.store-forms.json"
// (a name the workspace folder keeps for itself), one entry per store, a store
// being its endpoint and bucket exactly as connected to:
//
//   {"stores": [{"endpoint": "https://s3.example", "bucket": "team",
//                "forms": {"create_only": "kept", "if_match": "kept",
//                          "delete_if_match": "ignored",
//                          "if_match_tag": "bare", "signed_payloads": false}}]}
//
// It holds nothing secret (no key, no account). Reading is tolerant: a
// missing, unreadable or corrupt file, or no entry for the store, gives
// nothing kept (every form unknown), which only costs the next probe its
// first guess. Writing replaces the whole file atomically (0600, folder 0700).
//
// What a kept form may and may not do is s3/store_forms.hpp's: it never stands
// in for a measurement that a write's safety depends on.
//
// Thread-safety: any thread. keep_store_forms is a load-modify-save: hold
// settings_mutex() around it.
#pragma once

#include <string_view>

#include "lib/result.hpp"
#include "s3/store_forms.hpp"
#include "session/settings_file.hpp"

namespace tavilund {

inline constexpr std::string_view kStoreFormsFileName = ".store-forms.json";

// The forms kept for the store, or every form unknown.
StoreForms load_kept_store_forms(std::string_view endpoint, std::string_view bucket);

// Replaces the store's entry (the others stay as they were). Returns ok,
// NoHomeDir, or Io (the old file then stays).
Status<ConfigError> keep_store_forms(std::string_view endpoint, std::string_view bucket,
                                     const StoreForms& forms);

}  // namespace tavilund
