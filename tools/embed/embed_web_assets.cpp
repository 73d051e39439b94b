// embed_web_assets: turns the built web UI folder, the application
// configuration and the window icon into one C++ source of constants (see
// src/shell/embedded.hpp). Run by the build; fails with a message, and writes
// nothing, when the configuration is broken, the icon cannot be read or the
// build folder has no index.html.
//
//   embed_web_assets --dist DIR --config app.json --icon ICON.png
//                    --crash-reports 0|1 --out FILE.cpp
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/app_config.hpp"
#include "shell/app_context.hpp"
#include "shell/capabilities.hpp"
#include "shell/script_hashes.hpp"

namespace fs = std::filesystem;
using namespace tavilund;

namespace {

// Returns the exit status, so main can report and stop in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "embed_web_assets: %s\n", message.c_str());
  return 1;
}

// Replaces `out` with the raw bytes. Reaching the end of the file is not an error; only a failed
// open or a broken read gives false.
bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// `size` goes in as the buffer's capacity and comes back as the compressed length, hence the final
// resize. The bound is 0 when the library cannot express it, and the fallback then leaves 1024
// bytes beyond the input size.
bool brotli(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.assign(size, '\0');
  if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// Writes adjacent literals of up to 64 bytes, which the compiler joins: 65 bytes become one of 64
// and one of 1. Every byte is escaped because a hex escape swallows any hex digits after it; the
// next backslash ends it. The literal adds a terminating zero, so sizeof the array is one more
// than the data and the length has to be passed separately.
void write_bytes(std::ostream& os, const std::string& name, const std::string& bytes) {
  static const char* kHex = "0123456789abcdef";
  os << "alignas(16) const char " << name << "[] =\n";
  // With no bytes the loop writes nothing, and the array would be left without an initializer.
  if (bytes.empty()) os << "    \"\"";
  for (std::size_t i = 0; i < bytes.size(); i += 64) {
    os << "    \"";
    for (std::size_t j = i; j < std::min(bytes.size(), i + 64); ++j) {
      // Where char is signed, a byte from 0x80 up would otherwise give a negative index into kHex.
      const auto b = static_cast<unsigned char>(bytes[j]);
      os << "\\x" << kHex[b >> 4] << kHex[b & 15];
    }
    os << "\"";
    if (i + 64 < bytes.size()) os << "\n";
  }
  os << ";\n";
}

// Gives an expression with an explicit length, so zero bytes inside the text survive: "/a" becomes
// std::string_view("\x2f\x61", 2). Quotes, backslashes and line breaks need no special case, since
// every byte is escaped.
std::string cpp_string(const std::string& s) {
  std::string out = "std::string_view(\"";
  static const char* kHex = "0123456789abcdef";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out += "\", " + std::to_string(s.size()) + ")";
  return out;
}

// Fills `rgba` with kWindowIconSize rows of kWindowIconSize * 4 bytes, top row first and without
// padding. On a load failure it returns false with the reason in `why`. Each step makes a new
// pixbuf, so the previous one is released as soon as it has been used.
bool load_icon(const fs::path& path, std::string& rgba, std::string& why) {
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (loaded == nullptr) {
    why = error != nullptr ? error->message : "unreadable";
    if (error != nullptr) g_error_free(error);
    return false;
  }
  // Both sides are forced to the same length, so an icon that is not square gets stretched.
  GdkPixbuf* scaled =
      gdk_pixbuf_scale_simple(loaded, kWindowIconSize, kWindowIconSize, GDK_INTERP_HYPER);
  g_object_unref(loaded);
  // Guarantees four channels even for an image without alpha; FALSE means that no colour is turned
  // transparent.
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
  g_object_unref(scaled);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guchar* pixels = gdk_pixbuf_read_pixels(with_alpha);
  rgba.clear();
  for (int y = 0; y < kWindowIconSize; ++y) {
    // Rows in the pixbuf may be padded to `stride` bytes, so they are copied one by one and the
    // padding is dropped.
    rgba.append(reinterpret_cast<const char*>(pixels) + y * stride, kWindowIconSize * 4);
  }
  g_object_unref(with_alpha);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  // Options come in pairs and a repeated one keeps its last value. A flag at the end without a
  // value is not stored, so the check below reports it as missing unless it was also given
  // earlier.
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* k : {"--dist", "--config", "--icon", "--out", "--crash-reports"}) {
    if (!opt.count(k)) return fail(std::string("missing option ") + k);
  }
  const fs::path dist = opt["--dist"];

  std::string config_text;
  if (!read_file(opt["--config"], config_text)) return fail("cannot read " + opt["--config"]);
  // Parsing and resolving the grant serve only to stop the build on a bad configuration; what gets
  // embedded is the original text, not the parsed form.
  auto config = parse_app_config(config_text);
  if (!config.ok()) return fail(opt["--config"] + ": " + config.error());
  auto grant = resolve_grant(config->capabilities);
  if (!grant.ok()) return fail(opt["--config"] + ": " + grant.error());

  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec)) {
    return fail("the web UI is not built: " + (dist / "index.html").string() +
                " is missing (run `make build`, or point TAVILUND_DIST_DIR at a built UI)");
  }

  std::vector<std::pair<std::string, fs::path>> files;
  // An error while listing ends the loop through `ec`, so `ec` must be tested afterwards or a
  // partial list would pass for the whole UI.
  for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // The key is the path below the build folder with a leading slash, such as "/assets/app.js".
    files.emplace_back("/" + fs::relative(it->path(), dist).generic_string(), it->path());
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  // Directory order is unspecified; sorting keeps the kAsset numbers and the generated source the
  // same for the same input.
  std::sort(files.begin(), files.end());

  std::string icon;
  std::string why;
  if (!load_icon(opt["--icon"], icon, why)) return fail("cannot read the icon: " + why);

  std::ostringstream os;
  os << "// Generated by embed_web_assets from the web UI build and config/app.json.\n"
     << "#include \"shell/embedded.hpp\"\n\n#include <array>\n#include <cstdint>\n\n"
     << "namespace tavilund {\nnamespace {\n\n";
  std::vector<BuiltFile> built;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string plain;
    if (!read_file(files[i].second, plain)) return fail("cannot read " + files[i].second.string());
    std::string packed;
    if (!brotli(plain, packed)) return fail("cannot compress " + files[i].first);
    write_bytes(os, "kAsset" + std::to_string(i), packed);
    os << "constexpr std::size_t kAsset" << i << "Size = " << packed.size() << ";\n";
    // The hashes are taken from the uncompressed bytes, because a browser hashes a script's text
    // after decoding it, while the constants above hold the packed form.
    built.emplace_back(files[i].first, std::move(plain));
  }
  const ScriptHashes hashes = collect_script_hashes(std::move(built));
  write_bytes(os, "kIcon", icon);
  os << "\n}  // namespace\n\nstd::span<const AssetEntry> embedded_assets() {\n"
     << "  static const std::array<AssetEntry, " << files.size() << "> kEntries = {{\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The index is the only link between a path and its bytes, so this loop must walk `files` in
    // the same order as the one that wrote the constants.
    os << "      {" << cpp_string(files[i].first)
       << ", reinterpret_cast<const std::uint8_t*>(kAsset" << i << "), kAsset" << i << "Size},\n";
  }
  os << "  }};\n  return kEntries;\n}\n\nScriptHashes embedded_script_hashes() {\n"
     << "  ScriptHashes h;\n";
  for (const auto& hash : hashes.global)
    os << "  h.global.emplace_back(" << cpp_string(hash) << ");\n";
  for (const auto& [page, list] : hashes.page_inline) {
    // Indexing the map creates the page's entry even when its list is empty, so the generated map
    // has the same keys as the collected one.
    os << "  h.page_inline[std::string(" << cpp_string(page) << ")];\n";
    for (const auto& hash : list) {
      os << "  h.page_inline[std::string(" << cpp_string(page) << ")].emplace_back("
         << cpp_string(hash) << ");\n";
    }
  }
  // The generated crash-report function returns true only for the exact value "1"; any other value
  // gives false.
  os << "  return h;\n}\n\nstd::string_view embedded_app_config() {\n  return "
     << cpp_string(config_text) << ";\n}\n\nWindowIcon embedded_window_icon() {\n"
     << "  return WindowIcon{reinterpret_cast<const std::uint8_t*>(kIcon), kWindowIconSize, "
        "kWindowIconSize};\n}\n\nbool embedded_crash_reports_built_in() { return "
     << (opt["--crash-reports"] == "1" ? "true" : "false") << "; }\n\n}  // namespace tavilund\n";

  const fs::path out = opt["--out"];
  // The text goes to a neighbouring file that is closed at the end of the block and then renamed
  // over the target, so a failed write does not leave a half-written source under the final name.
  const fs::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << os.str();
    if (!f) return fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, out, ec);
  if (ec) return fail("cannot write " + out.string() + ": " + ec.message());
  return 0;
}
