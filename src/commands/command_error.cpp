/*
 * Turns the core's typed errors into the one error a command answers with. Each constructor takes
 * the text from display() and derives the kind and fields from the error's variant, never from its
 * words. storage_fields and io_kind are shared between classify, which handles an AppError, and
 * the constructors for the narrower errors, so a failure gets the same kind whether it arrives
 * bare or wrapped. The codec and record then fix the names under which append_kind_and_fields
 * writes the result.
 */
#include "commands/command_error.hpp"

#include <utility>
#include <variant>

#include "lib/overloaded.hpp"

namespace tavilund {
namespace {

// Sets storage_text for every storage error, then a cause according to the variant. NotFound,
// Conflict and TooLarge carry no fault of their own, so their causes are assigned here.
ErrorFields storage_fields(const S3Error& e) {
  ErrorFields f;
  f.storage_text = display(e);
  std::visit(Overloaded{
                 [&](const S3Error::OperationFailed& x) {
                   f.cause = x.fault.cause;
                   // Only these two causes come with an HTTP status. A 403 with code AccessDenied
                   // fills both fields, while a timeout leaves them absent, so a reader never sees
                   // a meaningless status. An empty code stays absent too.
                   if (x.fault.cause == StoreFault::Cause::Status ||
                       x.fault.cause == StoreFault::Cause::Answer) {
                     f.status = x.fault.status;
                     if (!x.fault.code.empty()) f.code = x.fault.code;
                   }
                 },
                 [&](const S3Error::NotFound& x) {
                   f.cause = StoreFault::Cause::Missing;
                   f.key = x.key;
                 },
                 [&](const S3Error::Conflict&) { f.cause = StoreFault::Cause::Exists; },
                 [&](const S3Error::TooLarge&) { f.cause = StoreFault::Cause::TooLarge; },
             },
             e.v);
  return f;
}

// Both outcomes keep the error's text; a folder only gets a kind of its own, so that callers can
// tell it from other IO failures.
ErrorKind io_kind(const IoError& e) {
  return e.is_folder() ? ErrorKind::IsFolder : ErrorKind::Message;
}

// The kind and fields of an AppError (its text is display(e)).
std::pair<ErrorKind, ErrorFields> classify(const AppError& e) {
  using About = AppError::Message::About;
  // std::visit needs the same return type from every lambda, hence the pairs with empty
  // ErrorFields where the kind has no values to report.
  return std::visit(Overloaded{
                        [](const S3Error& x) {
                          return std::pair{ErrorKind::Storage, storage_fields(x)};
                        },
                        [](const LockError& x) {
                          // A lock held by someone else is the one lock failure that names a
                          // holder. Of the rest, a storage failure becomes kind storage, and
                          // others are left with their text alone.
                          if (const auto* held = std::get_if<LockError::Locked>(&x.v)) {
                            ErrorFields f;
                            f.holder = held->by;
                            return std::pair{ErrorKind::LockHeld, f};
                          }
                          // This branch does not go through storage_fields: the general cause is
                          // the only field it sets.
                          if (std::holds_alternative<LockError::S3>(x.v)) {
                            ErrorFields f;
                            f.cause = StoreFault::Cause::Other;
                            return std::pair{ErrorKind::Storage, f};
                          }
                          return std::pair{ErrorKind::Message, ErrorFields{}};
                        },
                        [](const IoError& x) {
                          return std::pair{io_kind(x), ErrorFields{}};
                        },
                        [](const AppError::Message& x) {
                          ErrorFields f;
                          switch (x.about) {
                            case About::Nothing:
                              return std::pair{ErrorKind::Message, f};
                            case About::LockHeld:
                              // An empty subject means the holder is not known, so the field stays
                              // absent instead of becoming an empty string. Unconfirmed treats its
                              // name the same way, whereas NameTaken and UnsavedEdits always set
                              // theirs.
                              if (!x.subject.empty()) f.holder = x.subject;
                              return std::pair{ErrorKind::LockHeld, f};
                            case About::NameTaken:
                              f.name = x.subject;
                              return std::pair{ErrorKind::NameTaken, f};
                            case About::FileTooLarge:
                              return std::pair{ErrorKind::FileTooLarge, f};
                            case About::UnsavedEdits:
                              f.name = x.subject;
                              return std::pair{ErrorKind::UnsavedEdits, f};
                            case About::Unconfirmed:
                              if (!x.subject.empty()) f.name = x.subject;
                              return std::pair{ErrorKind::Unconfirmed, f};
                          }
                          // Reached only if `about` holds a value outside the cases above; the
                          // lambda still has to return something.
                          return std::pair{ErrorKind::Message, f};
                        },
                        [](const CryptoError&) {
                          return std::pair{ErrorKind::Message, ErrorFields{}};
                        },
                        [](const ManifestError&) {
                          return std::pair{ErrorKind::Message, ErrorFields{}};
                        },
                        [](const AppError::ManifestUndecryptable&) {
                          return std::pair{ErrorKind::Message, ErrorFields{}};
                        },
                    },
                    e.v);
}

// Built on first use, so error_fields_record can rely on it regardless of static initialization
// order. A new cause needs an entry here to have a name in the JSON.
const json::EnumCodec<StoreFault::Cause>& storage_cause_codec() {
  static const auto codec = json::enum_of<StoreFault::Cause>({
      {"status", StoreFault::Cause::Status},
      {"answer", StoreFault::Cause::Answer},
      {"timeout", StoreFault::Cause::Timeout},
      {"name_lookup", StoreFault::Cause::NameLookup},
      {"connect", StoreFault::Cause::Connect},
      {"tls", StoreFault::Cause::Tls},
      {"connection", StoreFault::Cause::Connection},
      {"unreadable", StoreFault::Cause::Unreadable},
      {"missing", StoreFault::Cause::Missing},
      {"exists", StoreFault::Cause::Exists},
      {"too_large", StoreFault::Cause::TooLarge},
      {"other", StoreFault::Cause::Other},
  });
  return codec;
}

}  // namespace

// The switch has no default, which lets a compiler warn about an enumerator without a name; a
// value outside the enum falls through to "message".
std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidCall:
      return "invalid_call";
    case ErrorKind::Internal:
      return "internal";
    case ErrorKind::NotConnected:
      return "not_connected";
    case ErrorKind::Storage:
      return "storage";
    case ErrorKind::LockHeld:
      return "lock_held";
    case ErrorKind::NameTaken:
      return "name_taken";
    case ErrorKind::FileTooLarge:
      return "file_too_large";
    case ErrorKind::UnsavedEdits:
      return "unsaved_edits";
    case ErrorKind::Unconfirmed:
      return "unconfirmed";
    case ErrorKind::Keychain:
      return "keychain";
    case ErrorKind::IsFolder:
      return "is_folder";
    case ErrorKind::Message:
      return "message";
  }
  return "message";
}

// Every field is declared Omitted when missing, matching the optionals that classify and
// storage_fields leave unset.
const json::Record<ErrorFields>& error_fields_record() {
  static const auto record =
      json::Record<ErrorFields>("ErrorFields")
          .field("holder", &ErrorFields::holder, json::Missing::Omitted)
          .field("name", &ErrorFields::name, json::Missing::Omitted)
          .field("cause", &ErrorFields::cause, storage_cause_codec(), json::Missing::Omitted)
          .field("status", &ErrorFields::status, json::Missing::Omitted)
          .field("code", &ErrorFields::code, json::Missing::Omitted)
          .field("key", &ErrorFields::key, json::Missing::Omitted)
          .field("storage_text", &ErrorFields::storage_text, json::Missing::Omitted);
  return record;
}

// One classify call yields both kind and fields, so the two cannot disagree.
CommandError::CommandError(const AppError& e) : text(display(e)) {
  auto [k, f] = classify(e);
  kind = k;
  fields = std::move(f);
}

// Here text and storage_text are equal. For the same failure inside an AppError, only text gains
// the "S3 error: " prefix.
CommandError::CommandError(const S3Error& e)
    : kind(ErrorKind::Storage), text(display(e)), fields(storage_fields(e)) {}

// Wrapped in an AppError for the text only, so it reads the same as when the IO error arrives
// already wrapped.
CommandError::CommandError(const IoError& e) : kind(io_kind(e)), text(display(AppError(e))) {}

// The kind starts as Message from its member initializer. The variant holds one alternative at a
// time, so at most one of the two tests changes it and their order does not matter.
CommandError::CommandError(const ConfigError& e) : text(display(e)) {
  if (const auto* io = std::get_if<ConfigError::Io>(&e.v)) kind = io_kind(io->error);
  if (std::holds_alternative<ConfigError::Keychain>(e.v)) kind = ErrorKind::Keychain;
}

CommandError::CommandError(const NotConnected&)
    : kind(ErrorKind::NotConnected), text(kNotConnectedText) {}

std::ostream& operator<<(std::ostream& out, const CommandError& e) {
  return out << "[" << error_kind_name(e.kind) << "] " << e.text;
}

CommandError invalid_call(std::string text) {
  return CommandError(ErrorKind::InvalidCall, std::move(text));
}

// Appends a fragment, not a whole object: the leading comma requires that `out` already ends in a
// member of an open object, which the caller closes. A held lock with holder m1 adds
// ,"kind":"lock_held","fields":{"holder":"m1"}.
void append_kind_and_fields(std::string& out, const CommandError& e) {
  out += ",\"kind\":";
  json::append_escaped(out, error_kind_name(e.kind));
  out += ",\"fields\":";
  out += json::write_text(e.fields, error_fields_record());
}

}  // namespace tavilund
