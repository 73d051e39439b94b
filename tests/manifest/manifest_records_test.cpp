/*
 * Pins down the manifest's JSON text, byte for byte when written and by message and position when
 * refused. A shared salt, a sample entry and their expected text are built first, and the writer
 * tests compare the compact, pretty and framed forms against them. The reader tests parse those
 * forms back, then go through a table of lenient inputs and a table of refused ones. The last
 * tests open encrypted manifests, telling cipher errors from parse errors, and remove an entry
 * from a manifest.
 */
#include "manifest/manifest_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "crypto/sealed.hpp"

namespace tavilund {
namespace {

// Goes into both the sample entry and the expected texts, so the two cannot drift apart.
const std::string kChecksum = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

Manifest manifest_with_salt() {
  Manifest m;
  // With 16 bytes the values run from 0 to 15 * 17 = 255, which just fits a byte and gives numbers
  // of one, two and three digits.
  for (std::size_t i = 0; i < kManifestSaltSize; ++i) m.salt[i] = static_cast<std::uint8_t>(i * 17);
  return m;
}

// kEntryCompact spells out these same values, so a change to one needs a change to the other.
FileEntry sample_entry() {
  FileEntry e;
  e.name = "plan.txt";
  e.folder = "";
  e.size = 5;
  e.checksum_sha256 = kChecksum;
  e.uploaded_by = "Ann";
  e.uploaded_at = UtcTime{1'741'079'707, 250'000'000};  // 2025-03-04T09:15:07.250Z
  e.version = 1;
  return e;
}

// Must match manifest_with_salt number by number. Its length of 58 characters also enters the
// columns expected in refuse_cases.
const std::string kSaltArray = "[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255]";
// Built from kChecksum, which has to be defined above it because constants in one source file are
// initialized in order. The empty folder is still written as a key.
const std::string kEntryCompact =
    R"({"name":"plan.txt","folder":"","size":5,"checksum_sha256":")" + kChecksum +
    R"(","uploaded_by":"Ann","uploaded_at":"2025-03-04T09:15:07.250Z","version":1})";

TEST(ManifestWriters, WriteAnEntryWithAllSevenKeysInFieldOrder) {
  EXPECT_EQ(serialize_file_entry(sample_entry()), kEntryCompact);
}

TEST(ManifestWriters, WriteTheCompactManifestWithoutWhiteSpace) {
  Manifest m = manifest_with_salt();
  m.files.emplace("0123456789ab", sample_entry());
  EXPECT_EQ(serialize_manifest(m),
            R"({"salt":)" + kSaltArray + R"(,"files":{"0123456789ab":)" + kEntryCompact + "}}");
}

TEST(ManifestWriters, WriteAnEmptyMapAsBracesSoTheCompactTextEndsWithThreeBraces) {
  const Manifest m = manifest_with_salt();
  EXPECT_EQ(serialize_manifest(m), R"({"salt":)" + kSaltArray + R"(,"files":{}})");
}

// Covers the opening brace and the whole salt up to the comma after it, so callers append just the
// "files" part.
std::string pretty_salt_lines() {
  std::string s = "{\n  \"salt\": [\n";
  for (std::size_t i = 0; i < kManifestSaltSize; ++i) {
    // The last number, at i = 15, gets a line break without a comma.
    s += "    " + std::to_string(i * 17) + (i + 1 < kManifestSaltSize ? ",\n" : "\n");
  }
  return s + "  ],\n";
}

TEST(ManifestWriters, WriteThePrettyEmptyManifestWithFilesOnOneLine) {
  EXPECT_EQ(serialize_manifest_pretty(manifest_with_salt()),
            pretty_salt_lines() + "  \"files\": {}\n}");
}

TEST(ManifestWriters, WriteThePrettyManifestWithTwoSpaceIndentation) {
  Manifest m = manifest_with_salt();
  FileEntry e = sample_entry();
  e.folder = "Specs/2025";
  // With no nanoseconds the time is written without a fraction, as 09:15:07Z, where the sample
  // entry gives 09:15:07.250Z.
  e.uploaded_at = UtcTime{1'741'079'707, 0};
  m.files.emplace("0123456789ab", e);
  EXPECT_EQ(serialize_manifest_pretty(m), pretty_salt_lines() +
                                              "  \"files\": {\n"
                                              "    \"0123456789ab\": {\n"
                                              "      \"name\": \"plan.txt\",\n"
                                              "      \"folder\": \"Specs/2025\",\n"
                                              "      \"size\": 5,\n"
                                              "      \"checksum_sha256\": \"" +
                                              kChecksum +
                                              "\",\n"
                                              "      \"uploaded_by\": \"Ann\",\n"
                                              "      \"uploaded_at\": \"2025-03-04T09:15:07Z\",\n"
                                              "      \"version\": 1\n"
                                              "    }\n"
                                              "  }\n"
                                              "}");
}

// Collects values at the edges of what an entry can hold, for the round trips through text and
// encryption below.
Manifest varied_manifest() {
  Manifest m = manifest_with_salt();
  FileEntry a = sample_entry();
  // Mixes multi-byte letters with characters JSON has to escape: quotes, a backslash, a line break
  // and the control character 0x01.
  a.name = "Grüße \"quoted\" \\ back\nslash\x01.txt";
  a.folder = "Entwürfe/日本";
  // The largest 64-bit value, 2^64 - 1; a reader going through a double would lose its last
  // digits. The version below is the 32-bit maximum, 2^32 - 1.
  a.size = 18'446'744'073'709'551'615u;
  a.version = 4'294'967'295u;
  // Nanoseconds count forward from the second even before 1970, so this is
  // 1969-12-31T23:59:59.000000001Z.
  a.uploaded_at = UtcTime{-1, 1};
  m.files.emplace("0123456789ab", a);
  FileEntry b = sample_entry();
  // The last second of the year 9999, with a fraction that needs six digits.
  b.uploaded_at = UtcTime{253'402'300'799, 999'999'000};
  b.size = 0;
  b.version = 0;
  m.files.emplace("ba9876543210", b);
  FileEntry c = sample_entry();
  c.uploaded_at = UtcTime{0, 0};
  m.files.emplace("0000000000ff", c);
  return m;
}

TEST(ManifestWriters, WriteTheFramedFormAsTheCompactTextBetweenItsRoom) {
  // Texts the writer repairs or leaves empty, and enough entries that the
  // framed writer's look-ahead runs past the list's end.
  Manifest repaired = varied_manifest();
  FileEntry bad = sample_entry();
  // 0xFF cannot occur in UTF-8, and 0xE2 0x80 is a three-byte character missing its last byte.
  bad.name = "bad \xff \xE2\x80 cut";
  bad.folder = "";
  bad.uploaded_by = "";
  bad.checksum_sha256 = "";
  // The identifier is a lone lead byte, so map keys go through the repair as well as field values.
  repaired.files.emplace("\xC3", bad);
  // Name lengths grow by one or two characters per entry and every name holds quotes to escape, so
  // entries differ in written size. The identifiers run from 000000001000 to 000000001027 in
  // hexadecimal and collide with none above.
  for (int i = 0; i < 40; ++i) {
    FileEntry e = sample_entry();
    e.name = fmt::format("n\u00e9 {} \"{}\"", i, std::string(static_cast<std::size_t>(i), 'x'));
    repaired.files.emplace(fmt::format("{:012x}", 4096 + i), std::move(e));
  }
  for (const Manifest& m : {manifest_with_salt(), varied_manifest(), repaired}) {
    // Asks for 24 bytes of room in front and 16 behind, hence the 40 extra bytes below. The
    // content of the room is not checked.
    const std::string framed = serialize_manifest_framed(m, 24, 16);
    const std::string compact = serialize_manifest(m);
    // Stops the test on a wrong size before the text is cut out at offset 24.
    ASSERT_EQ(framed.size(), compact.size() + 40);
    // One map iterates in one order: the same bytes.
    EXPECT_EQ(framed.substr(24, compact.size()), compact);
  }
}

TEST(ManifestReader, ReadsBackBothWrittenForms) {
  const Manifest m = varied_manifest();
  for (const std::string& text : {serialize_manifest(m), serialize_manifest_pretty(m)}) {
    const auto read = parse_manifest(text);
    ASSERT_TRUE(read.ok()) << display(read.error());
    EXPECT_EQ(read.value(), m);
  }
}

struct AcceptCase {
  std::string name;
  std::string text;
  Manifest expected;
};

// The default identifier is the one used in the texts of accept_cases.
Manifest one_entry(FileEntry e, std::string id = "0123456789ab") {
  Manifest m = manifest_with_salt();
  m.files.emplace(std::move(id), std::move(e));
  return m;
}

std::vector<AcceptCase> accept_cases() {
  // Leaves out "folder", which then reads as the empty string of the sample entry. A missing
  // "name", by contrast, is refused further down.
  const std::string entry_fields_reordered =
      R"({"version":1,"uploaded_at":"2025-03-04T09:15:07.250Z","uploaded_by":"Ann",)"
      R"("checksum_sha256":")" +
      kChecksum + R"(","size":5,"name":"plan.txt"})";
  FileEntry other = sample_entry();
  other.name = "later.txt";
  // Unknown keys are skipped along with whatever is nested in them, and arrays are read by
  // position. The offset row swaps the 13 characters of 09:15:07.250Z for 11:15:07.250+02:00, two
  // hours ahead and so the same instant. A repeated identifier is a map key and the later one
  // wins, whereas a repeated field such as "salt" is an error in refuse_cases.
  return {
      {"extra top-level key",
       R"({"comment":{"a":[1,2,{"b":null}]},"salt":)" + kSaltArray + R"(,"files":{}})",
       manifest_with_salt()},
      {"extra key inside an entry",
       R"({"salt":)" + kSaltArray + R"(,"files":{"0123456789ab":)" +
           kEntryCompact.substr(0, kEntryCompact.size() - 1) + R"(,"tags":["x"]}}})",
       one_entry(sample_entry())},
      {"entry without folder in any key order",
       R"({"files":{"0123456789ab":)" + entry_fields_reordered + R"(},"salt":)" + kSaltArray + "}",
       one_entry(sample_entry())},
      {"top-level array of salt and files",
       "[" + kSaltArray + R"(,{"0123456789ab":)" + kEntryCompact + "}]", one_entry(sample_entry())},
      {"entry as an array of its seven values",
       R"({"salt":)" + kSaltArray + R"(,"files":{"0123456789ab":["plan.txt","",5,")" + kChecksum +
           R"(","Ann","2025-03-04T09:15:07.250Z",1]}})",
       one_entry(sample_entry())},
      {"time with an offset reads as the same instant in UTC",
       R"({"salt":)" + kSaltArray + R"(,"files":{"0123456789ab":)" +
           std::string(kEntryCompact)
               .replace(kEntryCompact.find("09:15:07.250Z"), 13, "11:15:07.250+02:00") +
           "}}",
       one_entry(sample_entry())},
      {"identifier given twice keeps the later entry",
       R"({"salt":)" + kSaltArray + R"(,"files":{"0123456789ab":)" + kEntryCompact +
           R"(,"0123456789ab":)" + serialize_file_entry(other) + "}}",
       one_entry(other)},
      {"white space around the value", " \t\r\n" + serialize_manifest(manifest_with_salt()) + "\n ",
       manifest_with_salt()},
  };
}

TEST(ManifestReader, AcceptsTheLenientForms) {
  for (const auto& c : accept_cases()) {
    const auto read = parse_manifest(c.text);
    ASSERT_TRUE(read.ok()) << c.name << ": " << display(read.error());
    EXPECT_EQ(read.value(), c.expected) << c.name;
  }
}

TEST(ManifestReader, WritesATimeReadWithAnOffsetBackWithZ) {
  // 09:45:07.250 at +00:30 is 09:15:07.250 in UTC. The offset is not kept, so the entry is written
  // exactly like the sample.
  const auto read =
      parse_manifest(R"({"salt":)" + kSaltArray + R"(,"files":{"0123456789ab":)" +
                     std::string(kEntryCompact)
                         .replace(kEntryCompact.find("09:15:07.250Z"), 13, "09:45:07.250+00:30") +
                     "}}");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(serialize_file_entry(read.value().files.at("0123456789ab")), kEntryCompact);
}

struct RefuseCase {
  std::string name;
  std::string text;
  std::string message;  // the reader's whole message, position included
};

// The text before the entry is 80 characters long: 8 for the opening and the salt key, 58 for the
// salt and 14 up to the entry. Changing any of it shifts the columns in refuse_cases.
std::string with_entry(const std::string& entry) {
  return R"({"salt":)" + kSaltArray + R"(,"files":{"a":)" + entry + "}}";
}

std::vector<RefuseCase> refuse_cases() {
  // The entry begins at column 81 of with_entry's text.
  return {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"blank text", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"a string", R"("x")",
       R"(invalid type: string "x", expected struct Manifest at line 1 column 3)"},
      {"no keys", "{}", "missing field `salt` at line 1 column 2"},
      {"no files", R"({"salt":)" + kSaltArray + "}", "missing field `files` at line 1 column 67"},
      {"salt twice", R"({"salt":)" + kSaltArray + R"(,"salt":[]})",
       "duplicate field `salt` at line 1 column 73"},
      {"array of one value", "[" + kSaltArray + "]",
       "invalid length 1, expected struct Manifest with 2 elements at line 1 column 60"},
      {"array of three values", "[" + kSaltArray + ",{},1]",
       "trailing characters at line 1 column 64"},
      {"salt of 15 numbers", R"({"salt":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14],"files":{}})",
       "invalid length 15, expected an array of length 16 at line 1 column 44"},
      {"salt number 256", R"({"salt":[256,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],"files":{}})",
       "invalid value: integer `256`, expected u8 at line 1 column 12"},
      {"trailing text", serialize_manifest(manifest_with_salt()) + " x",
       "trailing characters at line 1 column 80"},
      {"entry of another type", with_entry("5"),
       "invalid type: integer `5`, expected struct FileEntry at line 1 column 81"},
      {"entry without name", with_entry(R"({"size":1})"),
       "missing field `name` at line 1 column 90"},
      {"size -1", with_entry(R"({"name":"n","size":-1})"),
       "invalid value: integer `-1`, expected u64 at line 1 column 101"},
      {"size 1.5", with_entry(R"({"name":"n","size":1.5})"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 102"},
      {"version 2^32", with_entry(R"({"version":4294967296})"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 101"},
      {"folder given twice", with_entry(R"({"folder":"","folder":""})"),
       "duplicate field `folder` at line 1 column 101"},
      {"entry array of six values", with_entry(R"(["n","",1,"c","Ann","2025-03-04T09:15:07Z"])"),
       "invalid length 6, expected struct FileEntry with 7 elements at line 1 column 123"},
      {"impossible date", with_entry(R"({"uploaded_at":"2025-02-30T00:00:00Z"})"),
       "input is out of range at line 1 column 117"},
      {"time as a number", with_entry(R"({"uploaded_at":5})"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
       "column 96"},
  };
}

TEST(ManifestReader, RefusesWithTheReadersMessageAndPosition) {
  for (const auto& c : refuse_cases()) {
    const auto read = parse_manifest(c.text);
    ASSERT_FALSE(read.ok()) << c.name;
    // The table holds the reader's own message; display puts the kind of error in front of it.
    EXPECT_EQ(display(read.error()), "Serialization error: " + c.message) << c.name;
  }
}

TEST(ManifestReader, RefusesASaltOfSeventeenNumbers) {
  // Only the refusal is checked, so the message for a salt that is too long is left open.
  EXPECT_FALSE(
      parse_manifest(R"({"salt":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"files":{}})").ok());
}

TEST(DecryptManifest, OpensTheSealedCompactText) {
  const MasterKey key = MasterKey::generate();
  const Manifest m = varied_manifest();
  const auto sealed = encrypt(to_bytes(serialize_manifest(m)), key);
  ASSERT_TRUE(sealed.ok());
  const auto read = decrypt_manifest(sealed.value(), key);
  ASSERT_TRUE(read.ok()) << display(read.error());
  EXPECT_EQ(read.value(), m);
}

TEST(DecryptManifest, ReportsACipherFailureAsACryptoError) {
  const auto sealed =
      encrypt(to_bytes(serialize_manifest(manifest_with_salt())), MasterKey::generate());
  ASSERT_TRUE(sealed.ok());
  // A second generated key differs from the sealing one, so decryption fails before there is any
  // text to parse.
  const auto read = decrypt_manifest(sealed.value(), MasterKey::generate());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(display(read.error()), "Crypto error: Decryption failed: aead::Error");
}

TEST(DecryptManifest, ReportsAPlainTextThatIsNoManifestAsASerializationError) {
  const MasterKey key = MasterKey::generate();
  // Sealed and opened with the same key, so the error has to come from the reader. It takes the
  // outer array as the form listing salt and files by position, and finds the number 1 at column 2
  // where the salt's array should be.
  const auto sealed = encrypt(to_bytes("[1]"), key);
  ASSERT_TRUE(sealed.ok());
  const auto read = decrypt_manifest(sealed.value(), key);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(display(read.error()),
            "Serialization error: invalid type: integer `1`, expected an array of length 16 at "
            "line 1 column 2");
}

TEST(RemoveFileEntry, HandsBackTheRemovedEntryAndLeavesOthers) {
  Manifest m = varied_manifest();
  const Manifest before = m;
  // An unknown identifier gives no value and leaves the manifest equal to the copy taken before.
  EXPECT_EQ(remove_file_entry(m, "ffffffffffff"), std::nullopt);
  EXPECT_EQ(m, before);
  const auto removed = remove_file_entry(m, "ba9876543210");
  ASSERT_TRUE(removed.has_value());
  // The entry comes back whole, compared with the copy because `m` no longer holds it. Two of the
  // three entries stay.
  EXPECT_EQ(*removed, before.files.at("ba9876543210"));
  EXPECT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files.count("ba9876543210"), 0u);
}

}  // namespace
}  // namespace tavilund
