/*
 * Turns the body of an S3 answer into plain structs. Each parser builds its own pugixml document,
 * has load_root parse it, compares the root's local name with the one it expects and then copies
 * the wanted child texts into strings, so no result refers to the document once it is gone. The
 * list parser gives a reason when it fails, the other two just std::nullopt, and a std::bad_alloc
 * on the way ends in the same kind of result.
 */
#include "s3/s3_xml.hpp"

#include <cstring>
#include <new>

#include <pugixml.hpp>

namespace tavilund {
namespace {

// The element name without a namespace prefix ("s3:Key" -> "Key").
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Looks at direct children only and takes the first match; without one, the null node it returns
// tests as false.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  }
  return {};
}

std::optional<std::string> child_text(const pugi::xml_node& parent, std::string_view name) {
  const pugi::xml_node c = child(parent, name);
  if (!c) return std::nullopt;
  // An empty element gives "" here, so a Key that is present but empty differs from a missing one.
  return std::string(c.child_value());
}

// The node returned is a handle into doc, so doc must outlive it.
Result<pugi::xml_node, std::string> load_root(pugi::xml_document& doc, std::string_view xml) {
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return err(std::string("not XML: ") + parsed.description());
  pugi::xml_node root = doc.document_element();
  if (!root) return err(std::string("not XML: no root element"));
  return root;
}

// A <Size> text of decimal digits as a count; 0 for anything else.
std::uint64_t byte_count(const std::optional<std::string>& text) {
  // Nineteen digits are at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the loop cannot overflow; longer text counts as 0 even when its value
  // would fit.
  if (!text || text->empty() || text->size() > 19) return 0;
  std::uint64_t n = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

Result<ListPage, std::string> parse_list_bucket_result(std::string_view xml) {
  try {
    pugi::xml_document doc;
    TAVI_TRY(pugi::xml_node root, load_root(doc, xml));
    if (local_name(root) != "ListBucketResult") return err(std::string("not a ListBucketResult"));
    ListPage page;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || local_name(c) != "Contents") continue;
      page.entries.push_back(ListPageEntry{child_text(c, "Key"), child_text(c, "LastModified"),
                                           child_text(c, "ETag").value_or(""),
                                           byte_count(child_text(c, "Size"))});
    }
    const std::optional<std::string> truncated = child_text(root, "IsTruncated");
    // Exact match: "True" or "1" counts as not truncated.
    page.is_truncated = truncated && *truncated == "true";
    page.next_continuation_token = child_text(root, "NextContinuationToken");
    return page;
  } catch (const std::bad_alloc&) {
    return err(std::string("not XML: out of memory"));
  }
}

std::optional<S3ErrorDocument> parse_error_document(std::string_view xml) {
  try {
    pugi::xml_document doc;
    auto root = load_root(doc, xml);
    // The ok test comes first because *root may be read only when a root was returned.
    if (!root.ok() || local_name(*root) != "Error") return std::nullopt;
    S3ErrorDocument out;
    out.code = child_text(*root, "Code").value_or("");
    out.message = child_text(*root, "Message").value_or("");
    out.request_id = child_text(*root, "RequestId").value_or("");
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> parse_copy_result_etag(std::string_view xml) {
  try {
    pugi::xml_document doc;
    auto root = load_root(doc, xml);
    if (!root.ok() || local_name(*root) != "CopyObjectResult") return std::nullopt;
    return child_text(*root, "ETag").value_or("");
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tavilund
