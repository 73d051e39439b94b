// Writes the page's record types from the core's record descriptions
// (tools/record_types/modules.hpp):
//
//   tavilund-record-types FILE           writes FILE (ui/src/lib/records.ts)
//   tavilund-record-types --check FILE   exit status 1 when FILE is not current
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "record_types/modules.hpp"

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: tavilund-record-types [--check] FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  const std::string text = tavilund::record_types::page_records_module();
  if (check) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream current;
    current << in.rdbuf();
    if (current.str() == text) return 0;
    std::fprintf(stderr, "%s is not current: run tavilund-record-types %s\n", path, path);
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() ? 0 : 1;
}
