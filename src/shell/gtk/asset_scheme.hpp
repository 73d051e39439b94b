// The "tavilund" URI scheme: the application's origin tavilund://localhost,
// answered from the embedded asset table. HTML pages carry the completed
// security policy as their Content-Security-Policy header; content goes out
// decompressed, since the web view does not decode Brotli for a custom scheme.
//
// Thread-safety: main thread only (WebKit calls the handler there).
#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"
#include "shell/app_origin.hpp"

namespace tavilund {

// Registers the scheme on `context` (secure, so the page is a secure context)
// serving `app` (which must outlive the context).
void register_asset_scheme(WebKitWebContext* context, const AppContext& app);

}  // namespace tavilund
