/*
 * Makes hash sources from script bytes and merges them into a policy by splitting it into
 * directives, extending one and joining them again.
 */
#include "shell/security_policy.hpp"

#include <vector>

#include <sodium.h>

#include "crypto/sha256.hpp"

namespace tavilund {

std::string script_hash_source(ByteView content) {
  const Sha256Digest digest = sha256(content);
  // The length includes a terminating NUL: 32 digest bytes need 44 characters plus one. The resize
  // below drops it, or it would end up inside the policy.
  std::string b64(sodium_base64_ENCODED_LEN(kSha256Size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.find('\0'));
  return "'sha256-" + b64 + "'";
}

std::string add_policy_sources(std::string_view policy, std::string_view directive,
                               std::span<const std::string> sources) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= policy.size()) {
    const std::size_t end = policy.find("; ", start);
    const std::size_t stop = end == std::string_view::npos ? policy.size() : end;
    // Empty pieces are skipped, so a trailing "; " vanishes from the result.
    if (stop > start) parts.emplace_back(policy.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  bool found = false;
  for (auto& part : parts) {
    const std::string_view p(part);
    // Requiring a space or the end after the name keeps "script-src-elem" from matching
    // "script-src". Only the first match is extended, since browsers ignore a repeated directive.
    const bool named = p.substr(0, directive.size()) == directive &&
                       (p.size() == directive.size() || p[directive.size()] == ' ');
    if (!named || found) continue;
    found = true;
    for (const auto& s : sources) part += " " + s;
  }
  // With no sources nothing is added: an empty script-src would block all scripts, whereas a
  // missing one falls back to default-src.
  if (!found && !sources.empty()) {
    std::string added(directive);
    for (const auto& s : sources) added += " " + s;
    parts.push_back(std::move(added));
  }
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += "; ";
    out += part;
  }
  return out;
}

std::string complete_policy(std::string_view base, std::span<const std::string> script_hashes) {
  return add_policy_sources(base, "script-src", script_hashes);
}

}  // namespace tavilund
