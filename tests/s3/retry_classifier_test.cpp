/*
 * Runs a table of attempt outcomes through classify_attempt and checks the retry class each one
 * gets. A row joins the transport condition, the HTTP status and the service's error code, because
 * none of them settles the class alone.
 */
#include "s3/retry_classifier.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

struct Case {
  TransportCondition condition;
  // Zero in the rows where no usable answer arrived.
  long status;
  const char* code;
  RetryClass expected;
};

TEST(RetryClassifier, EachOutcomeOfAnAttemptHasOneClass) {
  using T = TransportCondition;
  using R = RetryClass;
  // The error code can override the status: a bare 503 is Transient but with "SlowDown" it is
  // Throttling, and a bare 400 is Final but with "RequestTimeout" it is Transient. A broken body
  // stays Final despite its 200.
  const Case cases[] = {
      {T::Answered, 200, "", R::Success},
      {T::Answered, 204, "", R::Success},
      {T::Answered, 500, "", R::Transient},
      {T::Answered, 502, "", R::Transient},
      {T::Answered, 503, "", R::Transient},
      {T::Answered, 504, "", R::Transient},
      {T::Answered, 503, "SlowDown", R::Throttling},
      {T::Answered, 429, "", R::Throttling},
      {T::Answered, 400, "Throttling", R::Throttling},
      {T::Answered, 400, "RequestTimeout", R::Transient},
      {T::Answered, 501, "", R::Final},
      {T::Answered, 304, "", R::Final},
      {T::Answered, 400, "", R::Final},
      {T::Answered, 403, "AccessDenied", R::Final},
      {T::Answered, 404, "NoSuchKey", R::Final},
      {T::Answered, 409, "", R::Final},
      {T::Answered, 412, "PreconditionFailed", R::Final},
      {T::Timeout, 0, "", R::Transient},
      {T::ResolveFailed, 0, "", R::Transient},
      {T::ConnectFailed, 0, "", R::Transient},
      {T::ConnectionBroken, 0, "", R::Transient},
      {T::TlsFailed, 0, "", R::Final},
      {T::BodyBroken, 200, "", R::Final},
      {T::Malformed, 0, "", R::Final},
      {T::NotBuilt, 0, "", R::Final},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_attempt(c.condition, c.status, c.code), c.expected)
        << static_cast<int>(c.condition) << " " << c.status << " " << c.code;
  }
}

}  // namespace
}  // namespace tavilund
