// The desktop application's entry: everything happens in run().
#include "shell/gtk/run.hpp"

int main() { tavilund::run(tavilund::RunOptions{}); }
