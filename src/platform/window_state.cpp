#include "platform/window_state.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "lib/atomic_write.hpp"
#include "lib/local_file.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_file.hpp"

namespace tavilund {
namespace {

// The file is ours and small; anything larger is not ours.
constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

template <typename T>
std::optional<T> integer(const nlohmann::json& record, const char* key, T min) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(min) ||
      v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return static_cast<T>(v);
}

std::optional<bool> flag(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<WindowState> read_record(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto width = integer<std::uint32_t>(record, "width", 1);
  const auto height = integer<std::uint32_t>(record, "height", 1);
  const auto x = integer<std::int32_t>(record, "x", std::numeric_limits<std::int32_t>::min());
  const auto y = integer<std::int32_t>(record, "y", std::numeric_limits<std::int32_t>::min());
  const auto maximized = flag(record, "maximized");
  const auto visible = flag(record, "visible");
  const auto decorated = flag(record, "decorated");
  const auto fullscreen = flag(record, "fullscreen");
  if (!width || !height || !x || !y || !maximized || !visible || !decorated || !fullscreen) {
    return std::nullopt;
  }
  return WindowState{*width, *height, *x, *y, *maximized, *visible, *decorated, *fullscreen};
}

}  // namespace

std::optional<std::filesystem::path> window_state_path() {
  auto roaming = roaming_app_data_folder();
  if (!roaming) return std::nullopt;
  return *roaming / "tavilund" / kWindowStateFileName;
}

WindowStates load_window_states(const std::filesystem::path& file) {
  WindowStates states;
  auto bytes = read_regular_file(file, kMaxFileBytes);
  if (!bytes.ok()) return states;
  const auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return states;
  for (const auto& [label, record] : doc.items()) {
    if (auto state = read_record(record)) states.emplace(label, *state);
  }
  return states;
}

Status<IoError> save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {{"width", s.width},
                  {"height", s.height},
                  {"x", s.x},
                  {"y", s.y},
                  {"maximized", s.maximized},
                  {"visible", s.visible},
                  {"decorated", s.decorated},
                  {"fullscreen", s.fullscreen}};
  }
  TAVI_TRY_VOID(create_folders(file.parent_path(), 0700));
  const std::string text = doc.dump();
  return write_file_atomic(file, to_bytes(text));
}

}  // namespace tavilund
