/*
 * Turns a record description into TypeScript text. The items are first split into plain members
 * and the tagged group, remembering where the group stood; the group's form then decides between
 * one interface and a union with an object type per case. In both forms the group is put back at
 * its old place, so members keep the described order.
 */
#include "record_types/ts_declaration.hpp"

#include <algorithm>
#include <cstddef>

namespace tavilund::record_types {

using json::TsCase;
using json::TsForm;
using json::TsItem;
using json::TsMember;
using json::TsRecord;
using json::TsTagged;

namespace {

// With `nullable`, a member "note" of type string becomes "note?: string | null"; a type that
// already mentions null is not given a second one.
std::string ts_member(const TsMember& m, bool nullable) {
  std::string type = m.type;
  if (nullable && type.find("null") == std::string::npos) type += " | null";
  return m.name + (m.optional || nullable ? "?: " : ": ") + type;
}

}  // namespace

std::string ts_declaration(const TsRecord& record) {
  const std::string& name = record.name;
  const std::vector<TsItem>& items = record.items;
  const TsTagged* tagged = nullptr;
  std::vector<std::string> plain;  // the members outside the tagged group, in order
  std::size_t tag_at = 0;          // how many of them come before it
  for (const TsItem& item : items) {
    if (item.tagged) {
      tagged = item.tagged.get();
      // For the items id, group, size, `plain` ends up as id, size and `tag_at` is 1, so the group
      // is inserted between them later.
      tag_at = plain.size();
    } else {
      plain.push_back(ts_member(item.member, false));
    }
  }
  std::string out;
  if (tagged != nullptr && !tagged->alias.empty()) {
    std::string tags;
    for (const TsCase& c : tagged->cases) tags += (tags.empty() ? "\"" : " | \"") + c.tag + "\"";
    out += "export type " + tagged->alias + " = " + tags + ";\n";
  }
  if (tagged == nullptr || tagged->form == TsForm::Flat) {
    std::vector<std::string> members = plain;
    if (tagged != nullptr) {
      std::string tags;
      for (const TsCase& c : tagged->cases) tags += (tags.empty() ? "\"" : " | \"") + c.tag + "\"";
      std::vector<std::string> group{tagged->key + ": " +
                                     (tagged->alias.empty() ? tags : tagged->alias)};
      std::vector<std::string> seen;
      for (const TsCase& c : tagged->cases) {
        for (const TsMember& m : c.members) {
          // Cases may share a member name, but an interface can declare it once; the first case's
          // type is the one kept.
          if (std::find(seen.begin(), seen.end(), m.name) != seen.end()) continue;
          seen.push_back(m.name);
          // Nullable because a member of one case is absent when the tag names another.
          group.push_back(ts_member(m, true));
        }
      }
      members.insert(members.begin() + static_cast<std::ptrdiff_t>(tag_at), group.begin(),
                     group.end());
    }
    out += "export interface " + name + " {\n";
    for (const std::string& m : members) out += "  " + m + ";\n";
    return out + "}\n";
  }
  out += "export type " + name + " =\n";
  for (const TsCase& c : tagged->cases) {
    // Starts from a fresh copy for each case, so one alternative's members do not leak into the
    // next.
    std::vector<std::string> members = plain;
    std::vector<std::string> group{tagged->key + ": \"" + c.tag + "\""};
    for (const TsMember& m : c.members) group.push_back(ts_member(m, false));
    members.insert(members.begin() + static_cast<std::ptrdiff_t>(tag_at), group.begin(),
                   group.end());
    std::string line;
    for (const std::string& m : members) line += (line.empty() ? "" : "; ") + m;
    out += "  | { " + line + " }\n";
  }
  // The last alternative ends in a line break; it is overwritten by the semicolon that closes the
  // union, and a new break follows.
  out.back() = ';';
  return out + "\n";
}

}  // namespace tavilund::record_types
