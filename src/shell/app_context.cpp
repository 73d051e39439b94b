/*
 * Assembles the start-up context, returning the first failure among the configuration, the
 * capability grant and the icon.
 */
#include "shell/app_context.hpp"

#include <vector>

#include "shell/security_policy.hpp"

namespace tavilund {

Result<AppContext, std::string> build_app_context(std::string_view config_json,
                                                  std::shared_ptr<const AssetTable> assets,
                                                  WindowIcon icon, bool crash_reports_built_in) {
  auto config = parse_app_config(config_json);
  if (!config.ok()) return err(std::move(config).error());
  auto grant = resolve_grant(config->capabilities);
  if (!grant.ok()) return err(std::move(grant).error());
  // Only the pointer and the stated dimensions can be checked, as WindowIcon carries no byte
  // count.
  if (icon.rgba == nullptr || icon.width != kWindowIconSize || icon.height != kWindowIconSize) {
    return err(std::string("the window icon is not 256 by 256 pixels"));
  }
  AppContext ctx;
  // Copied, not moved, so ctx.config keeps the policy as configured while ctx.policy may gain a
  // source. This must come before config is moved from below.
  ctx.policy = config->csp;
  if (crash_reports_built_in && !config->crash_report_connect_src.empty()) {
    const std::vector<std::string> extra = {config->crash_report_connect_src};
    ctx.policy = add_policy_sources(ctx.policy, "connect-src", extra);
  }
  ctx.config = std::move(config).value();
  ctx.assets = std::move(assets);
  ctx.icon = icon;
  ctx.grant = std::move(grant).value();
  return ctx;
}

}  // namespace tavilund
