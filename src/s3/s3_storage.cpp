#include "s3/s3_storage.hpp"

namespace tavilund {

S3Storage build_s3_client(ConnectionParams params, S3ClientOptions options) {
  auto client = std::make_shared<const S3Client>(params, std::move(options));
  return S3Storage(std::move(params.bucket), std::move(client));
}

}  // namespace tavilund
