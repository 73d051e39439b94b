/*
 * Sorts the outcome of one HTTP attempt into success, transient, throttling or final. A transport
 * condition other than Answered settles the class by itself; a complete answer goes on to its
 * status and error code, where the first matching test wins. The code tables are searched by
 * exact, case-sensitive comparison, so an empty code matches none of them.
 */
#include "s3/retry_classifier.hpp"

#include <algorithm>
#include <array>

namespace tavilund {
namespace {

constexpr std::array<std::string_view, 14> kThrottlingCodes = {
    "Throttling",
    "ThrottlingException",
    "ThrottledException",
    "RequestThrottledException",
    "TooManyRequestsException",
    "ProvisionedThroughputExceededException",
    "TransactionInProgressException",
    "RequestLimitExceeded",
    "BandwidthLimitExceeded",
    "LimitExceededException",
    "RequestThrottled",
    "SlowDown",
    "PriorRequestNotComplete",
    "EC2ThrottledException",
};

constexpr std::array<std::string_view, 4> kTransientCodes = {
    "RequestTimeout",
    "RequestTimeoutException",
    "InternalError",
    "ServiceUnavailable",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

}  // namespace

RetryClass classify_attempt(TransportCondition condition, long status,
                            std::string_view error_code) {
  switch (condition) {
    case TransportCondition::Timeout:
    case TransportCondition::ResolveFailed:
    case TransportCondition::ConnectFailed:
    case TransportCondition::ConnectionBroken:
      return RetryClass::Transient;
    case TransportCondition::TlsFailed:
    case TransportCondition::BodyBroken:
    case TransportCondition::Malformed:
    case TransportCondition::NotBuilt:
    case TransportCondition::BodyFailed:
    case TransportCondition::TooLarge:
      return RetryClass::Final;
    case TransportCondition::Answered:
      break;
  }
  if (status >= 200 && status < 300) return RetryClass::Success;
  // Tested before the server statuses below, so a 503 with SlowDown is Throttling, while a 503
  // with no code falls through to Transient.
  if (status == 429 || contains(kThrottlingCodes, error_code)) return RetryClass::Throttling;
  if (status == 500 || status == 502 || status == 503 || status == 504) {
    return RetryClass::Transient;
  }
  // Decides for the remaining statuses: a 400 with RequestTimeout is Transient, a 400 with an
  // unlisted code is Final.
  if (contains(kTransientCodes, error_code)) return RetryClass::Transient;
  return RetryClass::Final;
}

}  // namespace tavilund
