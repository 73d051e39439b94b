#include "s3/test_connection.hpp"

#include <nlohmann/json.hpp>

#include "lib/errors.hpp"
#include "s3/bucket_access.hpp"
#include "s3/s3_storage.hpp"

namespace tavilund {

const json::Record<TestConnectionParams>& test_connection_params_record() {
  static const auto record = json::Record<TestConnectionParams>("TestConnectionParams")
                                 .field("endpoint", &TestConnectionParams::endpoint)
                                 .field("bucket", &TestConnectionParams::bucket)
                                 .field("access_key", &TestConnectionParams::access_key)
                                 .field("secret_key", &TestConnectionParams::secret_key)
                                 .field("region", &TestConnectionParams::region);
  return record;
}

Result<TestConnectionParams, std::string> read_test_connection_params(const nlohmann::json& value) {
  return json::read_arg(value, test_connection_params_record());
}

Status<S3Error> run_test_connection(TestConnectionParams params, S3ClientOptions options) {
  const S3Storage storage = build_s3_client(std::move(params), std::move(options));
  return test_bucket_access(storage);
}

Result<nlohmann::json, std::string> test_connection(const nlohmann::json& args,
                                                    S3ClientOptions options) {
  const std::string prefix = "invalid args `params` for command `test_connection`: ";
  if (!args.is_object() || !args.contains("params")) {
    return err(prefix + "command test_connection missing required key params");
  }
  auto params = read_test_connection_params(args.at("params"));
  if (!params.ok()) return err(prefix + params.error());
  auto ran = run_test_connection(std::move(params).value(), std::move(options));
  if (!ran.ok()) return err(display(ran.error()));
  return nlohmann::json(nullptr);
}

}  // namespace tavilund
