/*
 * Registers a handler that checks both text arguments, then the grant, and only then writes; the
 * first step that fails gives the answer.
 */
#include "shell/file_write_facility.hpp"

#include <string>

#include "lib/atomic_write.hpp"
#include "lib/bytes.hpp"

namespace tavilund {
namespace {

constexpr std::string_view kCommand = "write_text_file";

// The text member `key` of `args`, or the dispatcher's argument error.
Result<std::string, std::string> text_arg(const nlohmann::json& args, std::string_view key) {
  // find returns end() for JSON that is not an object too, so such args are answered as a missing
  // key.
  auto it = args.find(key);
  if (it == args.end()) {
    return err(argument_error_text(kCommand, key, missing_key_reason(kCommand, key)));
  }
  // A null member is present, so it is refused here and not as missing.
  if (!it->is_string()) return err(argument_error_text(kCommand, key, "expected a string"));
  return it->get<std::string>();
}

}  // namespace

void register_file_write_facility(FacilityTable& table, const SaveGrant& grant) {
  // The grant is captured by reference, so paths allowed after registration count in later calls.
  table.add("plugin:fs|write_text_file",
            [&grant](const nlohmann::json& args, const Responder& respond) {
              auto path = text_arg(args, "path");
              if (!path.ok()) return respond(err(std::move(path).error()));
              auto contents = text_arg(args, "contents");
              if (!contents.ok()) return respond(err(std::move(contents).error()));
              if (!grant.allows(*path)) return respond(err("forbidden path: " + *path));
              auto written = write_file_atomic(*path, to_bytes(*contents), kSharedFileMode);
              if (!written.ok()) return respond(err(display(written.error())));
              respond(CommandJson(nullptr));
            });
}

}  // namespace tavilund
