/*
 * Checks the record of which request forms each store was found to honour, kept as JSON in one
 * file under the home directory. keep_store_forms writes an entry and load_kept_store_forms reads
 * it back, with a default StoreForms standing for nothing kept. The fixture can also write the
 * file directly, which is how unreadable contents get in front of the loader.
 */
#include "session/kept_store_forms.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/member_home.hpp"

namespace tavilund {
namespace {

using Condition = StoreForms::Condition;
using TagForm = StoreForms::TagForm;

StoreForms gateway_like() {
  StoreForms f;
  f.create_only = Condition::Kept;
  f.if_match = Condition::Kept;
  f.delete_if_match = Condition::Ignored;
  f.if_match_tag = TagForm::Bare;
  return f;
}

// Differs from gateway_like in the delete condition and the tag form, so a lookup that returned
// the wrong store's entry would fail the comparison.
StoreForms moto_like() {
  StoreForms f;
  f.create_only = Condition::Kept;
  f.if_match = Condition::Kept;
  f.delete_if_match = Condition::Kept;
  f.if_match_tag = TagForm::Quoted;
  f.signed_payloads = true;
  return f;
}

class KeptStoreForms : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_.path() / ".tavilund" / ".store-forms.json"; }
  void write_file(const std::string& text) const {
    // Needed when the test writes before any keep has made the directory.
    std::filesystem::create_directories(file().parent_path());
    // The temporary stream is closed at the end of this statement, so the next load sees the whole
    // text. Opening it also truncates what an earlier round left.
    std::ofstream(file(), std::ios::binary) << text;
  }

  testing::MemberHome home_;
};

// Each store (endpoint and bucket, exactly as connected to) has its own
// entry: keeping one replaces only that one.
TEST_F(KeptStoreForms, EachStoreKeepsItsOwnFormsBesideTheSettings) {
  ASSERT_TRUE(keep_store_forms("http://127.0.0.1:9000", "team", gateway_like()).ok());
  ASSERT_TRUE(keep_store_forms("http://127.0.0.1:9000", "other", moto_like()).ok());
  ASSERT_TRUE(keep_store_forms("http://127.0.0.1:9001", "team", moto_like()).ok());
  EXPECT_EQ(load_kept_store_forms("http://127.0.0.1:9000", "team"), gateway_like());
  EXPECT_EQ(load_kept_store_forms("http://127.0.0.1:9000", "other"), moto_like());
  EXPECT_EQ(load_kept_store_forms("http://127.0.0.1:9001", "team"), moto_like());
  // Endpoints are compared as plain text: one trailing slash makes another store, with nothing
  // kept for it.
  EXPECT_EQ(load_kept_store_forms("http://127.0.0.1:9000/", "team"), StoreForms{});

  ASSERT_TRUE(keep_store_forms("http://127.0.0.1:9000", "team", moto_like()).ok());
  EXPECT_EQ(load_kept_store_forms("http://127.0.0.1:9000", "team"), moto_like());
  EXPECT_EQ(load_kept_store_forms("http://127.0.0.1:9000", "other"), moto_like());

  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving owner read and write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever the file holds that cannot be read gives nothing kept, and the
// next keep replaces it.
TEST_F(KeptStoreForms, AnUnreadableFileKeepsNothingAndIsReplaced) {
  // A file that was never written reads the same as an unreadable one.
  EXPECT_EQ(load_kept_store_forms("e", "b"), StoreForms{});
  // From the third text on, the JSON is valid but its shape is not: stores is no array, a
  // condition has an unknown word, a flag is a string, an entry lacks its bucket.
  const std::string texts[] = {
      "",
      "not json",
      R"({"stores": {"endpoint": "e"}})",
      R"({"stores": [{"endpoint": "e", "bucket": "b", "forms": {"if_match": "perhaps"}}]})",
      R"({"stores": [{"endpoint": "e", "bucket": "b", "forms": {"signed_payloads": "yes"}}]})",
      R"({"stores": [{"endpoint": "e", "forms": {}}]})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    write_file(text);
    EXPECT_EQ(load_kept_store_forms("e", "b"), StoreForms{});
    // This keep must not fail on the bad text it finds. It leaves a good file behind, so each
    // round writes its own text first.
    ASSERT_TRUE(keep_store_forms("e", "b", gateway_like()).ok());
    EXPECT_EQ(load_kept_store_forms("e", "b"), gateway_like());
  }
  // Fields left out read as unknown.
  write_file(R"({"stores": [{"endpoint": "e", "bucket": "b", "forms": {"if_match": "ignored"}}]})");
  StoreForms only;
  only.if_match = Condition::Ignored;
  EXPECT_EQ(load_kept_store_forms("e", "b"), only);
}

}  // namespace
}  // namespace tavilund
