/*
 * Sorts the built files by key, then hashes each script file whole and each page's inline scripts
 * one by one. Sorting makes the result independent of the order in which the files were handed in.
 */
#include "shell/script_hashes.hpp"

#include <algorithm>
#include <cctype>

#include "shell/security_policy.hpp"

namespace tavilund {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Borrows the string's bytes, so the string must outlive the view.
ByteView view_of(const std::string& s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

// Searches a lower-case copy but cuts bodies from the original, whose exact bytes must be hashed;
// lowering byte by byte keeps the offsets equal. In "<script>a()</script>" the tag ends at 7 and
// the close is at 11, giving "a()".
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    const std::size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string attrs = low.substr(pos + 7, tag_end - pos - 7);
    const std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    const bool external = attrs.find("src=") != std::string::npos;
    std::string body = html.substr(tag_end + 1, close - tag_end - 1);
    if (!external && !body.empty()) out.push_back(std::move(body));
    pos = close + 8;
  }
  return out;
}

ScriptHashes collect_script_hashes(std::vector<BuiltFile> files) {
  std::sort(files.begin(), files.end(),
            [](const BuiltFile& a, const BuiltFile& b) { return a.first < b.first; });
  ScriptHashes out;
  for (const auto& [key, content] : files) {
    if (key.ends_with(".js")) out.global.push_back(script_hash_source(view_of(content)));
    if (key.ends_with(".html")) {
      // Creates the entry even when the page has no inline scripts.
      auto& page = out.page_inline[key];
      for (const auto& script : inline_scripts(content)) {
        page.push_back(script_hash_source(view_of(script)));
      }
    }
  }
  return out;
}

}  // namespace tavilund
