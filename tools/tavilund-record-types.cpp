// Writes the page's record types from the record descriptions
// (tools/record_types/modules.hpp):
//
//   tavilund-record-types [--shell] FILE           writes FILE
//   tavilund-record-types --check [--shell] FILE   exit status 1 when FILE is not current
//
// FILE is ui/src/lib/records.ts, the commands' records; with --shell,
// ui/src/lib/shell/records.ts, the shell facilities' records.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "record_types/modules.hpp"

int main(int argc, char** argv) {
  bool check = false;
  bool shell = false;
  int i = 1;
  for (; i < argc - 1; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--check") {
      check = true;
    } else if (flag == "--shell") {
      shell = true;
    } else {
      break;
    }
  }
  if (i != argc - 1) {
    std::fprintf(stderr, "usage: tavilund-record-types [--check] [--shell] FILE\n");
    return 2;
  }
  const char* path = argv[i];
  const std::string text = shell ? tavilund::record_types::shell_records_module()
                                 : tavilund::record_types::page_records_module();
  if (check) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream current;
    current << in.rdbuf();
    if (current.str() == text) return 0;
    std::fprintf(stderr, "%s is not current: run tavilund-record-types %s%s\n", path,
                 shell ? "--shell " : "", path);
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() ? 0 : 1;
}
