// A proxy in front of a workspace's moto that passes every request through
// and can set the Date header of chosen answers: the store's clock as a test
// wants it. Clean-up and the batch commit judge ages by the store's Date
// headers, so a test moves that clock here rather than waiting minutes. It
// records every request it forwards.
//
// Thread-safety: set_dates() and requests() may be called while requests are
// forwarded on the server's threads.
#pragma once

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "s3/http_date.hpp"
#include "support/fault_server.hpp"
#include "sync_test_util.hpp"

namespace tavilund::testing {

class StoreClockProxy {
 public:
  // The Date an answer is to carry, given the request and the Date the store
  // sent (none when it sent none); none keeps the store's.
  using DateFn = std::function<std::optional<UtcTime>(const RecordedRequest&,
                                                      const std::optional<UtcTime>& sent)>;

  explicit StoreClockProxy(Moto moto) : moto_(moto) {
    server_.set_handler([this](const RecordedRequest& r, std::size_t) { return forward(r); });
  }

  S3Storage storage(const std::string& bucket,
                    S3ClientOptions options = sync_test_options()) const {
    return moto_client_at(server_.endpoint(), moto_, bucket, std::move(options));
  }
  void set_dates(DateFn fn) {
    std::lock_guard<std::mutex> held(mu_);
    dates_ = std::move(fn);
  }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t connections_accepted() const { return server_.connections_accepted(); }

 private:
  FaultResponse forward(const RecordedRequest& r) {
    const std::string upstream =
        moto_ == Moto::Plain ? PlainMoto::shared().endpoint() : MotoServer::shared().endpoint();
    FaultResponse answer = forward_request(r, upstream);
    DateFn fn;
    {
      std::lock_guard<std::mutex> held(mu_);
      fn = dates_;
    }
    if (!fn) return answer;
    auto is_date = [](const auto& h) {
      std::string name = h.first;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return name == "date";
    };
    auto it = std::find_if(answer.headers.begin(), answer.headers.end(), is_date);
    const std::optional<UtcTime> sent =
        it != answer.headers.end() ? parse_http_date(it->second) : std::nullopt;
    if (const auto date = fn(r, sent)) {
      if (it != answer.headers.end()) answer.headers.erase(it);
      answer.headers.emplace_back("Date", format_http_date(*date));
    }
    return answer;
  }

  Moto moto_;
  std::mutex mu_;
  DateFn dates_;
  FaultServer server_;  // last: stops before the state its handler uses goes
};

// The store's Date moved by `seconds` on the answers `pick` chooses.
inline StoreClockProxy::DateFn shifted_dates(std::function<bool(const RecordedRequest&)> pick,
                                             std::int64_t seconds) {
  return
      [pick = std::move(pick), seconds](
          const RecordedRequest& r, const std::optional<UtcTime>& sent) -> std::optional<UtcTime> {
        if (!sent || !pick(r)) return std::nullopt;
        return UtcTime{sent->seconds + seconds, 0};
      };
}

inline bool is_listing(const RecordedRequest& r) {
  return r.method == "GET" && r.query.find("list-type=2") != std::string::npos;
}

}  // namespace tavilund::testing
