// The system credential store (the Secret Service over the session bus,
// through libsecret), keyed by service and user name.
//
// Entries use a schema of our own, "org.tavilund.Credential", with the two
// string attributes "service" and "username"; an entry is found only by both.
// Secrets are kept in the default collection. There is no fallback: without a
// reachable secret service every call fails with the service's own text.
// Secrets never appear in diagnostics.
//
// Thread-safety: every function may be called from any thread (libsecret's
// synchronous calls run on a private main context of their own).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace tavilund {

// The service name of the passphrase entries (user name = the bucket name).
inline constexpr std::string_view kPassphraseService = "tavilund";

// One entry of the store: a service and a user name. Opening it contacts
// nothing, so it cannot fail on its own; the operations report the store's
// failures as its description text.
class CredentialEntry {
 public:
  CredentialEntry(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  // Creates the entry or replaces its secret. Returns ok, or the store's
  // description of the failure.
  Status<std::string> set_secret(std::string_view secret) const;

  // Returns the secret (the empty text included), nothing when the entry does
  // not exist, or the store's description of any other failure.
  Result<std::optional<std::string>, std::string> get_secret() const;

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }

 private:
  std::string service_;
  std::string user_;
};

// The passphrase entry of a bucket: service "tavilund", user name `user`
// exactly as given.
CredentialEntry credential_entry(std::string_view user);

}  // namespace tavilund
