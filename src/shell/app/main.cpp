// The desktop application's entry: everything happens in run().
#include "lib/allocator_tuning.hpp"
#include "shell/gtk/run.hpp"

int main() {
  tavilund::tune_allocator();
  tavilund::run(tavilund::RunOptions{});
}
