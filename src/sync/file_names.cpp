/*
 * Mints short file identifiers from a key and content, and decides which names a file may carry.
 * An identifier is the start of a SHA-256 digest, and a counter yields further candidates for the
 * same input. Names pass a general gate and one for reserved names; check_local_name runs both in
 * that order. Refusals share one error prefix, and an accepted name comes back exactly as given,
 * untrimmed.
 */
#include "sync/file_names.hpp"

#include <array>
#include <cstddef>

namespace tavilund {

namespace {

constexpr std::size_t kFileIdBytes = 6;

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Decodes the UTF-8 sequence at `pos` (advancing it). Returns false for a byte
// that does not start a well-formed, shortest-form sequence; such a byte is
// never white space.
bool next_code_point(std::string_view s, std::size_t& pos, char32_t& out) {
  // Callers must keep pos below s.size(), as this read is unchecked. pos moves only on success.
  const std::uint8_t lead = byte_at(s, pos);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    out = lead;
    ++pos;
    return true;
  } else if ((lead & 0xe0) == 0xc0) {
    len = 2, cp = lead & 0x1fu, min = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    len = 3, cp = lead & 0x0fu, min = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    len = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - pos < len) return false;
  for (std::size_t i = 1; i < len; ++i) {
    const std::uint8_t b = byte_at(s, pos + i);
    if ((b & 0xc0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3fu);
  }
  // min is the smallest code point that needs len bytes. C0 A0 decodes to 0x20, below 0x80, so an
  // overlong space is refused instead of passing as white space.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
  out = cp;
  pos += len;
  return true;
}

// True when trimming white space from both ends would leave nothing.
bool only_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = 0;
    if (!next_code_point(s, pos, cp) || !is_white_space(cp)) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

AppResult<std::string> refuse(std::string_view what) {
  return err(AppError::message("Invalid file name: " + std::string(what)));
}

}  // namespace

FileIdMinter::FileIdMinter(const MasterKey& key, ByteView content) {
  prefix_.update(key.bytes());
  prefix_.update(content);
}

std::string FileIdMinter::candidate(std::uint8_t counter) const {
  // Working on a copy keeps the prefix state reusable, so the content is hashed once however many
  // candidates are drawn. Counter 0 appends nothing; 1 to 255 append one byte.
  Sha256 h = prefix_;
  if (counter != 0) {
    const std::array<std::uint8_t, 1> extra{counter};
    h.update(extra);
  }
  const Sha256Digest digest = h.finish();
  return to_hex(ByteView(digest).first(kFileIdBytes));
}

std::string mint_file_id(const MasterKey& key, ByteView content, std::uint8_t counter) {
  return FileIdMinter(key, content).candidate(counter);
}

AppResult<std::string> validate_file_name(std::string_view name) {
  // The empty string counts as only white space too.
  if (only_white_space(name)) return refuse("empty");
  // The explicit length 3 keeps the null byte in the set; without it the view would end before it.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return refuse("contains path separator or null byte");
  }
  // Any name beginning with two dots is refused, so "..notes" fails while ".notes" passes.
  if (name == "." || name.starts_with("..")) return refuse("directory traversal");
  return std::string(name);
}

bool is_reserved_name(std::string_view name) {
  constexpr std::array<std::string_view, 4> kOwnFiles = {"config.json", ".window-state.json",
                                                         ".checksums", ".readonly"};
  for (std::string_view own : kOwnFiles) {
    if (equals_ignoring_ascii_case(name, own)) return true;
  }
  constexpr std::string_view kTmp = ".tmp";
  // The size test comes first: it guards front() and the subtraction against short names. ".a.TMP"
  // is reserved; "a.tmp" and a bare ".tmp" are not.
  return name.size() > kTmp.size() && name.front() == '.' &&
         equals_ignoring_ascii_case(name.substr(name.size() - kTmp.size()), kTmp);
}

AppResult<std::string> check_reserved_name(std::string_view name) {
  if (is_reserved_name(name)) return refuse("reserved name");
  return std::string(name);
}

AppResult<std::string> check_local_name(std::string_view name) {
  TAVI_TRY_VOID(validate_file_name(name));
  return check_reserved_name(name);
}

}  // namespace tavilund
