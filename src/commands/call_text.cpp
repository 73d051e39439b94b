/*
 * Splits one parsed call into its arguments, the refusals of ambiguous arguments, the exact text
 * of a numeric id and the remaining message.
 */
#include "commands/call_text.hpp"

#include <utility>

#include "lib/json_document.hpp"

namespace tavilund {
namespace {

std::string duplicate_reason(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

}  // namespace

Result<CallText, CallTextError> read_call_text(std::string_view text) {
  using Kind = CallTextError::Kind;
  auto read = json::read_document(text);
  if (!read.ok()) return err(CallTextError{Kind::Refused, read.error().text()});
  json::Document doc = std::move(read).value();
  if (!doc.value.is_object()) {
    return err(CallTextError{Kind::NotAnObject, std::string(kNotAnObjectText)});
  }

  CallText call;
  // A path of one key is a repeat at the top level, checked first because it refuses the call
  // whatever "args" holds.
  for (const auto& path : doc.repeats) {
    if (path.size() == 1) return err(CallTextError{Kind::Refused, duplicate_reason(path.front())});
  }
  if (auto a = doc.value.find("args"); a != doc.value.end()) {
    if (!a->is_null() && !a->is_object()) {
      return err(CallTextError{Kind::Refused, "\"args\" must be an object"});
    }
    if (a->is_object()) call.args.object = std::move(*a);
    // Erased even when null, so the message never carries "args"; call.args then keeps its default
    // empty object.
    doc.value.erase(a);
  }
  // Repeats inside "args": the first one within each argument is its refusal.
  for (const auto& path : doc.repeats) {
    if (path.size() >= 2 && path.front() == "args") {
      // try_emplace keeps the first repeat: the path args, file, name refuses `file` with
      // "duplicate field `name`".
      call.args.refused.try_emplace(path[1], duplicate_reason(path.back()));
    }
  }
  if (auto id = doc.number_texts.find("id"); id != doc.number_texts.end()) {
    call.id_text = std::move(id->second);
  }
  call.message = std::move(doc.value);
  return call;
}

}  // namespace tavilund
