// The test build's entry: the same application, which accepts a WebDriver
// session and takes its test hooks (shell/app/automation_hooks.hpp) when
// TAVILUND_AUTOMATION=1 is set in its environment. The shipped program is
// built from main.cpp and has neither.
#include <cstdlib>
#include <string_view>

#include "lib/allocator_tuning.hpp"
#include "shell/app/automation_hooks.hpp"
#include "shell/gtk/run.hpp"

int main() {
  tavilund::tune_allocator();
  const char* flag = std::getenv("TAVILUND_AUTOMATION");
  tavilund::RunOptions options;
  options.automation = flag != nullptr && std::string_view(flag) == "1";
  static const tavilund::ShellTestHooks hooks = tavilund::automation_hooks();
  if (options.automation) options.hooks = &hooks;
  tavilund::run(options);
}
