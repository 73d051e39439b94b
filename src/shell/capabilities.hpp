// The capability grant: which facility commands ("plugin:<facility>|<command>")
// a page may call. The configuration names, per capability, the windows it is
// for and the facility commands it allows; resolving it gives one table keyed
// by the full command name. The shell checks every facility call against it;
// nothing is added or removed while the program runs.
//
// Decisions, in order: a name that is not in the table, or whose entries do not
// match the calling window's label (glob patterns: "*" any run, "?" any one
// character) from the application's own pages, is refused with "Command " +
// full name + " not allowed by ACL". An allowed call is split at the first "|"
// after "plugin:" into the facility and the command.
//
// Thread-safety: a Grant is immutable once resolved; checks may run anywhere.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace tavilund {

inline constexpr std::string_view kFacilityPrefix = "plugin:";

struct CapabilityConfig {
  std::string identifier;
  std::vector<std::string> windows;  // glob patterns of window labels
  std::vector<std::string> allow;    // full facility command names
};

// Where a call comes from: the pages the shell serves from its asset table,
// or anything else (never expected: navigation stays on the own origin).
enum class CallOrigin { OwnPages, Other };

struct GrantEntry {
  std::vector<std::string> windows;
};

struct Grant {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
};

struct FacilityCall {
  std::string facility;
  std::string command;
};

// "Command " + full_name + " not allowed by ACL"
std::string not_allowed_text(std::string_view full_name);

// True when `label` matches the glob `pattern`.
bool glob_match(std::string_view pattern, std::string_view label);

// The table of every capability's commands, each with that capability's windows.
// A name that is not of the form "plugin:<facility>|<command>" is a
// configuration error (its text names the entry).
Result<Grant, std::string> resolve_grant(const std::vector<CapabilityConfig>& capabilities);

// The facility and command of an allowed call, or the refusal text.
Result<FacilityCall, std::string> check_facility_call(const Grant& grant,
                                                      std::string_view full_name,
                                                      std::string_view window_label,
                                                      CallOrigin origin);

}  // namespace tavilund
