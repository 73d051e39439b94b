// The error kinds every operation returns, with one display text per variant.
//
// S3Error (storage client), CryptoError (cipher layer), ManifestError (manifest
// codec), LockError (lock layer) and AppError (operations and commands, which
// wraps the other four). Wrapping is by prefix only, so texts chain:
//   "S3 error: S3 operation failed: HTTP 403 — Access denied. …"
// The command boundary hands the user exactly display(AppError), and beside
// it the kind and the values a page acts on (commands/command_error.hpp),
// which it reads from these variants, never from their texts.
//
// Thread-safety: plain values.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "lib/result.hpp"
#include "lib/time.hpp"

namespace tavilund {

// How a storage request failed, kept as values beside its text (the store's
// own error code among them), so that callers decide on these, never on words.
struct StoreFault {
  enum class Cause {
    Other,       // none of these (a text of the caller's own, a request not built)
    Status,      // the service answered a status that has a sentence of ours
    Answer,      // the service answered another status; the text quotes its answer
    Timeout,     // no answer in time
    NameLookup,  // the endpoint's host name did not resolve
    Connect,     // no connection could be made
    Tls,         // the TLS handshake or the certificate failed
    Connection,  // the connection broke before an answer
    Unreadable,  // an answer arrived that could not be read or understood
    // S3Error's other variants, for callers that tell every storage failure
    // by one cause (commands/command_error.hpp); never kept in a StoreFault.
    Missing,   // NotFound
    Exists,    // Conflict
    TooLarge,  // TooLarge
  };
  Cause cause = Cause::Other;
  long status = 0;        // Status, Answer: the HTTP status
  std::string code = {};  // Status, Answer: the <Code> of its error document, "" when none
};

// The objects of a workspace that a whole-object read takes in with a limit
// of their own (s3/read_limits.hpp).
enum class StoredObject {
  LockObject,
  ManifestLock,
  LockHistory,
  Salt,
  PassphraseCheck,
  Manifest,
  FileContent,
};

struct S3Error {
  struct OperationFailed {
    std::string message;  // built by friendly_s3_error
    // False for a failure that another attempt cannot mend (a TLS handshake
    // or certificate that failed): the whole-object retry stops at once.
    bool retryable = true;
    StoreFault fault = {};
  };
  struct NotFound {
    std::string key;  // relative to the bucket
  };
  struct Conflict {};
  // A read refused because the object is larger than what the read takes in
  // (s3/read_limits.hpp); never retried. Shown as an operation failure:
  // "S3 operation failed: <what> is larger than the limit of <limit>".
  struct TooLarge {
    StoredObject object;
    std::string what;   // the object's kind as the refusal names it ("Lock object")
    std::string limit;  // the limit as the refusal shows it ("64 KiB")
  };
  std::variant<OperationFailed, NotFound, Conflict, TooLarge> v;

  static S3Error operation_failed(std::string message, StoreFault fault = {}) {
    return {OperationFailed{std::move(message), true, std::move(fault)}};
  }
  static S3Error final_failure(std::string message, StoreFault fault = {}) {
    return {OperationFailed{std::move(message), false, std::move(fault)}};
  }
  static S3Error not_found(std::string key) { return {NotFound{std::move(key)}}; }
  static S3Error conflict() { return {Conflict{}}; }
  static S3Error too_large(StoredObject object, std::string what, std::string limit) {
    return {TooLarge{object, std::move(what), std::move(limit)}};
  }
  bool is_not_found() const { return std::holds_alternative<NotFound>(v); }
  bool is_conflict() const { return std::holds_alternative<Conflict>(v); }
  bool is_too_large() const { return std::holds_alternative<TooLarge>(v); }
  bool is_operation_failed() const { return std::holds_alternative<OperationFailed>(v); }
  bool is_retryable() const {
    const auto* f = std::get_if<OperationFailed>(&v);
    return f != nullptr && f->retryable;
  }
};

struct CryptoError {
  enum class Kind { KeyDerivation, Encryption, Decryption };
  Kind kind;
  std::string message;

  static CryptoError key_derivation(std::string m) { return {Kind::KeyDerivation, std::move(m)}; }
  static CryptoError encryption(std::string m) { return {Kind::Encryption, std::move(m)}; }
  static CryptoError decryption(std::string m) { return {Kind::Decryption, std::move(m)}; }
};

struct ManifestError {
  struct Serialization {
    std::string message;  // the JSON reader's message
  };
  std::variant<CryptoError, Serialization> v;

  static ManifestError serialization(std::string m) { return {Serialization{std::move(m)}}; }
};

struct LockError {
  struct Locked {
    std::string by;
    UtcTime since;
  };
  struct NotFound {
    std::string file_id;
  };
  struct S3 {
    std::string message;  // a storage failure already turned into text
  };
  struct Serialization {
    std::string message;
  };
  // The lock a caller asked to break is no longer the one it saw.
  struct Changed {};
  // A check-in found its lock broken or taken anew before it finished.
  struct BrokenWhileCheckingIn {};
  // A check-in committed its version, then found its lock broken or taken
  // anew: the version stands, the lock was left as it was.
  struct BrokenAfterCommit {};
  std::variant<Locked, NotFound, S3, Serialization, Changed, BrokenWhileCheckingIn,
               BrokenAfterCommit>
      v;
};

// A local I/O failure: what was being done is not part of the text, only the
// platform's description and code ("No such file or directory (os error 2)").
// A bounded read that met a larger file is a kind of its own (TooLarge), and
// so is a folder where a file was to be read (IsFolder, EISDIR), so that
// callers decide on the kind, never on the description.
struct IoError {
  enum class Kind { Other, TooLarge, IsFolder };
  std::string description;
  Kind kind = Kind::Other;

  static IoError from_errno(int code);
  static IoError from_error_code(const std::error_code& ec);
  static IoError other(std::string description) { return {std::move(description)}; }
  static IoError too_large(std::string description) {
    return {std::move(description), Kind::TooLarge};
  }
  bool is_too_large() const { return kind == Kind::TooLarge; }
  bool is_folder() const { return kind == Kind::IsFolder; }
};

struct AppError {
  struct ManifestUndecryptable {};
  // A text written for the member, shown as it is. `about` says what it
  // refuses, for callers that act on that; `subject` is the value it names.
  struct Message {
    enum class About {
      Nothing,       // only to be shown
      LockHeld,      // another member holds the file's lock; subject: the holder
      NameTaken,     // a file of that name is in the folder; subject: the name
      FileTooLarge,  // the file is larger than a file may be
      UnsavedEdits,  // the working copy holds edits never checked in; subject: its name
      // A change written where the storage checks no write, which a read
      // afterwards could not show standing: it may or may not have been made.
      // subject: the file's name, when the change is one file's
      Unconfirmed,
    };
    std::string text;
    About about = About::Nothing;
    std::string subject = {};
  };
  std::variant<S3Error, CryptoError, ManifestError, LockError, IoError, ManifestUndecryptable,
               Message>
      v;

  AppError(S3Error e) : v(std::move(e)) {}        // NOLINT: conversions are the point
  AppError(CryptoError e) : v(std::move(e)) {}    // NOLINT
  AppError(ManifestError e) : v(std::move(e)) {}  // NOLINT
  AppError(LockError e) : v(std::move(e)) {}      // NOLINT
  AppError(IoError e) : v(std::move(e)) {}        // NOLINT
  AppError(ManifestUndecryptable e) : v(e) {}     // NOLINT
  AppError(Message e) : v(std::move(e)) {}        // NOLINT

  static AppError message(std::string text) { return AppError(Message{std::move(text)}); }
  // The same text, telling what it refuses and the value it names.
  static AppError refusal(Message::About about, std::string text, std::string subject = {}) {
    return AppError(Message{std::move(text), about, std::move(subject)});
  }
  static AppError manifest_undecryptable() { return AppError(ManifestUndecryptable{}); }

  // True for the storage's answer that the object is not there.
  bool is_object_not_found() const {
    const auto* s3 = std::get_if<S3Error>(&v);
    return s3 != nullptr && s3->is_not_found();
  }
};

std::string display(const S3Error& e);
std::string display(const CryptoError& e);
std::string display(const ManifestError& e);
std::string display(const LockError& e);
std::string display(const IoError& e);
std::string display(const AppError& e);

template <typename T>
using AppResult = Result<T, AppError>;

}  // namespace tavilund
