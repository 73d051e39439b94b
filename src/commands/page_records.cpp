/*
 * Gathers the TypeScript descriptions of the page's records from the modules that own them, so
 * that a record's fields are stated in one place and only the list is kept here.
 */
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

std::vector<json::TsRecord> page_records() {
  // The position in this list is the position in the generated declarations, so moving an entry
  // changes the checked-in module even when no field changed. The skipped-file record stands
  // directly before the backup result whose "skipped" array holds such rows.
  return {
      setup_params_record().ts_record(),       test_connection_params_record().ts_record(),
      connection_check_record().ts_record(),   invite_connection_record().ts_record(),
      saved_config_record().ts_record(),       file_info_record().ts_record(),
      checkout_result_record().ts_record(),    checkin_result_record().ts_record(),
      upload_progress_record().ts_record(),    batch_entry_outcome_record().ts_record(),
      lock_history_entry_record().ts_record(), backup_skipped_file_record().ts_record(),
      backup_result_record().ts_record(),      backup_progress_record().ts_record(),
      tray_item_record().ts_record(),          error_fields_record().ts_record(),
  };
}

}  // namespace tavilund
