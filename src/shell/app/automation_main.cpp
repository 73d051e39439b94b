// The test build's entry: the same application, which accepts a WebDriver
// session when TAVILUND_AUTOMATION=1 is set in its environment. The shipped
// program is built from main.cpp and never accepts one.
#include <cstdlib>
#include <string_view>

#include "shell/gtk/run.hpp"

int main() {
  const char* flag = std::getenv("TAVILUND_AUTOMATION");
  tavilund::RunOptions options;
  options.automation = flag != nullptr && std::string_view(flag) == "1";
  tavilund::run(options);
}
