#include "platform/window_state.hpp"

#include <nlohmann/json.hpp>

#include "lib/atomic_write.hpp"
#include "lib/json_reader.hpp"
#include "lib/local_file.hpp"
#include "platform/known_folders.hpp"

namespace tavilund {
namespace {

// The file is ours and small; anything larger is not ours.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{64} * 1024;

const json::Record<WindowState>& window_state_record() {
  static const auto r = json::Record<WindowState>("WindowState")
                            .field("width", &WindowState::width)
                            .field("height", &WindowState::height)
                            .field("x", &WindowState::x)
                            .field("y", &WindowState::y)
                            .field("maximized", &WindowState::maximized)
                            .field("visible", &WindowState::visible)
                            .field("decorated", &WindowState::decorated)
                            .field("fullscreen", &WindowState::fullscreen);
  return r;
}

// One window's record, or nothing when it is not a complete one: an object
// with every field, a size of at least 1 by 1.
std::optional<WindowState> read_record(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  auto state = json::read_value(record, window_state_record());
  if (!state.ok() || state->width == 0 || state->height == 0) return std::nullopt;
  return state.value();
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
  // Each window's record is read on its own, so a broken one costs only that
  // window's state.
  const auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return states;
  for (const auto& [label, record] : doc.items()) {
    if (auto state = read_record(record)) states.emplace(label, *state);
  }
  return states;
}

Status<IoError> save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  json::Writer w;
  w.begin_object();
  for (const auto& [label, state] : states) {
    w.key(label);
    window_state_record().write(w, state);
  }
  w.end_object();
  TAVI_TRY_VOID(create_folders(file.parent_path(), 0700));
  const std::string text = std::move(w).take();
  return write_file_atomic(file, to_bytes(text));
}

}  // namespace tavilund
