/*
 * Checks how file identifiers are minted from a key and content, and which names a file may carry.
 * The minting tests first pin single candidates, which depend on key, content and a counter byte,
 * and then the search that walks the counter over a map of entries until a candidate is free or
 * belongs to the same content. The name tests run tables of inputs through the general rule, the
 * reserved-name check and the two combined, comparing message text so that the reason for a
 * refusal counts as well as the refusal.
 */
#include "manifest/file_names.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/file_id.hpp"

namespace tavilund {
namespace {

// A constant key makes identifiers repeatable, so tests can spell them out as literals. Those
// using a generated key can only compare computed values with each other.
MasterKey zero_key() { return MasterKey(std::array<std::uint8_t, 32>{}); }

// Folds success and failure into one string, so a table row needs a single expectation. The
// accepted value is dropped here; tests that care about it read the result themselves.
std::string message_of(const AppResult<std::string>& r) {
  if (r.ok()) return "(accepted)";
  return display(r.error());
}

// Stands for a manifest entry: mint_file_id only reads its checksum.
struct Entry {
  std::string checksum_sha256;
};

// Literals catch a change to the derivation itself, which the next test would miss if both ways of
// computing a candidate changed together.
TEST(MintFileId, CandidatesMatchTheirKnownAnswers) {
  const MasterKey key = zero_key();
  EXPECT_EQ(mint_file_id(key, to_bytes("hello"), 0), "a41de667c155");
  EXPECT_EQ(mint_file_id(key, to_bytes("hello"), 1), "89331ff70bbd");
  EXPECT_EQ(mint_file_id(key, Bytes{}, 0), "66687aadf862");
}

TEST(MintFileId, AMinterGivesTheSameCandidatesAsHashingAfresh) {
  const MasterKey key = MasterKey::generate();
  const Bytes content = to_bytes("some file content");
  const FileIdMinter minter(key, content);
  // One minter answers for both ends of the counter's range, so a call that disturbed its state
  // would show up as a mismatch at a later counter.
  for (unsigned c : {0u, 1u, 2u, 254u, 255u}) {
    const auto counter = static_cast<std::uint8_t>(c);
    const std::string id = minter.candidate(counter);
    EXPECT_EQ(id, mint_file_id(key, content, counter));
    EXPECT_TRUE(is_valid_file_id(id)) << id;
  }
}

TEST(MintFileId, DependsOnTheKey) {
  const Bytes content = to_bytes("hello");
  EXPECT_NE(mint_file_id(MasterKey::generate(), content, 0), mint_file_id(zero_key(), content, 0));
}

TEST(MintFileId, ReturnsTheFirstCandidateForAnEmptyMap) {
  const std::map<std::string, Entry> files;
  const auto id = mint_file_id(zero_key(), to_bytes("hello"), "any", files);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "a41de667c155");
}

TEST(MintFileId, ReturnsTheCandidateOfTheSameContentAlreadyPresent) {
  const std::map<std::string, Entry> files = {{"a41de667c155", {"sum-of-hello"}}};
  // The checksum is taken as passed, not computed from the content, so plain labels will do. An
  // equal checksum means the entry holds this content and its identifier is reused.
  const auto id = mint_file_id(zero_key(), to_bytes("hello"), "sum-of-hello", files);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "a41de667c155");
}

TEST(MintFileId, MovesToTheCounterByteAfterACollisionWithAnUnrelatedEntry) {
  const std::unordered_map<std::string, Entry> files = {{"a41de667c155", {"other-sum"}}};
  // Counter 0 gives a41de667c155, held under another checksum, so the search goes on to counter 1
  // and finds 89331ff70bbd free.
  const auto id = mint_file_id(zero_key(), to_bytes("hello"), "sum-of-hello", files);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "89331ff70bbd");
}

TEST(MintFileId, ComparesChecksumsExactly) {
  // An upper-case spelling of the same checksum is another checksum.
  const std::map<std::string, Entry> files = {{"a41de667c155", {"ABC"}}};
  const auto id = mint_file_id(zero_key(), to_bytes("hello"), "abc", files);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "89331ff70bbd");
}

TEST(MintFileId, FailsWhenAllCandidatesAreTakenByUnrelatedEntries) {
  const MasterKey key = zero_key();
  const Bytes content = to_bytes("hello");
  std::map<std::string, Entry> files;
  // The counter is wider than a byte because a std::uint8_t would wrap from 255 to 0 and the loop
  // would never end.
  for (unsigned c = 0; c <= 255; ++c) {
    files[mint_file_id(key, content, static_cast<std::uint8_t>(c))] = {"other"};
  }
  const auto id = mint_file_id(key, content, "mine", files);
  EXPECT_EQ(message_of(id),
            "file_id collision space exhausted (this should be statistically impossible — "
            "please report)");
  // With the last candidate free, that one is returned.
  files.erase(mint_file_id(key, content, 255));
  // Reached only after counters 0 to 254 are refused; a search that stopped one short would report
  // exhaustion here.
  const auto last = mint_file_id(key, content, "mine", files);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, mint_file_id(key, content, 255));
}

struct NameCase {
  std::string name;
  std::string outcome;  // "(accepted)" or the message
};

const std::string kEmpty = "Invalid file name: empty";
const std::string kSeparator = "Invalid file name: contains path separator or null byte";
const std::string kTraversal = "Invalid file name: directory traversal";
const std::string kReserved = "Invalid file name: reserved name";
// Must equal the text message_of returns on success.
const std::string kAccepted = "(accepted)";

TEST(ValidateFileName, AppliesTheRulesInOrder) {
  // The names with a null byte are built with an explicit length; from a plain literal, "a\0b"
  // would end at "a" and be accepted.
  const std::vector<NameCase> cases = {
      {"", kEmpty},
      {"   ", kEmpty},
      {"\t\n\v\f\r ", kEmpty},
      {"a/b", kSeparator},
      {"a\\b", kSeparator},
      {std::string("a\0b", 3), kSeparator},
      {std::string("\0", 1), kSeparator},
      {"../x", kSeparator},  // the separator test comes first
      {" /", kSeparator},
      {".", kTraversal},
      {"..", kTraversal},
      {"..a", kTraversal},
      {"...txt", kTraversal},
      {".hidden", kAccepted},
      {"a..b", kAccepted},
      {"a.", kAccepted},
      {" .", kAccepted},
      {". ", kAccepted},
      {" ..", kAccepted},  // traversal looks at the untrimmed name
      {"report.docx", kAccepted},
      {"config.json", kAccepted},  // reserved names are a separate check
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(validate_file_name(c.name)), c.outcome) << c.name;
}

TEST(ValidateFileName, ReturnsTheNameUntrimmed) {
  const auto r = validate_file_name("  notes.txt \t");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "  notes.txt \t");
}

TEST(ValidateFileName, TreatsEveryUnicodeWhiteSpaceAsEmpty) {
  // UTF-8 of U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  const std::vector<std::string> white = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
      "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
      "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
      "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  std::string all;
  for (const auto& w : white) {
    EXPECT_EQ(message_of(validate_file_name(w)), kEmpty) << w;
    all += w;
  }
  // Mixes one-byte and multi-byte white space in a single name, so recognising only one kind would
  // leave a remainder and accept it.
  EXPECT_EQ(message_of(validate_file_name(" \t" + all + "\n")), kEmpty);

  // Format characters and malformed bytes are not white space.
  const std::vector<std::string> not_white = {
      "\xe2\x80\x8b",  // U+200B zero width space
      "\xef\xbb\xbf",  // U+FEFF byte order mark
      "\xe1\xa0\x8e",  // U+180E Mongolian vowel separator
      "\xc0\xa0",      // an over-long spelling of the space
      "\xc2",          // a cut sequence
      "\xe2\x80",      // a cut sequence
  };
  for (const auto& w : not_white) EXPECT_EQ(message_of(validate_file_name(w)), kAccepted) << w;
}

TEST(CheckReservedName, RefusesTheWorkspaceFoldersOwnFiles) {
  // The temporary-file pattern needs something between the leading dot and ".tmp": "..tmp" has a
  // dot there, while in ".tmp" one dot would have to serve as both.
  const std::vector<NameCase> cases = {
      {"config.json", kReserved},
      {"Config.JSON", kReserved},
      {".window-state.json", kReserved},
      {".Window-State.json", kReserved},
      {".store-forms.json", kReserved},
      {".Store-Forms.JSON", kReserved},
      {".checksums", kReserved},
      {".CHECKSUMS", kReserved},
      {".readonly", kReserved},
      {".ReadOnly", kReserved},
      {".report.docx.tmp", kReserved},
      {".x.TMP", kReserved},
      {"..tmp", kReserved},
      {".tmp", kAccepted},
      {"report.tmp", kAccepted},
      {".report.tmp.bak", kAccepted},
      {"config.json.bak", kAccepted},
      {"my config.json", kAccepted},
      {".checksums ", kAccepted},
      {"readonly", kAccepted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(check_reserved_name(c.name)), c.outcome) << c.name;
    // The yes-or-no form must agree with the form that returns a message, row by row.
    EXPECT_EQ(is_reserved_name(c.name), c.outcome == kReserved) << c.name;
  }
}

TEST(CheckLocalName, AppliesTheNameRuleFirstThenTheReservedCheck) {
  const std::vector<NameCase> cases = {
      {"  ", kEmpty},
      {"a/.checksums", kSeparator},
      {"..tmp", kTraversal},  // both refuse it; the rule speaks first
      {".checksums", kReserved},
      {".notes.tmp", kReserved},
      {" report.docx ", kAccepted},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(check_local_name(c.name)), c.outcome) << c.name;
  // Surrounding spaces survive the combined check too.
  const auto kept = check_local_name(" report.docx ");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, " report.docx ");
}

}  // namespace
}  // namespace tavilund
