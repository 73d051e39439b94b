/*
 * Parses minisign key and signature files and verifies a message against them with libsodium.
 * Either kind of file is cut into lines, and its Base64 lines are decoded into blobs whose exact
 * size is checked before fields are read at fixed offsets. verify_minisign goes from the cheap
 * checks of form, algorithm and key id to the two signature checks, and hands out the trusted
 * comment only after both have passed.
 */
#include "crypto/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "crypto/detail/sodium_init.hpp"

namespace tavilund {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Both blobs start with 2 algorithm bytes and the 8-byte key id, so the key or signature begins at
// offset 10; the totals are 42 and 74 bytes.
constexpr std::size_t kKeyBlobSize = 2 + 8 + 32;
constexpr std::size_t kSignatureBlobSize = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureSize = 64;

// The file's lines without their line ends ("\n" or "\r\n"); a last line
// without a line end counts, an empty rest after the last line end does not.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; an empty
  // line in the middle is kept and counts towards the line totals the callers demand.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<Bytes> decode_base64_bytes(std::string_view text) {
  detail::ensure_sodium_ready();
  // Three bytes for each full group of four characters, and three more for a partial group: 56
  // characters get 45 bytes of room, and a 42-byte key blob is then cut to its true length.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Given an end pointer, libsodium stops at the first character it cannot decode and still
  // reports success. Without this test, Base64 followed by a space or other text would be
  // accepted.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a shorter text, which then compares unequal, so no length check is
  // needed.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string display(MinisignFailure failure) {
  switch (failure) {
    case MinisignFailure::MalformedKey:
      return "update signature: the configured public key is not a minisign key";
    case MinisignFailure::MalformedSignature:
      return "update signature: the signature is not a minisign signature";
    case MinisignFailure::UnsupportedAlgorithm:
      return "update signature: unsupported signature algorithm";
    case MinisignFailure::KeyIdMismatch:
      return "update signature: signed with a different key";
    case MinisignFailure::BadSignature:
      return "update signature: the package does not match its signature";
    case MinisignFailure::BadTrustedComment:
      return "update signature: the trusted comment does not verify";
  }
  // Reached only by a value outside the enumerators; with no default label, a compiler can warn
  // when a new failure has no text.
  return "update signature: unknown failure";
}

std::optional<std::string> decode_standard_base64(std::string_view text) {
  auto bytes = decode_base64_bytes(text);
  if (!bytes) return std::nullopt;
  return to_string(*bytes);
}

Result<MinisignPublicKey, MinisignFailure> parse_minisign_key_file(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix)) {
    return err(MinisignFailure::MalformedKey);
  }
  const auto blob = decode_base64_bytes(lines[1]);
  // The size is tested before the algorithm bytes are indexed, and it also keeps both copies below
  // inside the blob.
  if (!blob || blob->size() != kKeyBlobSize || (*blob)[0] != 'E' || (*blob)[1] != 'd') {
    return err(MinisignFailure::MalformedKey);
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), blob->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), blob->data() + 10, key.key.size());
  return key;
}

Result<MinisignPublicKey, MinisignFailure> parse_minisign_key_config(std::string_view base64_text) {
  // There are two layers of Base64: this one yields the key file's text, whose second line is
  // decoded again by the file parser.
  const auto file = decode_standard_base64(base64_text);
  if (!file) return err(MinisignFailure::MalformedKey);
  return parse_minisign_key_file(*file);
}

Result<std::string, MinisignFailure> verify_minisign(const MinisignPublicKey& key,
                                                     std::string_view signature_text,
                                                     ByteView message) {
  detail::ensure_sodium_ready();
  const auto lines = split_lines(signature_text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix)) {
    return err(MinisignFailure::MalformedSignature);
  }
  const auto blob = decode_base64_bytes(lines[1]);
  const auto global = decode_base64_bytes(lines[3]);
  // Both blobs are checked before the algorithm is looked at, so a damaged global signature is
  // reported as malformed even when the algorithm is unknown too.
  if (!blob || blob->size() != kSignatureBlobSize || !global ||
      global->size() != kGlobalSignatureSize) {
    return err(MinisignFailure::MalformedSignature);
  }
  const bool prehashed = (*blob)[0] == 'E' && (*blob)[1] == 'D';
  const bool legacy = (*blob)[0] == 'E' && (*blob)[1] == 'd';
  if (!prehashed && !legacy) return err(MinisignFailure::UnsupportedAlgorithm);
  // The key id is public, so a plain memcmp will do. Comparing it first tells a signature by
  // another key apart from a changed message.
  if (std::memcmp(blob->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
    return err(MinisignFailure::KeyIdMismatch);
  }
  const std::uint8_t* signature = blob->data() + 10;

  int verified = -1;
  if (prehashed) {
    // The digest must be the full 64 bytes: BLAKE2b mixes the output length into the hash, so a
    // shorter digest is a different value, not a prefix.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signature, message.data(), message.size(), key.key.data());
  }
  if (verified != 0) return err(MinisignFailure::BadSignature);

  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes and then the comment without its prefix or
  // line end: a 20-byte comment gives 84 bytes. This binds the comment to this signature, so one
  // taken from another signature file fails.
  Bytes signed_comment(signature, signature + 64);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return err(MinisignFailure::BadTrustedComment);
  }
  // Copied, because `trusted` only points into the caller's signature text.
  return std::string(trusted);
}

}  // namespace tavilund
