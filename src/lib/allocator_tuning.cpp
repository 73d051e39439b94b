/*
 * Caps the number of glibc malloc arenas unless the environment already names a limit.
 */
#include "lib/allocator_tuning.hpp"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

namespace tavilund {
namespace {

bool environment_sets_arenas() {
  // Presence alone decides: even an empty value leaves the setting to the environment.
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr &&
         std::string_view(tunables).find("glibc.malloc.arena_max") != std::string_view::npos;
}

}  // namespace

void tune_allocator() {
  if (environment_sets_arenas()) return;
  (void)mallopt(M_ARENA_MAX, kAllocatorArenas);
}

}  // namespace tavilund
