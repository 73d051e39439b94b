// MemoryStore's write of a body made as it is sent.
#include "s3/memory_store.hpp"

namespace tavilund {

Result<ConditionalWrite, S3Error> MemoryStore::put_stream(std::string_view key,
                                                          const BodySource& body,
                                                          const PutRequest& request,
                                                          WriteReceipt* receipt) const {
  auto whole = read_whole_pass(body);
  if (!whole.ok()) return err(S3Error::final_failure("failed to construct request"));
  return put(key, *whole, request, receipt);
}

}  // namespace tavilund
