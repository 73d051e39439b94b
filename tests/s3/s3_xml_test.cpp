/*
 * Feeds literal XML to the two S3 response parsers and checks the fields they return. The listing
 * parser returns a result that can fail, so a wrong document is an error, while the error-document
 * parser returns an empty value when the text is no such document. Elements missing inside a valid
 * listing are not errors and leave their fields empty.
 */
#include "s3/s3_xml.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

TEST(ListBucketResult, EntriesFlagAndTokenAreRead) {
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>b</Name><Prefix>.tavilund/</Prefix><KeyCount>3</KeyCount>
  <IsTruncated>true</IsTruncated>
  <Contents><Key>.tavilund/a &amp; b</Key><LastModified>2025-03-04T12:00:00.900Z</LastModified>
    <ETag>"x"</ETag><Size>1</Size></Contents>
  <Contents><Key>.tavilund/c</Key></Contents>
  <Contents><Size>1</Size></Contents>
  <NextContinuationToken>tok/1=</NextContinuationToken>
</ListBucketResult>)";
  auto page = parse_list_bucket_result(xml);
  ASSERT_TRUE(page.ok()) << page.error();
  // The third Contents has no Key and is still counted: the parser keeps such an entry with an
  // empty key, and the caller must check before using it.
  ASSERT_EQ(page->entries.size(), 3u);
  EXPECT_EQ(page->entries[0].key, ".tavilund/a & b");
  EXPECT_EQ(page->entries[0].last_modified, "2025-03-04T12:00:00.900Z");
  EXPECT_EQ(page->entries[1].key, ".tavilund/c");
  EXPECT_FALSE(page->entries[1].last_modified);
  EXPECT_FALSE(page->entries[2].key);
  EXPECT_TRUE(page->is_truncated);
  EXPECT_EQ(page->next_continuation_token, "tok/1=");
}

TEST(ListBucketResult, AnAbsentFlagMeansTheLastPage) {
  auto page = parse_list_bucket_result("<ListBucketResult><Name>b</Name></ListBucketResult>");
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->entries.empty());
  EXPECT_FALSE(page->is_truncated);
  EXPECT_FALSE(page->next_continuation_token);
}

// Well-formed XML is not enough: an Error document is refused as well, so it cannot pass for an
// empty last page.
TEST(ListBucketResult, OtherDocumentsAreRefused) {
  EXPECT_FALSE(parse_list_bucket_result("").ok());
  EXPECT_FALSE(parse_list_bucket_result("not xml <").ok());
  EXPECT_FALSE(parse_list_bucket_result("<Error><Code>x</Code></Error>").ok());
}

TEST(ErrorDocument, CodeMessageAndRequestIdAreRead) {
  auto doc = parse_error_document(
      "<?xml version=\"1.0\"?><Error><Code>SlowDown</Code><Message>Please reduce</Message>"
      "<RequestId>R9</RequestId></Error>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->code, "SlowDown");
  EXPECT_EQ(doc->message, "Please reduce");
  EXPECT_EQ(doc->request_id, "R9");
  EXPECT_FALSE(parse_error_document("<ListBucketResult/>"));
  EXPECT_FALSE(parse_error_document("gateway timeout"));
}

}  // namespace
}  // namespace tavilund
