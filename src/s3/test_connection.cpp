#include "s3/test_connection.hpp"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/errors.hpp"
#include "lib/json_writer.hpp"
#include "lib/side_by_side.hpp"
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

Result<ConnectionCheck, S3Error> run_test_connection(TestConnectionParams params,
                                                     S3ClientOptions options) {
  const S3Storage storage = build_s3_client(std::move(params), std::move(options));
  // Nothing earlier is kept for values that are no workspace's yet.
  const std::unique_ptr<FormsProbe> probe = storage.probe_forms(StoreForms{});
  // A call that threw answers this too, in the access test's own error type.
  const auto not_run = [] { return S3Error::operation_failed("background task failed"); };
  // The access test's steps with the probe's rounds beside them. Where the
  // listing fails, the probe's destructor removes its scratch objects.
  auto [listed, scratched] =
      at_once([&] { return test_bucket_listing(storage); }, [&] { probe->write_scratch(); });
  if (!scratched.ok()) return err(not_run());
  TAVI_TRY_VOID(std::move(listed));
  auto [written, tested] =
      at_once([&] { return test_bucket_writing(storage); }, [&] { probe->test_conditions(); });
  const bool test_written = written.ok();
  auto [cleaned, measured] = at_once(
      [&] {
        if (test_written) remove_connection_test(storage);
      },
      [&] { return Result<StoreForms, S3Error>(probe->clean_up({})); });
  if (!tested.ok() || !cleaned.ok() || !measured.ok()) return err(not_run());
  TAVI_TRY_VOID(std::move(written));
  // A probe that learned nothing is no failure of the test.
  return ConnectionCheck{write_checks_of(*measured)};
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
  return nlohmann::json::parse(json::write_text(ran.value(), connection_check_record()));
}

}  // namespace tavilund
