/*
 * Checks parsing of minisign public keys and verification of signature files against keys and
 * signatures made by a signing tool. Most tests sign the same package, then change one thing: a
 * message byte, the key id, a comment, a signature or the file's form. Each expects the specific
 * failure for that change, which also fixes the order of the checks: form and algorithm, then key
 * id, then package signature, then trusted comment.
 */
#include "crypto/minisign.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <sstream>

#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using testing::MinisignTool;
using testing::TempDir;

MinisignPublicKey key_of(const MinisignTool& tool) {
  return parse_minisign_key_file(tool.key_file()).value();
}

std::string base64(ByteView bytes) {
  // The macro's length counts the terminating NUL: 3 bytes need 5 characters here, 4 of them text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Bytes unbase64(std::string_view text) {
  // Base64 text is never shorter than what it decodes to, so its own size is room enough; the real
  // length is set afterwards.
  Bytes out(text.size());
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::istringstream in(file);
  std::string out;
  std::string current;
  for (std::size_t i = 0; std::getline(in, current); ++i) {
    // Every line is written back with a newline, even if the last had none. An index past the end
    // changes no line.
    out += (i == index ? line : current) + "\n";
  }
  return out;
}

std::string line_of(const std::string& file, std::size_t index) {
  std::istringstream in(file);
  std::string current;
  for (std::size_t i = 0; std::getline(in, current); ++i) {
    if (i == index) return current;
  }
  // Too few lines gives an empty string, not an error.
  return {};
}

class MinisignTest : public ::testing::Test {
 protected:
  // Must stay declared before signer_, whose initializer uses its path; members are built in
  // declaration order.
  TempDir dir_{"minisign"};
  MinisignTool signer_{dir_.path(), "signer"};
  const std::string package_ =
      "\x7f"
      "ELF pretend package \x00\x01\x02 with binary bytes";
};

TEST_F(MinisignTest, ConfigFormIsTheBase64OfTheKeyFileAndCarriesTheToolsKeyId) {
  const std::string file = signer_.key_file();
  const std::string config = base64(to_bytes(file));
  EXPECT_EQ(config.size(), 152u);
  auto key = parse_minisign_key_config(config);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->key, key_of(signer_).key);
  // The tool prints the key id in its comment as a little-endian number in
  // upper-case hexadecimal without leading zeros.
  std::string printed;
  // Walks from the last byte to the first: an id of 01 02 .. 08 becomes "0807060504030201", then
  // "807060504030201" once the leading zero goes.
  for (auto it = key->key_id.rbegin(); it != key->key_id.rend(); ++it) {
    printed += fmt::format("{:02X}", *it);
  }
  // For an all-zero id the search gives npos, and the minimum with size - 1 keeps a single "0".
  printed.erase(0, std::min(printed.find_first_not_of('0'), printed.size() - 1));
  EXPECT_NE(file.find("minisign public key " + printed + "\n"), std::string::npos) << file;
}

TEST_F(MinisignTest, AcceptsBothFormsOverTheCompleteBytesAndReturnsTheTrustedComment) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto sig = signer_.sign(package_, legacy, "timestamp:1 file:tavilund");
    // The first two base64 characters cover 12 bits, which is enough to tell the tags apart: 0x45
    // 0x64 begins "RW" and 0x45 0x44 begins "RU".
    EXPECT_EQ(line_of(sig, 1).substr(0, 2), legacy ? "RW" : "RU");  // "Ed" / "ED"
    auto verified = verify_minisign(key_of(signer_), sig, to_bytes(package_));
    ASSERT_TRUE(verified.ok()) << display(verified.error());
    EXPECT_EQ(*verified, "timestamp:1 file:tavilund");
  }
}

TEST_F(MinisignTest, RefusesATamperedByteATruncatedPackageAndAnExtraByte) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto sig = signer_.sign(package_, legacy);
    std::string flipped = package_;
    // Turns the 'e' of "pretend" (0x65) into 'd' (0x64), keeping the length, so only the content
    // differs.
    flipped[7] = static_cast<char>(flipped[7] ^ 0x01);
    for (const std::string& message :
         {flipped, package_.substr(0, package_.size() - 1), package_ + "x"}) {
      auto verified = verify_minisign(key_of(signer_), sig, to_bytes(message));
      ASSERT_FALSE(verified.ok());
      EXPECT_EQ(verified.error(), MinisignFailure::BadSignature);
    }
  }
}

TEST_F(MinisignTest, RefusesAnotherKeysSignatureByKeyIdAndAForgedKeyIdBySignature) {
  // Shares the directory but signs under a different name, and so with a key of its own.
  MinisignTool other(dir_.path(), "other");
  const auto sig = other.sign(package_, false);
  auto by_id = verify_minisign(key_of(signer_), sig, to_bytes(package_));
  ASSERT_FALSE(by_id.ok());
  EXPECT_EQ(by_id.error(), MinisignFailure::KeyIdMismatch);

  // The other key's signature relabelled with our key id still fails.
  Bytes blob = unbase64(line_of(sig, 1));
  const auto ours = key_of(signer_).key_id;
  // The blob is 2 algorithm bytes, 8 key id bytes and a 64-byte signature. Overwriting bytes 2 to
  // 9 gets past the id check, so the signature itself has to fail.
  std::copy(ours.begin(), ours.end(), blob.begin() + 2);
  auto forged =
      verify_minisign(key_of(signer_), with_line(sig, 1, base64(blob)), to_bytes(package_));
  ASSERT_FALSE(forged.ok());
  EXPECT_EQ(forged.error(), MinisignFailure::BadSignature);
}

TEST_F(MinisignTest, RefusesAChangedTrustedCommentOrGlobalSignature) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto sig = signer_.sign(package_, legacy, "version 1.1.4");
    // The package and its own signature are untouched here, so the failure can come only from the
    // global signature, which covers the trusted comment.
    auto changed = verify_minisign(
        key_of(signer_), with_line(sig, 2, "trusted comment: version 9.9.9"), to_bytes(package_));
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error(), MinisignFailure::BadTrustedComment);

    Bytes global = unbase64(line_of(sig, 3));
    // Flipping a bit after decoding keeps the base64 valid and the length at 64, so the result is
    // a bad signature and not a malformed file.
    global[0] ^= 0x80;
    auto bad_global =
        verify_minisign(key_of(signer_), with_line(sig, 3, base64(global)), to_bytes(package_));
    ASSERT_FALSE(bad_global.ok());
    EXPECT_EQ(bad_global.error(), MinisignFailure::BadTrustedComment);
  }
}

TEST_F(MinisignTest, RefusesMalformedSignatureFilesAndUnknownAlgorithms) {
  const auto sig = signer_.sign(package_, false);
  Bytes blob = unbase64(line_of(sig, 1));
  // Changed before the cases are built, so "short blob" carries the unknown algorithm too. It
  // still expects MalformedSignature: the length is judged before the algorithm.
  blob[1] = 'X';
  const struct {
    std::string name;
    std::string text;
    MinisignFailure expected;
  } cases[] = {
      {"empty", "", MinisignFailure::MalformedSignature},
      {"three lines", line_of(sig, 0) + "\n" + line_of(sig, 1) + "\n" + line_of(sig, 2) + "\n",
       MinisignFailure::MalformedSignature},
      {"no untrusted prefix", with_line(sig, 0, "comment: x"), MinisignFailure::MalformedSignature},
      {"no trusted prefix", with_line(sig, 2, "comment: x"), MinisignFailure::MalformedSignature},
      {"not base64", with_line(sig, 1, "!!!!"), MinisignFailure::MalformedSignature},
      {"short blob", with_line(sig, 1, base64(Bytes(blob.begin(), blob.end() - 1))),
       MinisignFailure::MalformedSignature},
      {"algorithm EX", with_line(sig, 1, base64(blob)), MinisignFailure::UnsupportedAlgorithm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_minisign(key_of(signer_), c.text, to_bytes(package_));
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error(), c.expected);
  }
  // Windows line ends are read like Unix ones.
  std::string crlf;
  // Only the line ends change. A '\r' left on a line would spoil the base64 or the signed trusted
  // comment.
  for (char ch : sig) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(verify_minisign(key_of(signer_), crlf, to_bytes(package_)).ok());
}

TEST(MinisignKey, RefusesTextsThatAreNotAPublicKey) {
  const std::string cases[] = {
      "",
      "not base64 at all",
      base64(to_bytes("untrusted comment: x\n")),
      base64(to_bytes("untrusted comment: x\nRWQAAAA=\n")),
      base64(to_bytes("comment: x\nRWTbzxJ2kxjcS6JQ6zj1muoMd0LDspYvVE1is0m1imLWKhvhDTeUZqGQ\n")),
      // A secret-key-like algorithm tag: "EE" instead of "Ed".
      base64(to_bytes(
          "untrusted comment: x\nRUTbzxJ2kxjcS6JQ6zj1muoMd0LDspYvVE1is0m1imLWKhvhDTeUZqGQ\n")),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto key = parse_minisign_key_config(text);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), MinisignFailure::MalformedKey);
  }
  // Differs from the last two refused texts only in the comment prefix or in one character of the
  // algorithm tag, so those refusals cannot be blamed on the key bytes.
  EXPECT_TRUE(parse_minisign_key_config(
                  base64(to_bytes("untrusted comment: x\n"
                                  "RWTbzxJ2kxjcS6JQ6zj1muoMd0LDspYvVE1is0m1imLWKhvhDTeUZqGQ\n")))
                  .ok());
}

}  // namespace
}  // namespace tavilund
