/*
 * Turns the configured capabilities into a table of granted commands and decides single calls from
 * it. resolve_grant() comes first and lets in only names that split into a facility and a command.
 * check_facility_call() then needs the own origin, an entry for the name and a window label that
 * one of the entry's patterns matches.
 */
#include "shell/capabilities.hpp"

#include <fmt/format.h>

namespace tavilund {
namespace {

// Splits "plugin:<facility>|<command>" at the first "|"; both parts non-empty.
bool split_facility_name(std::string_view full_name, FacilityCall& out) {
  if (full_name.substr(0, kFacilityPrefix.size()) != kFacilityPrefix) return false;
  const std::string_view rest = full_name.substr(kFacilityPrefix.size());
  const std::size_t bar = rest.find('|');
  // For "plugin:dialog|open" the rest is "dialog|open" with the bar at 6. "plugin:|open" and
  // "plugin:dialog|" fail here, and a second bar stays part of the command.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  out.facility = std::string(rest.substr(0, bar));
  out.command = std::string(rest.substr(bar + 1));
  return true;
}

}  // namespace

std::string not_allowed_text(std::string_view full_name) {
  return fmt::format("Command {} not allowed by ACL", full_name);
}

bool glob_match(std::string_view pattern, std::string_view label) {
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and the rest is tried again. With "m*n" and "main"
      // it takes "a", then "ai", and then "n" matches.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern text left over means no match: "main?" fails for "main", while "main*" fits because
  // trailing stars may stand for nothing.
  return p == pattern.size();
}

Result<Grant, std::string> resolve_grant(const std::vector<CapabilityConfig>& capabilities) {
  Grant grant;
  for (const auto& cap : capabilities) {
    for (const auto& name : cap.allow) {
      FacilityCall parts;
      if (!split_facility_name(name, parts)) {
        return err(
            fmt::format("capability {}: \"{}\" is not a facility command", cap.identifier, name));
      }
      // A name allowed by several capabilities gathers one entry from each, so their windows add
      // up.
      grant.allowed[name].push_back(GrantEntry{cap.windows});
    }
  }
  return grant;
}

Result<FacilityCall, std::string> check_facility_call(const Grant& grant,
                                                      std::string_view full_name,
                                                      std::string_view window_label,
                                                      CallOrigin origin) {
  FacilityCall call;
  auto it = grant.allowed.find(full_name);
  if (origin != CallOrigin::OwnPages || it == grant.allowed.end() ||
      !split_facility_name(full_name, call)) {
    return err(not_allowed_text(full_name));
  }
  for (const auto& entry : it->second) {
    for (const auto& pattern : entry.windows) {
      if (glob_match(pattern, window_label)) return call;
    }
  }
  return err(not_allowed_text(full_name));
}

}  // namespace tavilund
