/*
 * Reduces entity tags to their bare text and compares them in that form.
 */
#include "s3/entity_tag.hpp"

namespace tavilund {

std::string bare_etag(std::string_view etag) {
  if (etag.substr(0, 2) == "W/") etag.remove_prefix(2);
  // The size check keeps a lone quote from counting as both ends.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    etag = etag.substr(1, etag.size() - 2);
  }
  return std::string(etag);
}

bool same_etag(std::string_view a, std::string_view b) { return bare_etag(a) == bare_etag(b); }

}  // namespace tavilund
