/*
 * Keeps the user's yes-or-no consent in a small text file and supplies the release label. Reading
 * turns every failure into the empty text, while writing reports its failures as text.
 */
#include "telemetry/consent.hpp"

#include <fstream>
#include <sstream>

#include "lib/atomic_write.hpp"
#include "lib/utf8.hpp"
#include "platform/known_folders.hpp"

namespace tavilund {
std::optional<std::filesystem::path> telemetry_consent_path() {
  auto roaming = roaming_app_data_folder();
  if (!roaming) return {};
  return *roaming / "tavilund" / "telemetry.txt";
}

std::string read_telemetry_consent() {
  auto path = telemetry_consent_path();
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {};
  const std::string text = std::move(buffer).str();
  // Validity is checked before the trim, which works on UTF-8 text. Content other than "on" or
  // "off" is returned as it stands, so callers must compare: "on\n" gives "on", "maybe" stays
  // "maybe".
  if (!utf8::valid(text)) return {};
  return std::string(utf8::trim_white_space(text));
}

const std::string& release_name() {
  static const std::string name = std::string("tavilund") + "@" + "1.1.3";
  return name;
}

Status<std::string> write_telemetry_consent(std::string_view value) {
  // Checked before anything touches the disk, so a bad value creates no folder.
  if (value != "on" && value != "off") return err(std::string("invalid consent value"));
  auto path = telemetry_consent_path();
  if (!path) return err(std::string("no config dir"));
  auto made = create_folders(path->parent_path(), 0700);
  if (!made.ok()) return err(made.error().description);
  auto written = write_file_atomic_here(*path, value, 0644);
  if (!written.ok()) return err(written.error().description);
  return kOk;
}

}  // namespace tavilund
