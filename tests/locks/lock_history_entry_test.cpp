/*
 * Checks lock history entries as text, from one JSON line up to a whole history. Small tables of
 * named cases feed the loops, which pass each case's name to the assertions so that a failure says
 * which row broke. Fixed times and manual clocks make the expected text exact to the byte. Parsing
 * one line is strict and returns an error with a position, while parsing a whole text drops what
 * it cannot read and carries on, so the two are tested apart.
 */
#include "locks/lock_history_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/clock.hpp"

namespace tavilund {
namespace {

constexpr UtcTime kAt{1'741'079'707, 123'456'789};  // 2025-03-04T09:15:07.123456789Z

// The expiry is set for a timed lock alone, one hour after the checkout: 09:15:07.123456789 gives
// 10:15:07.123456789. An indefinite lock leaves it unset, which is what lets the expected line
// lack the expires_at key.
LockFile sample_lock(LockType type) {
  LockFile lock;
  lock.file_id = "0123456789ab";
  lock.locked_by = "Ann";
  lock.locked_at = kAt;
  lock.lock_type = type;
  if (type == LockType::Timed) lock.expires_at = UtcTime{kAt.seconds + 3'600, kAt.nanos};
  return lock;
}

// One entry and its exact line, used in both directions: the entry must produce the line, and the
// line must read back as an equal entry.
struct LineCase {
  std::string name;
  LockHistoryEntry entry;
  std::string line;
};

// Rows with a reason and without one show that an empty reason is a value of its own: it is
// written as "reason":"", whereas an unset one leaves no key. A time on the whole second, as this
// clock gives, is written without a fraction, while kAt keeps its nine digits.
std::vector<LineCase> line_cases() {
  const ManualClock clock(UtcTime{1'741'168'800, 0});  // 2025-03-05T10:00:00Z
  LockHistoryEntry escaped = new_unlock_entry("0123456789ab", "Zoë \"Z\" \\ 日本\n", clock);
  return {
      {"a timed checkout", new_locked_entry(sample_lock(LockType::Timed)),
       R"({"file_id":"0123456789ab","action":"locked","by":"Ann",)"
       R"("at":"2025-03-04T09:15:07.123456789Z","lock_type":"timed",)"
       R"("expires_at":"2025-03-04T10:15:07.123456789Z"})"},
      {"an indefinite checkout", new_locked_entry(sample_lock(LockType::Indefinite)),
       R"({"file_id":"0123456789ab","action":"locked","by":"Ann",)"
       R"("at":"2025-03-04T09:15:07.123456789Z","lock_type":"indefinite"})"},
      {"a check-in", new_unlock_entry("0123456789ab", "Bo", clock),
       R"({"file_id":"0123456789ab","action":"unlocked","by":"Bo","at":"2025-03-05T10:00:00Z"})"},
      {"a broken lock with an empty reason",
       new_force_unlock_entry("0123456789ab", "Bo", "", clock),
       R"({"file_id":"0123456789ab","action":"force_unlocked","by":"Bo",)"
       R"("at":"2025-03-05T10:00:00Z","reason":""})"},
      {"escapes only quotes, backslashes and control characters", escaped,
       R"({"file_id":"0123456789ab","action":"unlocked","by":"Zoë \"Z\" \\ 日本\n",)"
       R"("at":"2025-03-05T10:00:00Z"})"},
  };
}

TEST(HistoryLine, IsCompactWithAbsentOptionalKeysLeftOut) {
  for (const auto& c : line_cases()) {
    const auto line = history_entry_to_json(c.entry);
    ASSERT_TRUE(line.ok()) << c.name;
    EXPECT_EQ(line.value(), c.line) << c.name;
    const auto back = parse_history_line(c.line);
    ASSERT_TRUE(back.ok()) << c.name << ": " << display(back.error());
    EXPECT_EQ(back.value(), c.entry) << c.name;
  }
}

TEST(HistoryLine, IsRefusedRatherThanAlteredForTextThatIsNotUtf8) {
  // The byte C3 opens a two-byte UTF-8 sequence, but "(" (28 hex) cannot continue it. Writing must
  // therefore fail, not put a replacement character into the reason.
  const auto line = history_entry_to_json(new_force_unlock_entry("0123456789ab", "Bo", "\xc3("));
  ASSERT_FALSE(line.ok());
  EXPECT_TRUE(std::holds_alternative<LockError::Serialization>(line.error().v));
}

TEST(HistoryEntryConstructors, StampTheClocksTimeAndOnlyABrokenLockHasAReason) {
  const ManualClock clock(kAt);
  const LockHistoryEntry unlocked = new_unlock_entry("0123456789ab", "Bo", clock);
  EXPECT_EQ(unlocked.action, HistoryAction::Unlocked);
  EXPECT_EQ(unlocked.at, kAt);
  EXPECT_FALSE(unlocked.lock_type || unlocked.expires_at || unlocked.reason);
  const LockHistoryEntry forced = new_force_unlock_entry("0123456789ab", "Bo", "left", clock);
  EXPECT_EQ(forced.action, HistoryAction::ForceUnlocked);
  EXPECT_EQ(forced.reason, "left");
  EXPECT_FALSE(forced.lock_type || forced.expires_at);
  // The system clock's reading carries the time of the call.
  const UtcTime before = now_utc();
  // With no clock passed the exact time cannot be known here, so the reading taken just before
  // serves as a lower bound.
  const LockHistoryEntry now = new_unlock_entry("0123456789ab", "Bo");
  EXPECT_LE(before, now.at);
}

TEST(HistoryKey, IsTheHistoryPrefixTheIdentifierAndDotJsonl) {
  EXPECT_EQ(history_key("0123456789ab"), ".tavilund/lock-history/0123456789ab.jsonl");
}

struct ReadCase {
  std::string name;
  std::string line;
  LockHistoryEntry expected;
};

// Forms that the writer does not produce but the parser must accept. Times with an offset are
// converted to UTC: 11:15:07+01:00 becomes 10:15:07Z and 08:15:07-01:00 becomes 09:15:07Z, so that
// row equals the plain timed entry. The array form goes by position: file_id, action, by, at,
// lock_type, expires_at, reason.
std::vector<ReadCase> read_cases() {
  LockHistoryEntry locked = new_locked_entry(sample_lock(LockType::Timed));
  LockHistoryEntry bare = locked;
  bare.lock_type.reset();
  bare.expires_at.reset();
  // Copied after the two resets, so it has neither a lock type nor an expiry, matching the two
  // nulls in the array row.
  LockHistoryEntry forced = bare;
  forced.action = HistoryAction::ForceUnlocked;
  forced.reason = "gone";
  return {
      {"null optional values and no reason key",
       R"({"file_id":"0123456789ab","action":"locked","by":"Ann",)"
       R"("at":"2025-03-04T09:15:07.123456789Z","lock_type":null,"expires_at":null})",
       bare},
      {"keys in another order, an unknown key and an offset",
       R"({"expires_at":"2025-03-04T11:15:07.123456789+01:00","lock_type":"timed",)"
       R"("host":[1,{"x":null}],"at":"2025-03-04T08:15:07.123456789-01:00","by":"Ann",)"
       R"("action":"locked","file_id":"0123456789ab"})",
       locked},
      {"the array of seven values",
       R"(["0123456789ab","force_unlocked","Ann","2025-03-04T09:15:07.123456789Z",null,null,)"
       R"("gone"])",
       forced},
      {"the enumeration form of the action",
       R"({"file_id":"0123456789ab","action":{"locked":null},"by":"Ann",)"
       R"("at":"2025-03-04T09:15:07.123456789Z"})",
       bare},
  };
}

TEST(ParseHistoryLine, ReadsEveryFormTheReaderAccepts) {
  for (const auto& c : read_cases()) {
    const auto read = parse_history_line(c.line);
    ASSERT_TRUE(read.ok()) << c.name << ": " << display(read.error());
    EXPECT_EQ(read.value(), c.expected) << c.name;
  }
}

// A null is read as an unset value, so reading and writing back does not reproduce the input byte
// for byte: the key disappears.
TEST(ParseHistoryLine, WritesANullLockTypeBackWithoutTheKey) {
  const auto read = parse_history_line(
      R"({"file_id":"0123456789ab","action":"unlocked","by":"Bo","at":"2025-03-05T10:00:00Z",)"
      R"("lock_type":null})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(
      history_entry_to_json(read.value()).value(),
      R"({"file_id":"0123456789ab","action":"unlocked","by":"Bo","at":"2025-03-05T10:00:00Z"})");
}

// The message is given without the "Serialization error: " prefix, which the test adds.
struct RefuseCase {
  std::string name;
  std::string line;
  std::string message;
};

// Ends in a comma so that a case can append its next key directly. The case without an action cuts
// that comma off and closes the object instead.
const std::string kHead = R"({"file_id":"0123456789ab","by":"Bo","at":"2025-03-05T10:00:00Z",)";

// Columns count from 1 and follow from that length. In the first row the action and its closing
// brace take 20 more characters, to column 84, then comes a space, so the stray brace is at 86. An
// unknown action is reported at the end of its value (64 + 19 = 83), a repeated key at the end of
// the second key (64 + 18 + 8 = 90). The bad time is reported although other fields are absent
// too, because values are checked as they are read.
std::vector<RefuseCase> refuse_cases() {
  // kHead is 64 characters long.
  return {
      {"text after the value", kHead + R"("action":"unlocked"} {})",
       "trailing characters at line 1 column 86"},
      {"an unknown action", kHead + R"("action":"released"})",
       "unknown variant `released`, expected one of `locked`, `unlocked`, `force_unlocked` at "
       "line 1 column 83"},
      {"a lock type in capitals", kHead + R"("action":"locked","lock_type":"Timed"})",
       "unknown variant `Timed`, expected `timed` or `indefinite` at line 1 column 101"},
      {"no action", kHead.substr(0, kHead.size() - 1) + "}",
       "missing field `action` at line 1 column 64"},
      {"the action twice", kHead + R"("action":"locked","action":"locked"})",
       "duplicate field `action` at line 1 column 90"},
      {"a time that is not RFC 3339", R"({"at":"yesterday"})",
       "input contains invalid characters at line 1 column 17"},
      {"not JSON", "unlocked by Bo", "expected value at line 1 column 1"},
      {"an array of six values", R"(["a","locked","Bo","2025-03-05T10:00:00Z",null,null])",
       "invalid length 6, expected struct LockHistoryEntry with 7 elements at line 1 column 52"},
  };
}

TEST(ParseHistoryLine, RefusesWithTheReadersMessage) {
  for (const auto& c : refuse_cases()) {
    const auto read = parse_history_line(c.line);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(display(read.error()), "Serialization error: " + c.message) << c.name;
  }
}

struct SplitCase {
  std::string text;
  std::vector<std::string> lines;
};

// Has no state of its own; it only ties the table's rows to the test body.
class SplitHistoryLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHistoryLines, EndsLinesAtLineFeedsWithOneCarriageReturnBefore) {
  const auto& c = GetParam();
  const auto got = split_history_lines(c.text);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines);
}

// A final line feed ends the last line and does not begin an empty one, yet text after it counts
// as a line. Just one carriage return goes, and only directly before a line feed: "a\r\r\n" keeps
// one, and the lone "\r" at the end of the text stays as a line.
INSTANTIATE_TEST_SUITE_P(Table, SplitHistoryLines,
                         ::testing::Values(SplitCase{"", {}},                      //
                                           SplitCase{"a\n", {"a"}},                //
                                           SplitCase{"a\nb", {"a", "b"}},          //
                                           SplitCase{"a\r\nb\r\n", {"a", "b"}},    //
                                           SplitCase{"\n\n", {"", ""}},            //
                                           SplitCase{"\r\n", {""}},                //
                                           SplitCase{"a\r\r\n", {"a\r"}},          //
                                           SplitCase{"a\rb\n\r", {"a\rb", "\r"}},  //
                                           SplitCase{"x\n\ny\n", {"x", "", "y"}}));

TEST(ParseHistoryText, SkipsBlankAndUnreadableLinesAndKeepsTheOrder) {
  const ManualClock clock(UtcTime{1'741'168'800, 0});
  const LockHistoryEntry first = new_locked_entry(sample_lock(LockType::Indefinite));
  const LockHistoryEntry second = new_force_unlock_entry("0123456789ab", "Bo", "", clock);
  // Has another file's identifier and is still expected in the result: the parser does not filter
  // entries by file.
  LockHistoryEntry foreign = new_unlock_entry("ba9876543210", "Cy", clock);
  // The second entry appears twice, but only its later copy counts, because the earlier one has "
  // {}" after the value. Both start with an ideographic space (E3 80 80) and the later one ends in
  // a no-break space (C2 A0), so trimming has to cover Unicode white space, not just ASCII. The
  // last line has no line feed and must still be read.
  const std::string text =
      history_entry_to_json(first).value() + "\r\n" +  //
      "\n" +                                           //
      "   \t\r\n" +                                    //
      "not json\n" +                                   //
      R"({"file_id":"a","action":"released","by":"x","at":"2025-03-05T10:00:00Z"})"
      "\n" +
      "\xe3\x80\x80" + history_entry_to_json(second).value() + " {}\n" + "\xe3\x80\x80" +
      history_entry_to_json(second).value() + "\xc2\xa0\n" + history_entry_to_json(foreign).value();
  const std::vector<LockHistoryEntry> expected = {first, second, foreign};
  EXPECT_EQ(parse_history_text(text), expected);
  EXPECT_TRUE(parse_history_text("").empty());
}

}  // namespace
}  // namespace tavilund
