/*
 * Pins down how JSON is read into C++ records and written back, down to the exact wording and
 * position of each error. The record descriptions at the top are shared by the tests: read_text
 * applies them to raw text and reports line and column, read_value and read_arg apply them to
 * values nlohmann has already parsed and report the reason alone, and write_text runs them the
 * other way. Later tests cover read_document, which also keeps the spelling of numbers, and check
 * that a finished read leaves no stray copy of a string in memory.
 */
#include "lib/json_reader.hpp"

#include <sodium.h>
#include <unistd.h>

#include <clocale>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/json_document.hpp"
#include "support/process_memory.hpp"

namespace tavilund::json {
namespace {

struct Entry {
  std::string name;
  std::string folder;
  std::uint64_t size = 0;
  std::uint32_t version = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The order of the field calls matters: it decides which missing field is reported first, which
// array position belongs to which field, and the order of writing. UseDefault lets folder be
// absent from an object, leaving it empty, while the other three are required. The local static is
// built on first call and lives until the program ends, so other records can refer to it.
const Record<Entry>& entry_record() {
  static const auto r = Record<Entry>("Entry")
                            .field("name", &Entry::name)
                            .field("folder", &Entry::folder, Missing::UseDefault)
                            .field("size", &Entry::size)
                            .field("version", &Entry::version);
  return r;
}

struct Doc {
  std::array<std::uint8_t, 4> salt{};
  std::unordered_map<std::string, Entry> files;
};

// Each value in files is read by the Entry description, so an inner entry may take the object or
// the array form and fails with Entry's own messages. Calling entry_record() here also guarantees
// that it is built before this record.
const Record<Doc>& doc_record() {
  static const auto r = Record<Doc>("Doc")
                            .field("salt", &Doc::salt)
                            .field("files", &Doc::files, map_of(entry_record()));
  return r;
}

enum class Kind { Timed, Indefinite };

struct Lock {
  std::string id;
  std::optional<std::string> note;
  Kind kind = Kind::Timed;
  std::int64_t hours = 0;
  bool flag = false;
};

// Here note has no Missing argument, yet being an optional it may be left out of an object or
// given as null. The other fields have no such leave. The names given to enum_of are matched
// exactly and are listed in this order in the error for an unknown one.
const Record<Lock>& lock_record() {
  static const auto r =
      Record<Lock>("Lock")
          .field("id", &Lock::id)
          .field("note", &Lock::note)
          .field("kind", &Lock::kind,
                 enum_of<Kind>({{"timed", Kind::Timed}, {"indefinite", Kind::Indefinite}}))
          .field("hours", &Lock::hours)
          .field("flag", &Lock::flag);
  return r;
}

// Turns success into the marker "<ok>", so that a test can compare one string whether the read is
// expected to pass or fail, and a surprising error shows its full text in the failure message.
std::string entry_error(std::string_view text) {
  auto r = read_text(text, entry_record());
  return r.ok() ? "<ok>" : r.error().text();
}

// For read_text, error is the complete message including the " at line L column C" ending, so a
// change in either wording or position fails the case.
struct TextCase {
  const char* label;
  std::string text;
  std::string error;
};

class EntryTextErrors : public ::testing::TestWithParam<TextCase> {};

TEST_P(EntryTextErrors, AreWordedAndPositionedLikeTheStrictReader) {
  EXPECT_EQ(entry_error(GetParam().text), GetParam().error) << GetParam().label;
}

// Columns count from 1 and name the last byte consumed when the error arose. In {"name":5} the
// digit is byte 9, giving column 9; a wrong-typed object or array is refused before its bracket is
// consumed, so {"name":{}} gives column 8. A missing field is known only at the closing brace.
// Numbers are classed by their spelling and size: -0, 1e2 and anything beyond 64 bits count as
// floating point, hence "invalid type", whereas an integer that does not fit the field is an
// "invalid value".
INSTANTIATE_TEST_SUITE_P(
    Records, EntryTextErrors,
    ::testing::Values(
        // Fields.
        TextCase{"missing field at the end of the object", R"({"name":"a","size":1})",
                 "missing field `version` at line 1 column 21"},
        TextCase{"first missing field in declaration order", R"({"version":1,"size":1})",
                 "missing field `name` at line 1 column 22"},
        TextCase{"duplicate field right after its key", R"({"name":"a","name":"b"})",
                 "duplicate field `name` at line 1 column 18"},
        TextCase{"duplicate of an optional field", R"({"folder":"","folder":""})",
                 "duplicate field `folder` at line 1 column 21"},
        // Types and ranges.
        TextCase{"integer for a string", R"({"name":5})",
                 "invalid type: integer `5`, expected a string at line 1 column 9"},
        TextCase{"string for a u64", R"({"size":"abc"})",
                 "invalid type: string \"abc\", expected u64 at line 1 column 13"},
        TextCase{"negative for a u64", R"({"size":-1})",
                 "invalid value: integer `-1`, expected u64 at line 1 column 10"},
        TextCase{"fraction for a u64", R"({"size":1.5})",
                 "invalid type: floating point `1.5`, expected u64 at line 1 column 11"},
        TextCase{"exponent makes a float", R"({"size":1e2})",
                 "invalid type: floating point `100.0`, expected u64 at line 1 column 11"},
        TextCase{"minus zero is a float", R"({"size":-0})",
                 "invalid type: floating point `-0.0`, expected u64 at line 1 column 10"},
        TextCase{"beyond 64 bits is a float", R"({"size":18446744073709551616})",
                 "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 "
                 "column 28"},
        TextCase{"u32 range", R"({"version":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        TextCase{"boolean for a u64", R"({"size":true})",
                 "invalid type: boolean `true`, expected u64 at line 1 column 12"},
        TextCase{"null for a string", R"({"name":null})",
                 "invalid type: null, expected a string at line 1 column 12"},
        TextCase{"object for a string", R"({"name":{}})",
                 "invalid type: map, expected a string at line 1 column 8"},
        TextCase{"array for a u32", R"({"version":[1]})",
                 "invalid type: sequence, expected u32 at line 1 column 11"},
        TextCase{"escaped found string", R"({"size":"a\"b\n"})",
                 "invalid type: string \"a\\\"b\\n\", expected u64 at line 1 column 16"},
        TextCase{"number out of range", R"({"size":1e400})",
                 "number out of range at line 1 column 13"},
        TextCase{"exponent beyond 32 bits", R"({"size":1e99999999999})",
                 "number out of range at line 1 column 21"},
        TextCase{"huge exponent of zero is zero", R"({"size":0e99999999999})",
                 "invalid type: floating point `0.0`, expected u64 at line 1 column 21"},
        TextCase{"underflow is zero", R"({"size":-1e-400})",
                 "invalid type: floating point `-0.0`, expected u64 at line 1 column 15"},
        TextCase{"a leading zero", R"({"size":01})",
                 "syntax error in an object at line 1 column 10"},
        TextCase{"no digit after the point", R"({"size":1.})",
                 "syntax error in an object at line 1 column 11"},
        TextCase{"no digit in the exponent", R"({"size":1ex})",
                 "syntax error in an object at line 1 column 11"},
        TextCase{"a broken literal", R"({"size":nul})",
                 "syntax error in an object at line 1 column 12"},
        // Whole value.
        TextCase{"a string is no record", R"("x")",
                 "invalid type: string \"x\", expected struct Entry at line 1 column 3"},
        TextCase{"null is no record", "null",
                 "invalid type: null, expected struct Entry at line 1 column 4"},
        TextCase{"empty text", "", "EOF while parsing a value at line 1 column 0"},
        TextCase{"blank text", " \n ", "EOF while parsing a value at line 2 column 1"},
        TextCase{"garbage", "x", "expected value at line 1 column 1"},
        TextCase{"text after the value", R"({"name":"a","size":1,"version":2} x)",
                 "trailing characters at line 1 column 35"},
        // Array form.
        TextCase{"array one short", R"(["a","f",1])",
                 "invalid length 3, expected struct Entry with 4 elements at line 1 column 11"},
        TextCase{"a defaulted element does not count as present", R"(["a"])",
                 "invalid length 2, expected struct Entry with 4 elements at line 1 column 5"},
        TextCase{"array one long", R"(["a","f",1,2,3])", "trailing characters at line 1 column 14"},
        TextCase{"array with a trailing comma", R"(["a","f",1,2,])",
                 "syntax error in a list at line 1 column 14"},
        TextCase{"array elements without a comma", R"(["a" "f"])",
                 "syntax error in a list at line 1 column 8"},
        TextCase{"cut-off array", R"(["a",)", "EOF while parsing a list at line 1 column 5"},
        TextCase{"cut-off array after an element", R"(["a")",
                 "EOF while parsing a list at line 1 column 4"},
        // Object syntax.
        TextCase{"cut-off object", R"({"name":"a")",
                 "EOF while parsing an object at line 1 column 11"},
        TextCase{"missing comma", R"({"name":"a" "size":1})",
                 "syntax error in an object at line 1 column 18"},
        TextCase{"non-string key", R"({1:2})", "key must be a string at line 1 column 2"},
        TextCase{"trailing comma in an object", R"({"name":"a",})",
                 "syntax error in an object at line 1 column 13"},
        TextCase{"missing colon", R"({"name" "a"})",
                 "syntax error in an object at line 1 column 11"},
        TextCase{"missing value", R"({"name":})", "syntax error in an object at line 1 column 9"},
        TextCase{"position on a later line", "{\n  \"name\": \"a\",\n  \"size\": x\n}",
                 "syntax error in an object at line 3 column 11"},
        // Strings.
        TextCase{"control character", "{\"name\":\"a\x01\"}",
                 "syntax error in an object at line 1 column 11"},
        TextCase{"invalid escape", R"({"name":"\x"})",
                 "syntax error in an object at line 1 column 11"},
        TextCase{"bad hex digit", R"({"name":"\u00g0"})",
                 "syntax error in an object at line 1 column 14"},
        TextCase{"leading surrogate alone", R"({"name":"\uD800"})",
                 "syntax error in an object at line 1 column 16"},
        TextCase{"trailing surrogate first", R"({"name":"\uDC00"})",
                 "syntax error in an object at line 1 column 15"},
        TextCase{"surrogate pair broken", R"({"name":"\uD800\u0041"})",
                 "syntax error in an object at line 1 column 21"},
        TextCase{"not UTF-8", "{\"name\":\"\xff\"}",
                 "syntax error in an object at line 1 column 10"},
        TextCase{"cut-off string", R"({"name":"ab)",
                 "EOF while parsing a value at line 1 column 11"},
        TextCase{"cut-off string holding the parser's own words", R"({"name":"number overflow)",
                 "EOF while parsing a value at line 1 column 24"},
        TextCase{"bad hex digit in the second half of a pair", R"({"name":"\uD800\u00g0"})",
                 "syntax error in an object at line 1 column 20"},
        TextCase{"a whole literal out of place", R"(["a" true])",
                 "syntax error in a list at line 1 column 9"},
        // Skipped values are checked too.
        TextCase{"broken skipped value", R"({"extra":[1,}],"name":"a"})",
                 "syntax error in a list at line 1 column 13"},
        TextCase{"skipped object with a bad key", R"({"extra":{"a":1,2:3}})",
                 "syntax error in an object at line 1 column 17"},
        TextCase{"control character in a skipped string", "{\"extra\":\"\x02\"}",
                 "syntax error in an object at line 1 column 11"},
        TextCase{"not UTF-8 in a skipped string", "{\"extra\":\"a\xff\\n\"}",
                 "syntax error in an object at line 1 column 12"}));

TEST(RecordReader, ReadsKeysInAnyOrderAndSkipsUnknownOnes) {
  auto r = read_text(
      R"({"version":2,"extra":{"a":[1,{"b":null}],"c":"\u00e9"},"size":18446744073709551615,)"
      R"( "name":"n\u00e9\ud83d\ude00", "more": -1.5e-3})",
      entry_record());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (Entry{"n\xC3\xA9\xF0\x9F\x98\x80", "", 18446744073709551615ULL, 2}));
}

// Array elements are matched to fields by position and object members by name, so the shuffled
// keys of the second text must give the same Entry as the first. Blanks around the whole value are
// allowed.
TEST(RecordReader, ArrayFormReadsLikeTheObjectForm) {
  auto a = read_text(R"( ["a","f",1,2] )", entry_record());
  auto o = read_text(R"({"folder":"f","version":2,"size":1,"name":"a"})", entry_record());
  ASSERT_TRUE(a.ok() && o.ok());
  EXPECT_EQ(*a, *o);
}

// The entry y uses the array form inside an object, showing that the two forms can be mixed at
// different levels. The key x occurs twice: in a map the later entry replaces the earlier one,
// leaving two entries in all, whereas a repeated field name in a record is an error.
TEST(RecordReader, NestedRecordsMapsAndFixedArraysRead) {
  auto r = read_text(R"({"salt":[0,1,2,255],"files":{"x":{"name":"a","size":1,"version":1},)"
                     R"("y":["b","",2,3],"x":{"name":"c","size":5,"version":9}}})",
                     doc_record());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->salt, (std::array<std::uint8_t, 4>{0, 1, 2, 255}));
  ASSERT_EQ(r->files.size(), 2U);
  EXPECT_EQ(r->files.at("x").name, "c") << "a repeated identifier keeps the later entry";
  EXPECT_EQ(r->files.at("y").version, 3U);
}

// One field for each kind of value the writer handles here, with two optionals that differ in how
// an empty one is written. Equality compares all members, which lets the round trip be checked
// with a single comparison.
struct Note {
  std::string id;
  std::optional<std::string> left_out;  // written only when set
  std::optional<std::string> as_null;   // written as null when none
  Kind kind = Kind::Timed;
  std::int64_t hours = 0;
  bool flag = false;
  std::vector<std::uint16_t> marks;
  std::map<std::string, Entry> entries;
  friend bool operator==(const Note&, const Note&) = default;
};

// Writing and reading are checked against the same expected text rather than against each other,
// so a mistake made alike in both directions still shows up.
TEST(RecordWriter, WritesEveryFieldInDeclarationOrderAndReadsBack) {
  // Missing::Omitted drops the key when the optional is empty, while a plain optional field writes
  // null. Both read back as none, so the round trip holds either way. The ordered map keeps the
  // written order of entries tied to their keys.
  static const auto note_record =
      Record<Note>("Note")
          .field("id", &Note::id)
          .field("left_out", &Note::left_out, Missing::Omitted)
          .field("as_null", &Note::as_null)
          .field("kind", &Note::kind,
                 enum_of<Kind>({{"timed", Kind::Timed}, {"indefinite", Kind::Indefinite}}))
          .field("hours", &Note::hours)
          .field("flag", &Note::flag)
          .field("marks", &Note::marks)
          .field("entries", &Note::entries, ordered_map_of(entry_record()));
  struct Case {
    const char* label;
    Note note;
    std::string text;
  };
  // The first case drives the optionals, the list and the map empty, and the second fills them
  // all. The quote and line feed in the second id must come out escaped, and 65535 is the largest
  // value a 16-bit mark can hold.
  const Case cases[] = {
      {"nones",
       {"a", std::nullopt, std::nullopt, Kind::Indefinite, -3, false, {}, {}},
       R"({"id":"a","as_null":null,"kind":"indefinite","hours":-3,"flag":false,"marks":[],)"
       R"("entries":{}})"},
      {"every field set",
       {"\"q\"\n", "x", "y", Kind::Timed, 9, true, {1, 65535}, {{"k", Entry{"n", "", 7, 1}}}},
       R"({"id":"\"q\"\n","left_out":"x","as_null":"y","kind":"timed","hours":9,"flag":true,)"
       R"("marks":[1,65535],"entries":{"k":{"name":"n","folder":"","size":7,"version":1}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_text(c.note, note_record), c.text) << c.label;
    const auto back = read_text(c.text, note_record);
    ASSERT_TRUE(back.ok()) << c.label << ": " << back.error().text();
    EXPECT_EQ(back.value(), c.note) << c.label;
  }
  // The byte FF cannot occur in UTF-8, so the writer puts U+FFFD (EF BF BD) in its place instead
  // of failing, and sets the flag to tell the caller that the text differs from the value. The
  // flag starts out false so that the final check proves the writer set it. The pretty layout
  // indents by two spaces and ends without a line feed.
  bool replaced = false;
  EXPECT_EQ(write_text(Entry{"a\xff", "", 1, 1}, entry_record(), Layout::Pretty, &replaced),
            "{\n  \"name\": \"a\xEF\xBF\xBD\",\n  \"folder\": \"\",\n  \"size\": 1,\n"
            "  \"version\": 1\n}");
  EXPECT_TRUE(replaced);
}

// Too few elements are noticed at the closing bracket: in {"salt":[1,2,3] that is column 15. One
// too many is noticed as soon as the surplus element is met, so the fifth number is reported at
// its own column 18, not at the bracket after it. An error inside an entry keeps the inner
// position: the missing size is reported at column 43, the brace that closes x, not at the end of
// the document.
TEST(RecordReader, NestedErrorsArePositionedWhereTheInnerValueEnds) {
  const std::vector<TextCase> cases = {
      {"short salt", R"({"salt":[1,2,3],"files":{}})",
       "invalid length 3, expected an array of length 4 at line 1 column 15"},
      {"long salt", R"({"salt":[1,2,3,4,5],"files":{}})",
       "trailing characters at line 1 column 18"},
      {"salt byte too big", R"({"salt":[1,2,3,256],"files":{}})",
       "invalid value: integer `256`, expected u8 at line 1 column 18"},
      {"inner missing field", R"({"salt":[1,2,3,4],"files":{"x":{"name":"a"}}})",
       "missing field `size` at line 1 column 43"},
      {"entry of the wrong type", R"({"salt":[1,2,3,4],"files":{"x":7}})",
       "invalid type: integer `7`, expected struct Entry at line 1 column 32"},
      {"files of the wrong type", R"({"salt":[1,2,3,4],"files":[]})",
       "invalid type: sequence, expected a map at line 1 column 26"},
      {"both missing names salt first", R"({})", "missing field `salt` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = read_text(c.text, doc_record());
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error().text(), c.error) << c.label;
  }
}

// The limit covers values that are skipped as well, because they are still walked to be checked.
// With 126 brackets the record's own brace makes 127 levels, which is allowed; one more bracket
// makes 128 and is refused.
TEST(RecordReader, NestingIsLimitedTo127LevelsSkippedValuesIncluded) {
  auto nested = [](int levels) {
    return R"({"name":"a","size":1,"version":1,"x":)" +
           std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']') + "}";
  };
  EXPECT_EQ(entry_error(nested(126)), "<ok>");
  // The record itself is the first level; the 128th bracket is refused.
  const std::string deep = nested(127);
  EXPECT_EQ(entry_error(deep),
            "recursion limit exceeded at line 1 column " + std::to_string(deep.find('[') + 127));
  // A long flat run of skipped siblings costs no depth.
  std::string wide = R"({"name":"a","size":1,"version":1,"x":[)";
  for (int i = 0; i < 1000; ++i) wide += "[[]],";
  wide += "{}]}";
  EXPECT_EQ(entry_error(wide), "<ok>");
}

// An absent note and an explicit null give the same result, so a caller cannot tell them apart
// after reading. The array text also uses the other spelling of an enumeration, an object with the
// name as its single key and null as its value.
TEST(RecordReader, OptionalFieldsReadMissingAndNullAsNone) {
  auto missing = read_text(R"({"id":"i","kind":"timed","hours":-3,"flag":true})", lock_record());
  auto null =
      read_text(R"({"id":"i","note":null,"kind":"timed","hours":1,"flag":false})", lock_record());
  auto given = read_text(R"(["i","n",{"indefinite":null},5,true])", lock_record());
  ASSERT_TRUE(missing.ok() && null.ok() && given.ok());
  EXPECT_EQ(missing->note, std::nullopt);
  EXPECT_EQ(missing->hours, -3);
  EXPECT_EQ(null->note, std::nullopt);
  EXPECT_EQ(given->note, "n");
  EXPECT_EQ(given->kind, Kind::Indefinite);
}

// Leaving out a position would shift the meaning of those after it, so the array form asks for
// note although the object form does not. The length reported is the index of the first field that
// could not be filled: 1, for note. With Entry, ["a"] reports 2, since folder is filled by its
// default and size at index 2 is the one that fails.
TEST(RecordReader, OptionalFieldsAreStillRequiredInTheArrayForm) {
  auto r = read_text(R"(["i"])", lock_record());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "invalid length 1, expected struct Lock with 5 elements at line 1 column 5");
}

// In the object form a second key is refused where the closing brace should have come, so the
// position is column 21, the end of the first null. For i64, 2.0 is refused although it is a whole
// number, because its spelling makes it a float. 9223372036854775808 is one above the i64 maximum
// but still fits 64 unsigned bits, so it is reported as an integer out of range rather than as a
// float.
TEST(RecordReader, EnumsAcceptExactNamesOnly) {
  const std::vector<TextCase> cases = {
      {"wrong case", R"({"kind":"Timed"})",
       "unknown variant `Timed`, expected `timed` or `indefinite` at line 1 column 15"},
      {"number", R"({"kind":5})", "expected value at line 1 column 9"},
      {"enumeration form with a value", R"({"kind":{"timed":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 18"},
      {"enumeration form with two keys", R"({"kind":{"timed":null,"x":null}})",
       "expected value at line 1 column 21"},
      {"i64 from a float", R"({"hours":2.0})",
       "invalid type: floating point `2.0`, expected i64 at line 1 column 12"},
      {"i64 beyond range", R"({"hours":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28"},
      {"bool from a string", R"({"flag":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto r = read_text(c.text, lock_record());
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error().text(), c.error) << c.label;
  }
}

// A codec of this kind can fail in two ways. If the value is not a string, the function is not
// consulted and the description given first appears after "expected". If it is a string, the
// function's own error text is used as it stands, with the position of the closing quote: column 4
// in ["3"].
TEST(RecordReader, StringParsedCodecsReportTheirOwnReasonAfterTheString) {
  const auto even =
      string_parsed<int>("an even number text", [](std::string_view s) -> Result<int, std::string> {
        if (s == "2") return 2;
        return err(std::string("not even"));
      });
  auto ok = read_text(R"( "2" )", even);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 2);
  EXPECT_EQ(read_text(R"(["3"])", vector_of(even)).error().text(), "not even at line 1 column 4");
  EXPECT_EQ(read_text("3", even).error().text(),
            "invalid type: integer `3`, expected an even number text at line 1 column 1");
}

// Without a description argument, the codec follows from the requested type. The lowest i64 must
// read exactly, and one below it no longer fits an integer, so it is reported as a float at column
// 20, the length of the text. The expected string needs its explicit length 9, since it ends in a
// NUL that would otherwise cut it short.
TEST(RecordReader, DefaultCodecsReadPlainValues) {
  EXPECT_EQ(*read_text<std::vector<std::string>>(R"(["a", "b"])"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*read_text<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(
      read_text<std::int64_t>("-9223372036854775809").error().text(),
      "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 20");
  EXPECT_EQ(read_text<std::string>(R"("\"\\\/\b\f\n\r\t\u0000")").value(),
            std::string("\"\\/\b\f\n\r\t\0", 9));
}

// Cutting the text at every byte stops the reader inside keys, escapes, surrogate pairs, numbers,
// literals and the skipped value x in turn. Each cut must give an error, and its column may not
// exceed the bytes supplied; the empty prefix gives column 0.
TEST(RecordReader, EveryCutOffPrefixFailsWithAPositionInsideTheText) {
  const std::string full =
      "{\"salt\":[1,2,3,4],\"x\":{\"k\":[true,false,null,-1.5e+3,\"\\u00e9\\n\"]},"
      "\"files\":{\"id\":[\"n\\ud83d\\ude00\",\"f\",18446744073709551615,4294967295]}}";
  // The full text has to read cleanly first, or the failures below would prove nothing about the
  // cutting.
  ASSERT_TRUE(read_text(full, doc_record()).ok());
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto r = read_text(std::string_view(full).substr(0, n), doc_record());
    ASSERT_FALSE(r.ok()) << n;
    // The line stays 1 because the \\n in the text is an escape sequence, not a real line feed.
    EXPECT_EQ(r.error().line, 1U) << n;
    EXPECT_LE(r.error().column, n) << n << ": " << r.error().text();
  }
}

// Asking for an unsigned integer makes the reader refuse each float and quote it in the message,
// which is how the formatting becomes visible. Whole numbers keep a ".0" so that they still look
// like floats. Plain notation is used for 0.0001 and 100.0, while 1e-5 and 1e15 take an exponent
// of at least two digits with its sign.
TEST(RecordReader, FloatsAreDescribedInTheShortestRoundTripForm) {
  struct Case {
    double v;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {1e-5, "1e-05"},
      {1e-6, "1e-06"},
      {1.5e-7, "1.5e-07"},
      {1e16, "1e+16"},
      {1e15, "1e+15"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {-2.5e300, "-2.5e+300"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    const auto r = read_value<std::uint64_t>(nlohmann::json(c.v));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(),
              std::string("invalid type: floating point `") + c.text + "`, expected u64")
        << c.text;
    // Feeding the printed form back through the text reader must yield the same message, which
    // shows that the shortest digits still name the same double. The message member is compared,
    // not text(), because the text reader would add a position.
    EXPECT_EQ(read_text<std::uint64_t>(c.text).error().message, r.error().message) << c.text;
  }
}

// Values already parsed (command arguments): same wording, no positions.

TEST(ValueReader, RecordsReadFromParsedValues) {
  auto r = read_value(nlohmann::json::parse(R"({"version":2,"name":"a","size":1,"x":[1]})"),
                      entry_record());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Entry{"a", "", 1, 2}));
  auto a = read_value(nlohmann::json::parse(R"(["a","f",1,2])"), entry_record());
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->folder, "f");
}

// The json member must be valid JSON, since nlohmann parses it before the reader under test runs.
// Syntax errors therefore belong with the text cases above.
struct ValueCase {
  const char* label;
  const char* json;
  std::string error;
};

TEST(ValueReader, RecordErrorsCarryNoPosition) {
  const std::vector<ValueCase> cases = {
      {"missing", R"({"name":"a","size":1})", "missing field `version`"},
      {"wrong type", R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {"too long", R"(["a","f",1,2,3])", "trailing characters"},
      {"too short", R"(["a","f",1])", "invalid length 3, expected struct Entry with 4 elements"},
      {"not a record", "true", "invalid type: boolean `true`, expected struct Entry"},
      {"negative", R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    auto r = read_value(nlohmann::json::parse(c.json), entry_record());
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error().text(), c.error) << c.label;
    EXPECT_EQ(r.error().line, 0U);
  }
}

// An enumeration is accepted as a plain name or as an object with that name as its one key and
// null beneath it. An empty object has no name to look up and gets the same "expected value" as a
// number does.
TEST(ValueReader, EnumsReadFromStringsAndSingleKeyMaps) {
  const auto kind = enum_of<Kind>({{"timed", Kind::Timed}, {"indefinite", Kind::Indefinite}});
  EXPECT_EQ(*read_value(nlohmann::json("indefinite"), kind), Kind::Indefinite);
  EXPECT_EQ(*read_value(nlohmann::json::parse(R"({"timed":null})"), kind), Kind::Timed);
  const std::vector<ValueCase> cases = {
      {"unknown", R"("Timed")", "unknown variant `Timed`, expected `timed` or `indefinite`"},
      {"empty map", "{}", "expected value"},
      {"number", "5", "expected value"},
      {"value in the map", R"({"timed":false})", "invalid type: boolean `false`, expected unit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_value(nlohmann::json::parse(c.json), kind).error().text(), c.error) << c.label;
  }
}

// Here error() is already the plain message, with no text() call needed. An error inside a list
// names the offending element's type without its index. A signed 7 is accepted for u32 because the
// sign of the value counts, not the integer type nlohmann stored it in, while -1 is refused as out
// of range.
TEST(CommandArguments, GiveTheReasonText) {
  using nlohmann::json;
  EXPECT_EQ(read_arg<std::string>(json(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_arg<bool>(json(nullptr)).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_arg<std::int64_t>(json(1.5)).error(),
            "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(read_arg<std::uint64_t>(json(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_arg<std::vector<std::string>>(json::parse(R"(["a",1])")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_arg<std::vector<std::string>>(json("a")).error(),
            "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(read_arg<std::optional<std::string>>(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(read_arg<std::optional<std::string>>(json("x")).value(), "x");
  EXPECT_EQ(read_arg<std::int64_t>(json(std::int64_t{-7})).value(), -7);
  EXPECT_EQ(read_arg<std::uint32_t>(json(std::int64_t{7})).value(), 7U)
      << "a non-negative signed value is an unsigned integer";
  EXPECT_EQ(read_arg<std::uint32_t>(json(4294967296ULL)).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_arg(json::parse(R"({"id":"i","kind":"x","hours":1,"flag":true})"), lock_record())
                .error(),
            "unknown variant `x`, expected `timed` or `indefinite`");
}

// A call's numbers are echoed as they were written, whatever the process's
// locale calls a decimal point.
TEST(DocumentReader, KeepsTheWrittenFormOfTopLevelNumbers) {
  const std::string text =
      R"({"u":7,"neg":-3,"zero":-0,"f":1.50,"e":1E2,"big":18446744073709551616,)"
      R"("nested":{"x":2.5},"list":[1.0]})";
  // Numbers inside nested and list are absent on purpose: spellings are kept for direct members of
  // the document alone. Forms that a conversion would lose, such as 1.50, 1E2 and the integer
  // beyond 64 bits, must survive character for character.
  const std::map<std::string, std::string, std::less<>> written = {
      {"u", "7"},    {"neg", "-3"}, {"zero", "-0"},
      {"f", "1.50"}, {"e", "1E2"},  {"big", "18446744073709551616"},
  };
  // An ASSERT inside a lambda leaves just the lambda, so a failure in the first call does not stop
  // the second. The value of f is checked too, because a conversion that obeyed a comma locale
  // would stop at the point and give 1 instead of 1.5.
  const auto check = [&](const char* label) {
    auto read = read_document(text);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(read.value().number_texts, written) << label;
    EXPECT_EQ(read.value().value["f"].get<double>(), 1.5) << label;
  };
  check("C locale");
  // A null second argument asks for the current locale without changing it. The answer is copied
  // into a string because the next setlocale call may overwrite the buffer it points to.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) return;  // not installed here
  check("a locale whose decimal point is a comma");
  // The locale belongs to the whole process, so leaving it changed would affect the tests that run
  // afterwards.
  std::setlocale(LC_NUMERIC, before.c_str());
}

// A text may hold a secret: once a read has ended, the only copy of a string
// in this process is the one the caller got (wiped here), neither in the
// record reader's string store nor in the parser's string buffer. The text
// spells the secret with escapes, so only a decoded copy can match; the
// padding before it keeps it clear of what the heap writes into freed blocks.
TEST(SecretTexts, AReadLeavesNoCopyOfAStringBehind) {
  if (!testing::kMemoryCountable) GTEST_SKIP() << "memory cannot be counted in this build";
  // The test's only copy of the secret is the one it looks for.
  std::vector<std::string> needles(1);
  needles[0] = testing::fresh_secret(48);
  // A reference, because a second string holding the secret would itself be found by the count at
  // the end.
  const std::string& secret = needles[0];
  std::string escaped;
  for (char c : secret) {
    escaped += "\\u00";
    escaped += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4];
    escaped += "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
  }
  const std::string text =
      R"({"pad":")" + std::string(16000, 'x') + R"(","key":")" + escaped + R"("})";
  // sodium_memzero is used because a plain memset on memory about to be freed may be removed by
  // the optimiser. The string is taken by reference so that the caller's copy is the one cleared.
  const auto wipe = [](std::string& s) { sodium_memzero(s.data(), s.size()); };
  struct Case {
    std::string label;
    std::function<void()> read_and_wipe;
  };
  // Each read happens inside its own function, so that its result is destroyed on return and
  // whatever the count then finds was left behind by the read. The equality check before wiping
  // proves that the secret really was decoded; without it, a reader that produced nothing would
  // pass.
  const std::vector<Case> cases = {
      {"record reader",
       [&] {
         auto read = read_text<std::map<std::string, std::string>>(text);
         ASSERT_TRUE(read.ok()) << read.error().text();
         ASSERT_EQ(read.value()["key"], secret);
         wipe(read.value()["key"]);
       }},
      {"document reader",
       [&] {
         auto read = read_document(text);
         ASSERT_TRUE(read.ok()) << read.error().text();
         // get_ref reaches the string stored inside the parsed value. Taking it with get would
         // create another copy, and wiping that one would leave the original in memory.
         auto& got = read.value().value["key"].get_ref<std::string&>();
         ASSERT_EQ(got, secret);
         wipe(got);
       }},
  };
  // The scan runs after each reader in turn, so the label tells which one was the latest to run
  // when a copy is found.
  for (const auto& c : cases) {
    c.read_and_wipe();
    EXPECT_EQ(testing::count_in_memory(::getpid(), needles)[0], 0u) << c.label;
  }
}

}  // namespace
}  // namespace tavilund::json
