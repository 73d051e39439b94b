// The file-system facility's one command the page uses:
//
//   plugin:fs|write_text_file  {path, contents}: the file at `path` then holds
//                              exactly `contents` (UTF-8), replaced atomically;
//                              null. Only paths in the SaveGrant are written:
//                              any other answers "forbidden path: " + path and
//                              touches nothing. No folder is created.
//
// Thread-safety: register before calls arrive; the handler blocks its caller
// for the write and may run on any thread. `grant` must outlive the table.
#pragma once

#include "shell/bridge.hpp"
#include "shell/save_grant.hpp"

namespace tavilund {

void register_file_write_facility(FacilityTable& table, const SaveGrant& grant);

}  // namespace tavilund
