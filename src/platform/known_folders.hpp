// Known folders of the user: the profile folder, the roaming application
// data folder and the data folder, each of which may be unknown.
//
//   profile_folder()          $HOME when set and not empty, else the home
//                             folder of the user's passwd entry
//   roaming_app_data_folder() $XDG_CONFIG_HOME when it is an absolute path,
//                             else the profile folder joined with ".config"
//   user_data_folder()        $XDG_DATA_HOME when it is an absolute path,
//                             else the profile folder joined with ".local/share"
//
// Nothing is created or checked on disk.
//
// Thread-safety: both read the environment and the passwd database; safe to
// call from any thread as long as nobody changes the environment meanwhile.
#pragma once

#include <filesystem>
#include <optional>

namespace tavilund {

// The user's profile folder, or nothing when neither $HOME nor the passwd
// entry gives one.
std::optional<std::filesystem::path> profile_folder();

// The roaming application data folder, or nothing when it cannot be resolved.
std::optional<std::filesystem::path> roaming_app_data_folder();

// The user's data folder, or nothing when it cannot be resolved.
std::optional<std::filesystem::path> user_data_folder();

}  // namespace tavilund
