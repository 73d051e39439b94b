/*
 * Keys are plain concatenations with the identifier put in unescaped; two calls for one file give
 * the same blob key but different staging keys.
 */
#include "manifest/object_keys.hpp"

#include "crypto/uuid.hpp"

namespace tavilund {

std::string blob_key(std::string_view file_id) {
  return std::string(kBlobKeyPrefix) + std::string(file_id);
}

std::string staging_key(std::string_view file_id) {
  return std::string(kStagingKeyPrefix) + std::string(file_id) + "." + uuid_v4();
}

AppError file_not_found(std::string_view file_id) {
  return AppError::message("File not found: " + std::string(file_id));
}

}  // namespace tavilund
