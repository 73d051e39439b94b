// Minisign signatures: the public key of the release signer and the check of a
// signature file over a complete message (an update package).
//
// A public key is the two-line key file ("untrusted comment: ..." and the
// Base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key); the application
// configuration carries that whole file as one Base64 text. A signature file
// has four lines: an untrusted comment, the Base64 of the algorithm ("ED":
// Ed25519 over the BLAKE2b-512 hash of the message; "Ed": the legacy form over
// the message itself) + the key id + the 64-byte signature, "trusted comment: "
// + a text, and the Base64 of the global signature over the signature bytes
// followed by the trusted comment's text. A signature is accepted only when
// the key ids match, the signature verifies over the message and the global
// signature verifies, so neither the package nor the trusted comment can be
// changed. The untrusted comment is never looked at.
//
// Thread-safety: pure functions over their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/result.hpp"

namespace tavilund {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class MinisignFailure {
  MalformedKey,          // the key text is not a minisign public key
  MalformedSignature,    // the signature text is not a minisign signature file
  UnsupportedAlgorithm,  // neither "ED" nor "Ed"
  KeyIdMismatch,         // signed with another key
  BadSignature,          // the message is not the one that was signed
  BadTrustedComment,     // the trusted comment was changed or its signature is wrong
};

// "update signature: ..." texts, one per failure.
std::string display(MinisignFailure failure);

// The key of a two-line minisign public-key file. Returns it, or MalformedKey.
Result<MinisignPublicKey, MinisignFailure> parse_minisign_key_file(std::string_view file_text);

// The key from its configuration form: the Base64 (standard alphabet, padded)
// of the key file. Returns it, or MalformedKey.
Result<MinisignPublicKey, MinisignFailure> parse_minisign_key_config(std::string_view base64_text);

// Checks the signature file `signature_text` over the complete `message`
// against `key`. Returns the trusted comment's text on success, or the first
// failure in this order: MalformedSignature, UnsupportedAlgorithm,
// KeyIdMismatch, BadSignature, BadTrustedComment.
Result<std::string, MinisignFailure> verify_minisign(const MinisignPublicKey& key,
                                                     std::string_view signature_text,
                                                     ByteView message);

// Standard Base64 (with padding) of `text`, or nothing; for the Base64 forms
// that carry a whole key or signature file.
std::optional<std::string> decode_standard_base64(std::string_view text);

}  // namespace tavilund
