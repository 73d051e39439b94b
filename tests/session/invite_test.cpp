/*
 * Pins the text form of invite codes: the prefix tavi: followed by unpadded base64url of one
 * compact JSON object. Codes are made with make_invite_code and read back with parse_invite, while
 * code_of wraps hand-written JSON so that payloads of other shapes can reach the parser. Error
 * texts are compared whole, so the text that comes back shows which check refused the code. The
 * export tests go through saved settings, and there save_config has to run before export_invite
 * has anything to encode.
 */
#include "session/invite.hpp"

#include <string>

#include <gtest/gtest.h>

#include "crypto/base64url.hpp"
#include "fixtures/member_home.hpp"

namespace tavilund {
namespace {

std::string code_of(std::string_view json) { return "tavi:" + base64url_encode(to_bytes(json)); }

const std::string kCannotRead = "Invalid invite code \u2014 cannot read payload";
const std::string kCorrupted = "Invalid invite code \u2014 corrupted data";
const std::string kPrefix = "Invalid invite code \u2014 must start with tavi:";

TEST(InviteCode, AMadeCodeParsesBackToTheSameTextsIncludingQuotesAndNonAscii) {
  // The first four fields hold what JSON must escape or carry as UTF-8: an accented letter,
  // quotes, a backslash, a newline. The empty region is a value like any other, not a missing
  // field.
  const InviteConnection c{"https://s3.example:9000/\u00e9", "bucket \"q\"", "AK\\IA", "s\u00e9c\n",
                           ""};
  const std::string code = make_invite_code(c);
  EXPECT_EQ(code.rfind("tavi:", 0), 0u);
  auto parsed = parse_invite(code);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value(), c);
  // A round trip alone would pass with any key order, so the decoded bytes are compared too: v
  // comes first, nothing is spaced out, and the accented letters stay raw UTF-8. substr(5) drops
  // the prefix.
  EXPECT_EQ(
      to_string(*base64url_decode(code.substr(5))),
      "{\"v\":1,\"endpoint\":\"https://s3.example:9000/\u00e9\",\"bucket\":\"bucket "
      "\\\"q\\\"\",\"access_key\":\"AK\\\\IA\",\"secret_key\":\"s\u00e9c\\n\",\"region\":\"\"}");
}

TEST(InviteCode, AParsedConnectionIsAnsweredAsOneCompactObjectInFieldOrder) {
  const InviteConnection c{"https://s3.example/\u00e9", "b \"q\"", "AK\\IA", "s\n", ""};
  // Unlike the payload inside a code, this object has no v key.
  EXPECT_EQ(invite_connection_json(c),
            "{\"endpoint\":\"https://s3.example/\u00e9\",\"bucket\":\"b \\\"q\\\"\","
            "\"access_key\":\"AK\\\\IA\",\"secret_key\":\"s\\n\",\"region\":\"\"}");
}

TEST(InviteCode, TheCodeLengthFollowsTheBase64LengthOfTheJson) {
  // {"v":1,"endpoint":"","bucket":"","access_key":"","secret_key":"","region":""} is 77
  // bytes; pad the endpoint to reach 99, 100 and 101 bytes.
  for (auto [json_len, code_len] : {std::pair{99u, 137u}, {100u, 139u}, {101u, 140u}}) {
    // The endpoint gets 22, 23 or 24 letters. 99 bytes are 33 full groups, so 132 characters plus
    // 5 for the prefix give 137; one byte more adds 2 characters (139) and two bytes more add 3
    // (140), because no padding is written.
    const InviteConnection c{std::string(json_len - 77, 'e'), "", "", "", ""};
    EXPECT_EQ(make_invite_code(c).size(), code_len) << json_len;
  }
}

TEST(InviteCode, BadCodesGiveTheirTextsInTheOrderOfTheChecks) {
  const std::string valid = make_invite_code({"e", "b", "a", "s", "r"});
  struct Case {
    std::string code;
    std::string error;
  };
  // The prefix is matched exactly, with no trimming and no case folding. Next comes strict
  // base64url: a newline, padding, or + and / count as corrupted, and in AB the 12 bits leave 0001
  // after the first byte. Only then is the JSON read, and its shape goes before its version:
  // version 2 without a region cannot be read, while version 2 with all fields gets the version
  // text.
  const Case cases[] = {
      {"", kPrefix},
      {"tavi", kPrefix},
      {"TAVI:" + valid.substr(5), kPrefix},
      {" " + valid, kPrefix},
      {"\n" + valid, kPrefix},
      {valid + "\n", kCorrupted},
      {valid + "=", kCorrupted},
      {"tavi:a+b/", kCorrupted},
      {"tavi:A", kCorrupted},
      {"tavi:AB", kCorrupted},  // leftover low bits not zero
      {"tavi:", kCannotRead},
      {code_of("[]"), kCannotRead},
      {code_of(R"({"v":1,"endpoint":"e","bucket":"b","access_key":"a","secret_key":"s"})"),
       kCannotRead},
      {code_of(R"({"v":2,"endpoint":"e","bucket":"b","access_key":"a","secret_key":"s"})"),
       kCannotRead},
      {code_of(
           R"({"v":2,"endpoint":"e","bucket":"b","access_key":"a","secret_key":"s","region":"r"})"),
       "Invite code version 2 not supported. Please update Tavilund."},
      {code_of(
           R"({"v":0,"endpoint":"e","bucket":"b","access_key":"a","secret_key":"s","region":"r"})"),
       "Invite code version 0 not supported. Please update Tavilund."},
      {code_of(
           R"({"v":1,"v":1,"endpoint":"e","bucket":"b","access_key":"a","secret_key":"s","region":"r"})"),
       kCannotRead},
      {code_of(
           R"({"v":1,"endpoint":"e","bucket":"b","access_key":"a","secret_key":"s","region":"r"} x)"),
       kCannotRead},
  };
  for (const auto& c : cases) {
    auto r = parse_invite(c.code);
    ASSERT_FALSE(r.ok()) << c.code;
    EXPECT_EQ(r.error(), c.error) << c.code;
  }
}

TEST(InviteCode, TheVersionMustBeAnIntegerFrom0To255) {
  // Each value is pasted in as raw JSON, so "\"1\"" arrives as a string. All of them fail as
  // unreadable, not as an unsupported version, which is kept for integers that fit in 8 bits.
  for (const char* v : {"256", "-1", "1.0", "\"1\"", "null"}) {
    const std::string json =
        std::string(R"({"v":)") + v +
        R"(,"endpoint":"e","bucket":"b","access_key":"a","secret_key":"s","region":"r"})";
    auto r = parse_invite(code_of(json));
    ASSERT_FALSE(r.ok()) << v;
    EXPECT_EQ(r.error(), kCannotRead) << v;
  }
}

TEST(InviteCode, ExtraKeysAndWhiteSpaceAroundThePayloadAreAccepted) {
  auto r = parse_invite(code_of(
      R"( {"region":"r","display_name":{"x":[1,2]},"secret_key":"s","access_key":"a","bucket":"b","endpoint":"e","v":1} )"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(r.value(), (InviteConnection{"e", "b", "a", "s", "r"}));
}

TEST(InviteCode, OversizedOrDeeplyNestedCodesCannotBeRead) {
  // The brackets balance, so this is well-formed JSON and its depth is the reason for the refusal.
  const std::string deep =
      R"({"v":1,"endpoint":"e","bucket":"b","access_key":"a","secret_key":"s","region":"r","x":)" +
      std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(parse_invite(code_of(deep)).error(), kCannotRead);
  const std::string big = R"({"v":1,"endpoint":")" + std::string(13000, 'e') +
                          R"(","bucket":"b","access_key":"a","secret_key":"s","region":"r"})";
  // Keeps the test meaningful if the limit is raised: a code under it would parse, since this
  // payload is otherwise valid.
  ASSERT_GT(code_of(big).size(), kMaxInviteCodeBytes);
  EXPECT_EQ(parse_invite(code_of(big)).error(), kCannotRead);
}

class ExportInviteTest : public ::testing::Test {
 protected:
  testing::MemberHome home_;
};

TEST_F(ExportInviteTest, WithoutSavedSettingsThereIsNoCode) {
  auto r = export_invite();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display(r.error()), "No saved config. Connect to a bucket first.");
}

TEST_F(ExportInviteTest, TheCodeCarriesTheSavedConnectionWithTheStoredSecretKey) {
  const SavedConfig c{"http://127.0.0.1:1",
                      testing::unique_bucket_name("inv"),
                      "AK",
                      "SK \u00e9",
                      "us-east-1",
                      "Ana",
                      "timed",
                      2,
                      std::nullopt};
  ASSERT_TRUE(save_config(c).ok());
  auto code = export_invite();
  ASSERT_TRUE(code.ok()) << display(code.error());
  auto parsed = parse_invite(code.value());
  ASSERT_TRUE(parsed.ok());
  // Just the five connection fields travel; the display name, lock type and hours stay with the
  // member who exports.
  EXPECT_EQ(parsed.value(),
            (InviteConnection{c.endpoint, c.bucket, c.access_key, c.secret_key, c.region}));
}

}  // namespace
}  // namespace tavilund
