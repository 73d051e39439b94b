/*
 * Pins down how a lock is stored and timed: its exact JSON text, the forms the reader accepts or
 * refuses, its storage key, and the arithmetic of expiry and lifetime. Two sample locks, one timed
 * and one indefinite, serve as input to the writer and as the expected result of the reader, so
 * both directions are held to the same values. The reader's cases sit in two tables, each walked
 * by one test. Times come from a fixed instant, not from a clock, so results can be compared for
 * equality down to the nanosecond.
 */
#include "locks/lock_file.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "lib/clock.hpp"

namespace tavilund {
namespace {

constexpr UtcTime kLockedAt{1'741'079'707, 250'000'000};  // 2025-03-04T09:15:07.250Z

// The base sample, from which the other samples are made by changing single fields. Its values
// must stay in step with kTimedText and the texts in the case tables, which spell them out again.
LockFile timed_lock() {
  LockFile lock;
  lock.file_id = "0123456789ab";
  lock.locked_by = "Ann";
  lock.locked_at = kLockedAt;
  // 8 * 3600 = 28,800 seconds later with the nanoseconds carried over, so 09:15:07.250 becomes
  // 17:15:07.250 on the same day.
  lock.expires_at = UtcTime{kLockedAt.seconds + 8 * 3600, kLockedAt.nanos};
  lock.lock_type = LockType::Timed;
  lock.version = 1;
  return lock;
}

LockFile indefinite_lock() {
  LockFile lock = timed_lock();
  // Expiry and type are separate fields, so both have to change: clearing the expiry alone would
  // leave a timed lock without one, which the reader also accepts.
  lock.expires_at.reset();
  lock.lock_type = LockType::Indefinite;
  return lock;
}

// Compared byte for byte, so indentation, key order, the three fraction digits, the Z and the
// missing final newline all count.
const std::string kTimedText =
    "{\n"
    "  \"file_id\": \"0123456789ab\",\n"
    "  \"locked_by\": \"Ann\",\n"
    "  \"locked_at\": \"2025-03-04T09:15:07.250Z\",\n"
    "  \"expires_at\": \"2025-03-04T17:15:07.250Z\",\n"
    "  \"lock_type\": \"timed\",\n"
    "  \"version\": 1\n"
    "}";

TEST(LockFileText, IsTwoSpaceJsonWithTheKeysInFieldOrder) {
  const auto text = serialize_lock_file(timed_lock());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), kTimedText);
}

// The key stays in the text with null as its value; it is not left out, although the reader
// accepts a text without it.
TEST(LockFileText, OfAnIndefiniteLockWritesExpiresAtAsNull) {
  const auto text = serialize_lock_file(indefinite_lock());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            "{\n"
            "  \"file_id\": \"0123456789ab\",\n"
            "  \"locked_by\": \"Ann\",\n"
            "  \"locked_at\": \"2025-03-04T09:15:07.250Z\",\n"
            "  \"expires_at\": null,\n"
            "  \"lock_type\": \"indefinite\",\n"
            "  \"version\": 1\n"
            "}");
}

TEST(LockFileText, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  LockFile lock = indefinite_lock();
  // Here the tab is a real control character, while the raw string searched for below holds a
  // backslash and a t. The non-ASCII letters must come through as they are.
  lock.locked_by = "Zoë \"Z\" \\ 日本\t";
  const auto text = serialize_lock_file(lock);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text.value().find(R"("locked_by": "Zoë \"Z\" \\ 日本\t",)"), std::string::npos);
  const auto back = parse_lock_file(text.value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), lock);
}

TEST(LockFileText, IsRefusedRatherThanAlteredForTextThatIsNotUtf8) {
  LockFile lock = timed_lock();
  // The byte 0xff occurs nowhere in valid UTF-8, so the name can't be written to JSON unchanged.
  lock.locked_by = "Ann\xff";
  const auto text = serialize_lock_file(lock);
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(std::holds_alternative<LockError::Serialization>(text.error().v));
}

// The key is written out as a literal, so a change of layout, which would leave locks already
// stored under the old keys unfound, fails here.
TEST(LockKey, IsTheLocksPrefixTheIdentifierAndDotLock) {
  EXPECT_EQ(lock_key("0123456789ab"), ".tavilund/locks/0123456789ab.lock");
}

// The two spellings aren't interchangeable: the reader refuses the list's "Timed" in a stored
// lock, as the first case of refuse_cases shows.
TEST(LockTypeTexts, AreLowerCaseStoredAndCapitalisedInTheFileList) {
  EXPECT_EQ(lock_type_stored_text(LockType::Timed), "timed");
  EXPECT_EQ(lock_type_stored_text(LockType::Indefinite), "indefinite");
  EXPECT_EQ(lock_type_list_text(LockType::Timed), "Timed");
  EXPECT_EQ(lock_type_list_text(LockType::Indefinite), "Indefinite");
}

struct ReadCase {
  std::string name;
  std::string text;
  LockFile expected;
};

// Each text is paired with the whole lock it must yield. In the offset case, 10:15:07.25+01:00 and
// 12:15:07.250-05:00 come out as 09:15:07.250 and 17:15:07.250 UTC.
std::vector<ReadCase> read_cases() {
  // Expected both for a null expires_at and for an absent one: the reader takes the two alike and
  // keeps the type as timed.
  LockFile timed_without_expiry = timed_lock();
  timed_without_expiry.expires_at.reset();
  LockFile version_two = timed_lock();
  version_two.version = 2;
  LockFile other_id = indefinite_lock();
  // Parsing doesn't check the identifier's form, so a caller that relies on it has to check it
  // itself.
  other_id.file_id = "not-an-id";
  return {
      {"the stored text", kTimedText, timed_lock()},
      {"the compact form in another key order",
       R"({"version":1,"lock_type":"indefinite","locked_at":"2025-03-04T09:15:07.250Z",)"
       R"("locked_by":"Ann","file_id":"0123456789ab"})",
       indefinite_lock()},
      {"the array of the six values",
       R"(["0123456789ab","Ann","2025-03-04T09:15:07.250Z","2025-03-04T17:15:07.250Z","timed",1])",
       timed_lock()},
      {"an offset converted to UTC",
       R"({"file_id":"0123456789ab","locked_by":"Ann","locked_at":"2025-03-04T10:15:07.25+01:00",)"
       R"("expires_at":"2025-03-04T12:15:07.250-05:00","lock_type":"timed","version":1})",
       timed_lock()},
      {"an extra key",
       R"({"file_id":"0123456789ab","locked_by":"Ann","locked_at":"2025-03-04T09:15:07.250Z",)"
       R"("host":{"name":"pc","ids":[1,2]},"lock_type":"indefinite","version":1})",
       indefinite_lock()},
      {"version 2",
       R"({"file_id":"0123456789ab","locked_by":"Ann","locked_at":"2025-03-04T09:15:07.250Z",)"
       R"("expires_at":"2025-03-04T17:15:07.250Z","lock_type":"timed","version":2})",
       version_two},
      {"timed with expires_at null",
       R"({"file_id":"0123456789ab","locked_by":"Ann","locked_at":"2025-03-04T09:15:07.250Z",)"
       R"("expires_at":null,"lock_type":"timed","version":1})",
       timed_without_expiry},
      {"timed without expires_at",
       R"({"file_id":"0123456789ab","locked_by":"Ann","locked_at":"2025-03-04T09:15:07.250Z",)"
       R"("lock_type":"timed","version":1})",
       timed_without_expiry},
      {"the enumeration form of lock_type",
       R"({"file_id":"0123456789ab","locked_by":"Ann","locked_at":"2025-03-04T09:15:07.250Z",)"
       R"("lock_type":{"indefinite":null},"version":1})",
       indefinite_lock()},
      {"a file_id that is not checked",
       R"({"file_id":"not-an-id","locked_by":"Ann","locked_at":"2025-03-04T09:15:07.250Z",)"
       R"("lock_type":"indefinite","version":1})",
       other_id},
  };
}

TEST(ParseLockFile, ReadsEveryFormTheReaderAccepts) {
  for (const auto& c : read_cases()) {
    const auto read = parse_lock_file(c.text);
    // A failed ASSERT leaves the test, so value() isn't reached on a failed read, and the message
    // calls error() only when there is one.
    ASSERT_TRUE(read.ok()) << c.name << ": " << display(read.error());
    EXPECT_EQ(read.value(), c.expected) << c.name;
  }
}

struct RefuseCase {
  std::string name;
  std::string text;
  std::string message;
};

// Ends after a comma, so a case only adds the remaining fields and the closing brace.
const std::string kHead =
    R"({"file_id":"0123456789ab","locked_by":"Ann","locked_at":"2025-03-04T09:15:07.250Z",)";

// Columns count from 1 and mark where reading stopped. For "Timed", 83 characters of kHead, 11 for
// the quoted key, 1 for the colon and 7 for the quoted value give column 102. A text with several
// faults yields just the first one met: the repeated file_id is reported, not the fields still
// absent.
std::vector<RefuseCase> refuse_cases() {
  // kHead is 83 characters long.
  return {
      {"lock_type Timed", kHead + R"("lock_type":"Timed","version":1})",
       "unknown variant `Timed`, expected `timed` or `indefinite` at line 1 column 102"},
      {"no version", kHead + R"("lock_type":"timed"})",
       "missing field `version` at line 1 column 103"},
      {"text after the closing brace", kHead + R"("lock_type":"timed","version":1} x)",
       "trailing characters at line 1 column 117"},
      {"file_id twice", R"({"file_id":"a","file_id":"b"})",
       "duplicate field `file_id` at line 1 column 24"},
      {"array of five values", R"(["0123456789ab","Ann","2025-03-04T09:15:07.250Z",null,"timed"])",
       "invalid length 5, expected struct LockFile with 6 elements at line 1 column 62"},
      {"array of seven values",
       R"(["0123456789ab","Ann","2025-03-04T09:15:07.250Z",null,"timed",1,2])",
       "trailing characters at line 1 column 65"},
      {"version -1", kHead + R"("lock_type":"timed","version":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 115"},
      {"locked_at not RFC 3339", R"({"locked_at":"2025-03-04"})",
       "premature end of input at line 1 column 25"},
      {"locked_by a number", R"({"file_id":"a","locked_by":7})",
       "invalid type: integer `7`, expected a string at line 1 column 28"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
  };
}

TEST(ParseLockFile, RefusesWithTheReadersMessage) {
  for (const auto& c : refuse_cases()) {
    const auto read = parse_lock_file(c.text);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(display(read.error()), "Serialization error: " + c.message) << c.name;
  }
}

// Hours become seconds and the nanoseconds stay: 168 hours add 604,800. Zero and negative counts
// are computed too, not refused.
TEST(TimedLockExpiry, IsExactlyTheHoursAfterTheLockWasTaken) {
  EXPECT_EQ(timed_lock_expiry(kLockedAt, 8), (UtcTime{kLockedAt.seconds + 28'800, 250'000'000}));
  EXPECT_EQ(timed_lock_expiry(kLockedAt, 168), (UtcTime{kLockedAt.seconds + 604'800, 250'000'000}));
  EXPECT_EQ(timed_lock_expiry(kLockedAt, 0), kLockedAt);
  EXPECT_EQ(timed_lock_expiry(kLockedAt, -1), (UtcTime{kLockedAt.seconds - 3'600, 250'000'000}));
}

TEST(TimedLockExpiry, RefusesExpiriesThatCannotBeWrittenInAReadableForm) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(timed_lock_expiry(kLockedAt, kMax).has_value());
  EXPECT_FALSE(timed_lock_expiry(kLockedAt, kMin).has_value());
  // Times 3600 this is 8.28 trillion seconds, which fits in 64 bits but lies far past year 9999,
  // so the date range has to be checked as well as overflow.
  EXPECT_FALSE(timed_lock_expiry(kLockedAt, 2'300'000'000).has_value());
  // The last hour that still lies in year 9999 is accepted, the next is not.
  const std::int64_t hours_left = (kMaxUtcTime.seconds - kLockedAt.seconds) / 3600;
  // The division rounds down, so hours_left is the largest whole number of hours that fits.
  EXPECT_TRUE(timed_lock_expiry(kLockedAt, hours_left).has_value());
  EXPECT_FALSE(timed_lock_expiry(kLockedAt, hours_left + 1).has_value());
  EXPECT_FALSE(
      new_lock_file("0123456789ab", "Ann", LockType::Timed, hours_left + 1, kLockedAt).has_value());
}

TEST(NewLockFile, TakesBothTimesFromOneReading) {
  const auto timed = new_lock_file("0123456789ab", "Ann", LockType::Timed, 8, kLockedAt);
  ASSERT_TRUE(timed.has_value());
  EXPECT_EQ(*timed, timed_lock());
  // An indefinite lock ignores the duration, even one that could not be added.
  const auto indefinite = new_lock_file("0123456789ab", "Ann", LockType::Indefinite,
                                        std::numeric_limits<std::int64_t>::max(), kLockedAt);
  // The maximum duration passed here would be refused for a timed lock, so a value shows that it
  // never enters the calculation.
  ASSERT_TRUE(indefinite.has_value());
  EXPECT_EQ(*indefinite, indefinite_lock());
}

// How long a lock lasts from its locked_at, grace included: measured on the
// lock's own two times, so no member's clock enters it.
TEST(LockLifetime, IsTheSpanOfTheLockPlusTheGraceWhereOneCanBeTold) {
  struct Case {
    std::string name;
    UtcTime locked_at;
    std::optional<UtcTime> expires_at;
    std::optional<Duration> lifetime;
  };
  // The grace is 300 seconds: a 60-second lock with one extra nanosecond lasts 360 seconds and 1
  // nanosecond. In the last case the difference between the two times overflows 64 bits, so the
  // answer is no lifetime.
  const std::vector<Case> cases = {
      {"8 hours", kLockedAt, UtcTime{kLockedAt.seconds + 8 * 3600, kLockedAt.nanos},
       Duration{8 * 3600 + 300, 0}},
      {"to the nanosecond", kLockedAt, UtcTime{kLockedAt.seconds + 60, kLockedAt.nanos + 1},
       Duration{360, 1}},
      {"expiring as it was taken", kLockedAt, kLockedAt, Duration{300, 0}},
      {"no expiry", kLockedAt, std::nullopt, std::nullopt},
      {"the whole range", kMinUtcTime, kMaxUtcTime,
       Duration{kMaxUtcTime.seconds - kMinUtcTime.seconds + 300,
                kMaxUtcTime.nanos - kMinUtcTime.nanos}},
      {"hand-built times no span holds", UtcTime{std::numeric_limits<std::int64_t>::min(), 0},
       UtcTime{std::numeric_limits<std::int64_t>::max(), 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The type stays timed throughout, so the case without an expiry shows that the absent time
    // alone is enough to give no lifetime.
    LockFile lock = timed_lock();
    lock.locked_at = c.locked_at;
    lock.expires_at = c.expires_at;
    EXPECT_EQ(lock_lifetime(lock), c.lifetime) << c.name;
  }
}

}  // namespace
}  // namespace tavilund
