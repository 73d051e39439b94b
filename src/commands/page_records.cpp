#include "commands/page_records.hpp"

#include "commands/command_error.hpp"
#include "commands/lock_commands.hpp"
#include "commands/maintenance_commands.hpp"
#include "commands/tray_menu.hpp"
#include "locks/checkin.hpp"
#include "locks/file_listing.hpp"
#include "locks/lock_history_entry.hpp"
#include "maintenance/backup_progress.hpp"
#include "s3/connection_check.hpp"
#include "s3/test_connection.hpp"
#include "session/connect.hpp"
#include "session/invite.hpp"
#include "session/settings_file.hpp"
#include "uploads/upload_events.hpp"

namespace tavilund {

std::string page_record_types() {
  const std::string declarations[] = {
      setup_params_record().ts_declaration(),
      test_connection_params_record().ts_declaration(),
      connection_check_record().ts_declaration(),
      invite_connection_record().ts_declaration(),
      saved_config_record().ts_declaration(),
      file_info_record().ts_declaration(),
      checkout_result_record().ts_declaration(),
      checkin_result_record().ts_declaration(),
      upload_progress_record().ts_declaration(),
      batch_entry_outcome_record().ts_declaration(),
      lock_history_entry_record().ts_declaration(),
      backup_skipped_file_record().ts_declaration(),
      backup_result_record().ts_declaration(),
      backup_progress_record().ts_declaration(),
      tray_item_record().ts_declaration(),
      error_fields_record().ts_declaration(),
  };
  std::string out =
      "// Written by tools/tavilund-record-types.cpp from the core's record descriptions\n"
      "// (src/commands/page_records.cpp lists them); do not edit: run\n"
      "// build/tavilund-record-types ui/src/lib/records.ts (a test refuses a stale copy).\n";
  for (const std::string& d : declarations) out += "\n" + d;
  return out;
}

}  // namespace tavilund
