/*
 * Holds each quirk as an atomic flag that learn sets and has reads; no code here clears one, so a
 * quirk once learned stays. if_match_value asks has on every call, so tags formatted after
 * BareIfMatchTag is learned take the bare form.
 */
#include "s3/service_quirks.hpp"

namespace tavilund {

// Relaxed order is enough because each flag stands alone and announces no other data; learning a
// quirk twice changes nothing.
void ServiceQuirks::learn(Quirk quirk) {
  switch (quirk) {
    case Quirk::BareIfMatchTag:
      bare_if_match_.store(true, std::memory_order_relaxed);
      return;
    case Quirk::NoCreateOnlyWrites:
      no_create_only_.store(true, std::memory_order_relaxed);
      return;
    case Quirk::NoIfMatchWrites:
      no_if_match_.store(true, std::memory_order_relaxed);
      return;
    case Quirk::KeepsDeleteConditions:
      keeps_delete_conditions_.store(true, std::memory_order_relaxed);
      return;
    case Quirk::SignedPayloads:
      signed_payloads_.store(true, std::memory_order_relaxed);
      return;
  }
}

bool ServiceQuirks::has(Quirk quirk) const {
  switch (quirk) {
    case Quirk::BareIfMatchTag:
      return bare_if_match_.load(std::memory_order_relaxed);
    case Quirk::NoCreateOnlyWrites:
      return no_create_only_.load(std::memory_order_relaxed);
    case Quirk::NoIfMatchWrites:
      return no_if_match_.load(std::memory_order_relaxed);
    case Quirk::KeepsDeleteConditions:
      return keeps_delete_conditions_.load(std::memory_order_relaxed);
    case Quirk::SignedPayloads:
      return signed_payloads_.load(std::memory_order_relaxed);
  }
  // Reached only by a value outside the enumerators, as every case above returns.
  return false;
}

std::string ServiceQuirks::if_match_value(std::string_view etag) const {
  if (has(Quirk::BareIfMatchTag)) return bare_etag(etag);
  return std::string(etag);
}

}  // namespace tavilund
