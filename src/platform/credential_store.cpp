/*
 * Stores and looks up one secret per service and user name through libsecret's blocking calls.
 * set_secret and get_secret pass the same schema and the same two attributes, so that what one
 * writes the other finds. Failures of either reach the caller as text by way of take_message.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <cstring>

namespace tavilund {
namespace {

const SecretSchema* schema() {
  // Static, so that the pointer stays valid after the return; the attribute with a null name ends
  // the list.
  static const SecretSchema s = {"org.tavilund.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// The GError's text (and frees it); a fixed text when the library gave none.
std::string take_message(GError* error) {
  std::string out = (error != nullptr && error->message != nullptr && error->message[0] != '\0')
                        ? std::string(error->message)
                        : std::string("the secret service failed");
  if (error != nullptr) g_error_free(error);
  return out;
}

}  // namespace

CredentialEntry credential_entry(std::string_view user) {
  return CredentialEntry(std::string(kPassphraseService), std::string(user));
}

Status<std::string> CredentialEntry::set_secret(std::string_view secret) const {
  // libsecret takes the secret as a C string, which would end at the first NUL: of five bytes with
  // a NUL in third place, two would be stored.
  if (std::memchr(secret.data(), '\0', secret.size()) != nullptr) {
    return err(std::string("the secret contains a NUL character"));
  }
  // A string_view need not end in a NUL, so the call gets a terminated copy.
  std::string copy(secret);
  const std::string label = service_ + " (" + user_ + ")";
  GError* error = nullptr;
  // The attributes are name and value pairs, and the null pointer after them tells the variadic
  // call where to stop.
  const gboolean ok = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), copy.c_str(), nullptr, &error, "service",
      service_.c_str(), "username", user_.c_str(), nullptr);
  // The copy is wiped before it is freed.
  if (!copy.empty()) secret_password_wipe(copy.data());
  // Checked only after the wipe, so that a failed store wipes the copy too.
  if (!ok || error != nullptr) return err(take_message(error));
  return kOk;
}

Result<std::optional<std::string>, std::string> CredentialEntry::get_secret() const {
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                             "username", user_.c_str(), nullptr);
  // A null result comes with a failure and with a missing entry alike; only `error` tells them
  // apart, so it is tested first.
  if (error != nullptr) {
    if (found != nullptr) secret_password_free(found);
    return err(take_message(error));
  }
  if (found == nullptr) return std::optional<std::string>{};
  std::optional<std::string> out{std::string(found)};
  // secret_password_free clears the memory before releasing it, which g_free would not do.
  secret_password_free(found);
  return out;
}

}  // namespace tavilund
