/*
 * The label is compared exactly and first, so the tray matters for "main" alone.
 */
#include "shell/close_rule.hpp"

namespace tavilund {

CloseAction close_action(std::string_view window_label, bool tray_shown) {
  if (window_label != "main") return CloseAction::Default;
  return tray_shown ? CloseAction::Hide : CloseAction::Quit;
}

}  // namespace tavilund
