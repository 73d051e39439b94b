/*
 * Keeps the theme choice in a tiny file, with one test of the accepted words guarding both the
 * command's input and what is read back.
 */
#include "shell/window_theme.hpp"

#include "lib/atomic_write.hpp"
#include "lib/local_file.hpp"
#include "platform/known_folders.hpp"

namespace tavilund {
namespace {

// Ample for the longest choice, which has six bytes.
constexpr std::uint64_t kMaxThemeFileBytes = 64;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

}  // namespace

bool is_theme_choice(std::string_view text) {
  return text == "light" || text == "dark" || text == "system";
}

std::optional<std::filesystem::path> window_theme_path() {
  auto roaming = roaming_app_data_folder();
  if (!roaming) return std::nullopt;
  return *roaming / "tavilund" / kWindowThemeFileName;
}

std::optional<std::string> read_window_theme(const std::filesystem::path& file) {
  auto bytes = read_regular_file(file, kMaxThemeFileBytes);
  if (!bytes.ok()) return std::nullopt;
  // The whole content must equal a choice, so a file edited by hand to end in a newline yields
  // none.
  std::string text(bytes->begin(), bytes->end());
  if (!is_theme_choice(text)) return std::nullopt;
  return text;
}

Status<IoError> save_window_theme(const std::filesystem::path& file, std::string_view choice) {
  // The folder may not exist yet on a first start, and the write needs it.
  TAVI_TRY_VOID(create_folders(file.parent_path(), kFolderMode));
  return write_file_atomic_here(file, choice, kFileMode);
}

void register_window_theme_command(CommandRegistry& registry,
                                   std::optional<std::filesystem::path> file,
                                   std::function<void(const std::string&)> on_change) {
  registry.add_in_place(
      "set_window_theme", [file = std::move(file), on_change = std::move(on_change)](Args& args) {
        auto theme = args.get<std::string>("theme");
        // The outer callable serves each call of the command, so the returned one holds its own
        // copies of the path and callback.
        return [file, on_change, theme = std::move(theme)](CommandContext&) -> CommandResult {
          if (!is_theme_choice(theme)) return err("Unknown theme: " + theme);
          // Starts as success, so that without a path nothing is stored and the command still
          // answers null.
          Status<IoError> saved = Unit{};
          if (file) saved = save_window_theme(*file, theme);
          if (on_change) on_change(theme);
          if (!saved.ok()) return err(saved.error().description);
          return CommandJson(nullptr);
        };
      });
}

}  // namespace tavilund
