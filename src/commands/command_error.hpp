// What a failed call answers: its display text, its kind, and the values of
// the failure that a page acts on, so that callers decide on the kind and the
// fields, never on the words. The kinds are the ones command_contract.json
// lists (with the commands that answer each); the fields are one record
// (error_fields_record(), written into the page's records.ts).
//
//   invalid_call    the call was refused before its command ran (an unknown
//                   command, an argument that could not be read, a message
//                   that is no call, a wrong invoke key, a facility not granted)
//   internal        the command could not run to its end ("IO error:
//                   background task failed")
//   not_connected   a workspace command while no workspace is connected
//   storage         a storage request failed; fields: cause, and status, code
//                   (the service's answer) or key (the missing object), and
//                   storage_text (the storage failure's own text, without
//                   the "S3 error: " the core's text puts before it)
//   lock_held       another member holds the file's lock; fields: holder,
//                   when the refusal knows who
//   name_taken      a file of that name is already in the folder; fields: name
//   file_too_large  the file is larger than a file may be
//   unsaved_edits   the working copy holds edits never checked in; fields: name
//   keychain        the system's credential store failed
//   is_folder       a folder was given where a file is read
//   message         any other failure: the text is all there is to it
//
// The text is exactly display() of the error the command met (a text error
// unchanged): the kind is added beside it, never in place of it.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "session/app_state.hpp"
#include "session/settings_file.hpp"

namespace tavilund {

enum class ErrorKind {
  InvalidCall,
  Internal,
  NotConnected,
  Storage,
  LockHeld,
  NameTaken,
  FileTooLarge,
  UnsavedEdits,
  Unconfirmed,
  Keychain,
  IsFolder,
  Message,
};

// The kind's name on the wire ("invalid_call", "not_connected", …).
std::string_view error_kind_name(ErrorKind kind);

// The values of a failure. Each is present only for the kinds that name it.
struct ErrorFields {
  std::optional<std::string> holder;        // lock_held: the member holding the lock
  std::optional<std::string> name;          // name_taken, unsaved_edits: the file's name
  std::optional<StoreFault::Cause> cause;   // storage
  std::optional<std::int64_t> status;       // storage, cause status or answer: the HTTP status
  std::optional<std::string> code;          // storage, status or answer: the service's code
  std::optional<std::string> key;           // storage, cause missing: the object's key
  std::optional<std::string> storage_text;  // storage: display() of the storage error
  friend bool operator==(const ErrorFields&, const ErrorFields&) = default;
};

const json::Record<ErrorFields>& error_fields_record();

struct CommandError {
  ErrorKind kind = ErrorKind::Message;
  std::string text;
  ErrorFields fields;

  CommandError() = default;
  CommandError(ErrorKind k, std::string t, ErrorFields f = {})
      : kind(k), text(std::move(t)), fields(std::move(f)) {}
  // A text of its own: kind message.
  CommandError(std::string t) : text(std::move(t)) {}  // NOLINT: implicit on purpose
  // Kind and fields read from the error's variant, text display(e).
  CommandError(const AppError& e);      // NOLINT: implicit on purpose
  CommandError(const S3Error& e);       // NOLINT: display(e), without "S3 error: "
  CommandError(const IoError& e);       // NOLINT: as AppError(e) shows it ("IO error: …")
  CommandError(const ConfigError& e);   // NOLINT: keychain for the credential store
  CommandError(const NotConnected& e);  // NOLINT: not_connected, kNotConnectedText

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// Writes the kind and the text, for diagnostics ("[lock_held] File is …").
std::ostream& operator<<(std::ostream& out, const CommandError& e);

// A refusal of the call itself (kind invalid_call).
CommandError invalid_call(std::string text);

// The kind's name and the fields as the members an answer carries after its
// text: `,"kind":"…","fields":{…}`, appended to `out`.
void append_kind_and_fields(std::string& out, const CommandError& e);

}  // namespace tavilund
