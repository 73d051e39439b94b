#include "s3/friendly_s3_error.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

S3Failure service(long status, std::string body = "") {
  S3Failure f;
  f.kind = S3Failure::Kind::Service;
  f.operation = S3Operation::PutObject;
  f.status = status;
  f.body = to_bytes(body);
  return f;
}

struct StatusCase {
  long status;
  const char* body;
  const char* text;
};

TEST(FriendlyS3Error, ServiceErrorsAreWordedByStatus) {
  const StatusCase cases[] = {
      {403, "<Error/>",
       "HTTP 403 \xE2\x80\x94 Access denied. Check that your access key and secret key are "
       "correct."},
      {404, "",
       "HTTP 404 \xE2\x80\x94 Resource not found. The bucket or file may have been deleted."},
      {409, "", "HTTP 409 \xE2\x80\x94 Conflict. Another user may be editing this file."},
      {413, "big body", "HTTP 413 \xE2\x80\x94 File too large for the storage provider."},
      {429, "", "HTTP 429 \xE2\x80\x94 Too many requests. Please wait and try again."},
      {500, "", "HTTP 500 \xE2\x80\x94 Storage service temporarily unavailable. Please try again."},
      {502, "x",
       "HTTP 502 \xE2\x80\x94 Storage service temporarily unavailable. Please try again."},
      {503, "", "HTTP 503 \xE2\x80\x94 Storage service temporarily unavailable. Please try again."},
      {501, "not here", "HTTP 501 \xE2\x80\x94 not here"},
      {504, "gateway", "HTTP 504 \xE2\x80\x94 gateway"},
      {400, "<Error><Code>Bad</Code></Error>",
       "HTTP 400 \xE2\x80\x94 <Error><Code>Bad</Code></Error>"},
      {304, "",
       "HTTP 304 \xE2\x80\x94 unhandled PutObject error (HTTP 304; code: none; message: "
       "none; request id: none)"},
  };
  for (const StatusCase& c : cases) {
    EXPECT_EQ(friendly_s3_error(service(c.status, c.body)), c.text) << c.status;
  }
}

TEST(FriendlyS3Error, AnEmptyBodyShowsTheDebugFormWithCodeAndRequestId) {
  S3Failure f = service(400);
  f.operation = S3Operation::HeadObject;
  f.request_id = "R1";
  EXPECT_EQ(friendly_s3_error(f),
            "HTTP 400 \xE2\x80\x94 unhandled HeadObject error (HTTP 400; code: none; message: "
            "none; request id: R1)");
  f.error = S3ErrorDocument{"InvalidArgument", "Bad thing", ""};
  EXPECT_EQ(debug_form(f),
            "unhandled HeadObject error (HTTP 400; code: InvalidArgument; message: Bad thing; "
            "request id: R1)");
}

TEST(FriendlyS3Error, AQuotedBodyIsCutAtFourKibibytes) {
  const std::string long_body(5000, 'x');
  const std::string text = friendly_s3_error(service(400, long_body));
  EXPECT_EQ(text, "HTTP 400 \xE2\x80\x94 " + std::string(4096, 'x') + "\xE2\x80\xA6");
  const std::string exact(4096, 'y');
  EXPECT_EQ(friendly_s3_error(service(400, exact)), "HTTP 400 \xE2\x80\x94 " + exact);
}

TEST(FriendlyS3Error, TheOtherKindsHaveFixedTexts) {
  S3Failure f;
  f.kind = S3Failure::Kind::Timeout;
  f.status = 503;  // whatever an earlier attempt saw
  EXPECT_EQ(friendly_s3_error(f), "Connection timed out. Check your network and endpoint URL.");
  f.kind = S3Failure::Kind::Dispatch;
  f.description = "connection error: refused (curl error 7)";
  EXPECT_EQ(friendly_s3_error(f), "Connection failed: connection error: refused (curl error 7)");
  f.kind = S3Failure::Kind::Construction;
  EXPECT_EQ(friendly_s3_error(f), "failed to construct request");
  f.kind = S3Failure::Kind::Response;
  EXPECT_EQ(friendly_s3_error(f), "response error");
}

TEST(CutText, NeverSplitsACharacter) {
  // "é" is two bytes; a cut at 3 bytes of "aéé" keeps "aé".
  EXPECT_EQ(cut_text("a\xC3\xA9\xC3\xA9", 4), "a\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(cut_text("a\xC3\xA9\xC3\xA9", 5), "a\xC3\xA9\xC3\xA9");
  EXPECT_EQ(cut_text("a\xC3\xA9\xC3\xA9", 2), "a\xE2\x80\xA6");
}

}  // namespace
}  // namespace tavilund
