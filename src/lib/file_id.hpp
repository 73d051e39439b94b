// File identifiers: exactly 12 lower-case hexadecimal digits ([0-9a-f]{12}).
// Every identifier is checked with is_valid_file_id before it becomes part of a
// bucket key (".tavilund/files/<id>", ".tavilund/locks/<id>.lock", ...) or of a
// local path; one that fails names nothing.
//
// Thread-safety: a pure function.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavilund {

inline constexpr std::size_t kFileIdLength = 12;

// True exactly when `id` is 12 characters, each one of "0123456789abcdef".
bool is_valid_file_id(std::string_view id) noexcept;

// The identifier a listed key names as prefix + ID + suffix
// (".tavilund/locks/" ID ".lock", ...), or none when the key has another form
// or what lies between is not a valid identifier.
std::optional<std::string> file_id_between(std::string_view key, std::string_view prefix,
                                           std::string_view suffix);

}  // namespace tavilund
