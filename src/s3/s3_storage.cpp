#include "s3/s3_storage.hpp"

#include <sodium.h>

namespace tavilund {

S3Storage build_s3_client(ConnectionParams params, S3ClientOptions options) {
  auto client = std::make_shared<const S3Client>(params, std::move(options));
  // The client keeps its own wiped copy; this one goes now.
  sodium_memzero(params.secret_key.data(), params.secret_key.size());
  return S3Storage(std::move(params.bucket), std::move(client));
}

}  // namespace tavilund
