// What a failed command tells beside its text: the kind and the fields are
// read from the error's variant, the text stays display() of the error.
#include "commands/command_error.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/json_writer.hpp"

namespace tavilund {
namespace {

using nlohmann::json;

// Goes through the written text and parses it back, so JSON values are compared: the order of
// members does not matter, but a member the writer leaves out, or one too many, shows.
json fields_of(const CommandError& e) {
  return json::parse(::tavilund::json::write_text(e.fields, error_fields_record()));
}

// The arguments come in the order a row is read (status, code, cause, text), while StoreFault
// takes cause, status, code; the braces below do the reordering.
S3Error answered(long status, std::string code, StoreFault::Cause cause, std::string text) {
  return S3Error::operation_failed(std::move(text), StoreFault{cause, status, std::move(code)});
}

// The table covers AppError, a bare S3Error, IoError or ConfigError, NotConnected, a plain string
// and a refused call. The rows initialise the CommandError member straight from those values, so
// the conversions have to stay implicit for the table to compile.
TEST(CommandError, TheKindAndFieldsComeFromTheErrorAndTheTextStaysItsDisplay) {
  using About = AppError::Message::About;
  // The same instant goes into the lock and, through format_utc_display, into the text expected of
  // it, so the row does not depend on how a time is formatted.
  const UtcTime since = parse_rfc3339("2025-03-12T15:07:00Z").value();
  struct Case {
    const char* what;
    CommandError error;
    // The whole display, outer prefixes included. A storage failure inside an AppError reads "S3
    // error: S3 operation failed: ...", while its storage_text begins at "S3 operation failed: ";
    // a bare S3Error has no outer layer, so there the two are equal.
    std::string text;
    // For a refusal, About decides both the kind and the member its last argument lands in: "Ana"
    // becomes the holder under LockHeld, "a.txt" the name under NameTaken and UnsavedEdits.
    const char* kind;
    // An error without details gives an empty object, which does not equal the null of a default
    // json.
    json fields;
  };
  // Values that say nothing are left out of the fields: StoreFault{NameLookup, 0, ""} yields
  // neither status nor code, and the 400 answer with an empty code yields no code. The kind can
  // also hang on the errno: EISDIR becomes is_folder, bare or within an AppError, while ENOENT
  // stays a message.
  const std::vector<Case> cases = {
      {"a status with a sentence of its own",
       AppError(
           answered(403, "AccessDenied", StoreFault::Cause::Status, "HTTP 403 — Access denied.")),
       "S3 error: S3 operation failed: HTTP 403 — Access denied.",
       "storage",
       {{"cause", "status"},
        {"status", 403},
        {"code", "AccessDenied"},
        {"storage_text", "S3 operation failed: HTTP 403 — Access denied."}}},
      {"a quoted answer without a code",
       AppError(answered(400, "", StoreFault::Cause::Answer, "HTTP 400 — odd")),
       "S3 error: S3 operation failed: HTTP 400 — odd",
       "storage",
       {{"cause", "answer"},
        {"status", 400},
        {"storage_text", "S3 operation failed: HTTP 400 — odd"}}},
      // A status is only told for an answer; the words of the text tell nothing.
      {"a failed name lookup",
       AppError(S3Error::operation_failed("Connection failed: dns error: HTTP 503 Forbidden",
                                          StoreFault{StoreFault::Cause::NameLookup, 0, ""})),
       "S3 error: S3 operation failed: Connection failed: dns error: HTTP 503 Forbidden",
       "storage",
       {{"cause", "name_lookup"},
        {"storage_text", "S3 operation failed: Connection failed: dns error: HTTP 503 Forbidden"}}},
      {"a time-out",
       AppError(S3Error::operation_failed("t", {StoreFault::Cause::Timeout, 0, ""})),
       "S3 error: S3 operation failed: t",
       "storage",
       {{"cause", "timeout"}, {"storage_text", "S3 operation failed: t"}}},
      {"a text of the caller's own",
       AppError(S3Error::operation_failed("response error")),
       "S3 error: S3 operation failed: response error",
       "storage",
       {{"cause", "other"}, {"storage_text", "S3 operation failed: response error"}}},
      {"a missing object",
       AppError(S3Error::not_found(".tavilund/files/0a503c9e1f2b")),
       "S3 error: Object not found: .tavilund/files/0a503c9e1f2b",
       "storage",
       {{"cause", "missing"},
        {"key", ".tavilund/files/0a503c9e1f2b"},
        {"storage_text", "Object not found: .tavilund/files/0a503c9e1f2b"}}},
      {"an object already there",
       AppError(S3Error::conflict()),
       "S3 error: Conflict: object already exists",
       "storage",
       {{"cause", "exists"}, {"storage_text", "Conflict: object already exists"}}},
      {"an object past its limit",
       AppError(S3Error::too_large(StoredObject::LockObject, "Lock object", "64 KiB")),
       "S3 error: S3 operation failed: Lock object is larger than the limit of 64 KiB",
       "storage",
       {{"cause", "too_large"},
        {"storage_text", "S3 operation failed: Lock object is larger than the limit of 64 KiB"}}},
      {"the text of a storage failure alone (the connection test)",
       S3Error::operation_failed("HTTP 404 — gone",
                                 {StoreFault::Cause::Status, 404, "NoSuchBucket"}),
       "S3 operation failed: HTTP 404 — gone",
       "storage",
       {{"cause", "status"},
        {"status", 404},
        {"code", "NoSuchBucket"},
        {"storage_text", "S3 operation failed: HTTP 404 — gone"}}},
      {"another member's lock",
       AppError(LockError{LockError::Locked{"Bo (Design)", since}}),
       "Lock error: File is locked by Bo (Design) since " + format_utc_display(since),
       "lock_held",
       {{"holder", "Bo (Design)"}}},
      // Told in the lock's words: the storage's own text is not taken out.
      {"a lock's storage failure",
       AppError(LockError{LockError::S3{"HTTP 500 — down"}}),
       "Lock error: S3 error: HTTP 500 — down",
       "storage",
       {{"cause", "other"}}},
      {"a lock changed meanwhile", AppError(LockError{LockError::Changed{}}),
       "Lock error: The lock changed while you were confirming. Refresh and try again.", "message",
       json::object()},
      {"a lock race",
       AppError::refusal(About::LockHeld, "File is locked by Ana (race condition)", "Ana"),
       "File is locked by Ana (race condition)",
       "lock_held",
       {{"holder", "Ana"}}},
      {"a lock that names nobody", AppError::refusal(About::LockHeld, "File is already locked"),
       "File is already locked", "lock_held", json::object()},
      {"a name in use",
       AppError::refusal(About::NameTaken, "A file named 'a.txt' already exists in Docs", "a.txt"),
       "A file named 'a.txt' already exists in Docs",
       "name_taken",
       {{"name", "a.txt"}}},
      {"edits never checked in",
       AppError::refusal(About::UnsavedEdits, "Your copy of 'a.txt' has edits …", "a.txt"),
       "Your copy of 'a.txt' has edits …",
       "unsaved_edits",
       {{"name", "a.txt"}}},
      {"a file too large",
       AppError::refusal(About::FileTooLarge, "File exceeds maximum size of 100 MB"),
       "File exceeds maximum size of 100 MB", "file_too_large", json::object()},
      {"a folder read as a file", AppError(IoError::from_errno(EISDIR)),
       "IO error: Is a directory (os error 21)", "is_folder", json::object()},
      {"another local failure", AppError(IoError::from_errno(ENOENT)),
       "IO error: No such file or directory (os error 2)", "message", json::object()},
      {"a folder read as a file, alone", IoError::from_errno(EISDIR),
       "IO error: Is a directory (os error 21)", "is_folder", json::object()},
      {"a plain refusal", AppError::message("Display name cannot be empty."),
       "Display name cannot be empty.", "message", json::object()},
      {"an index that cannot be opened", AppError::manifest_undecryptable(),
       "Manifest could not be decrypted. This may mean the passphrase is wrong or the data is "
       "corrupted.",
       "message", json::object()},
      {"the credential store", ConfigError::keychain("the collection is locked"),
       "Keychain error: the collection is locked", "keychain", json::object()},
      {"nothing saved", ConfigError::not_saved(), "No saved config. Connect to a bucket first.",
       "message", json::object()},
      {"no workspace", NotConnected{}, std::string(kNotConnectedText), "not_connected",
       json::object()},
      {"a text", std::string("tray not initialized"), "tray not initialized", "message",
       json::object()},
      {"a refused call", invalid_call("Command x not found"), "Command x not found", "invalid_call",
       json::object()},
  };
  for (const auto& c : cases) {
    // Names the row in a failure. The checks below do not end the loop, so one wrong row does not
    // hide the later ones.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.text, c.text);
    EXPECT_EQ(error_kind_name(c.error.kind), c.kind);
    EXPECT_EQ(fields_of(c.error), c.fields);
  }
}

// The members an answer carries after its text, as the page and the headless
// host read them.
TEST(CommandError, KindAndFieldsAreWrittenAfterTheText) {
  // The members not set here must stay out of the output, as the exact string below demands.
  ErrorFields f;
  f.cause = StoreFault::Cause::Status;
  f.status = 503;
  // The quote inside the value has to come out escaped, or the JSON around it would break.
  f.code = "Slow\"Down";
  std::string out;
  append_kind_and_fields(out, CommandError(ErrorKind::Storage, "t", f));
  // The piece starts with a comma and its last brace closes the fields alone, so it fits into an
  // object that the caller has opened and closes itself.
  EXPECT_EQ(out,
            R"(,"kind":"storage","fields":{"cause":"status","status":503,"code":"Slow\"Down"})");
  // The function appends, so the first answer has to go before the second is compared.
  out.clear();
  // A text alone gets the message kind, and its empty fields object is written out, so a reader
  // finds both members either way.
  append_kind_and_fields(out, CommandError("t"));
  EXPECT_EQ(out, R"(,"kind":"message","fields":{})");
}

}  // namespace
}  // namespace tavilund
