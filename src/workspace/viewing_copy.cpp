/*
 * Resolves an identifier through a freshly fetched manifest, reads the entry's committed content
 * and writes the plaintext into the viewing folder. Each step returns its error at once, so the
 * target is touched only after the lookup, the name check and the read have all succeeded.
 */
#include "workspace/viewing_copy.hpp"

#include "crypto/envelope.hpp"
#include "lib/atomic_write.hpp"
#include "lib/file_id.hpp"
#include "manifest/file_names.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/stored_content.hpp"
#include "s3/object_store.hpp"
#include "workspace/private_folder.hpp"

namespace tavilund {

AppResult<std::filesystem::path> download_copy_file(const WorkspaceView& ws,
                                                    std::string_view file_id) {
  const SessionView& s = ws.session;
  TAVI_TRY(const Manifest manifest, fetch_manifest(s));
  if (!is_valid_file_id(file_id)) return err(file_not_found(file_id));
  const auto it = manifest.files.find(std::string(file_id));
  if (it == manifest.files.end()) return err(file_not_found(file_id));
  TAVI_TRY(const std::string name, check_local_name(it->second.name));

  TAVI_TRY(const CommittedContent content,
           read_committed_content_or_refuse(s, file_id, it->second));
  const std::filesystem::path folder = ws.workspace_dir / kViewingCopyFolder;
  TAVI_TRY_VOID(make_folder(folder));
  // Only the name enters the path, so entries of the same name in different folders share one
  // target.
  const std::filesystem::path target = folder / name;
  TAVI_TRY_VOID(write_file_atomic(target, content.plain));
  return target;
}

}  // namespace tavilund
