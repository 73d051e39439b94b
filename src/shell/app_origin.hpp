// The application's origin, tavilund://localhost: the only origin the window
// navigates to, and the one whose pages count as the application's own.
//
// Thread-safety: constants and a pure function.
#pragma once

#include <string_view>

namespace tavilund {

inline constexpr std::string_view kAppScheme = "tavilund";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "tavilund://localhost";

// True for an address on the application's origin ("tavilund://localhost"
// followed by nothing, "/", "?" or "#"); "tavilund://localhost.example/"
// and "tavilund://localhost:8080/" are not.
bool is_app_origin_uri(std::string_view uri);

}  // namespace tavilund
