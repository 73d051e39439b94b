// The test_connection command: runs the bucket access test on connection
// values that are not saved anywhere yet, and measures whether the storage
// checks the workspace's write conditions. Needs no connected workspace.
//
// Its one argument "params" is a TestConnectionParams record with the
// snake_case fields endpoint, bucket, access_key, secret_key, region (all
// required texts, used unchanged; unknown keys ignored; a field given twice is
// refused), or a JSON array of exactly these five texts in that order.
//
// Thread-safety: every function may run on any thread; calls share nothing.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "lib/result.hpp"
#include "s3/connection_check.hpp"
#include "s3/s3_client.hpp"
#include "s3/s3_options.hpp"

namespace tavilund {

// The connection record of the command (the same five texts build_s3_client takes).
using TestConnectionParams = ConnectionParams;

// Its reader: "missing field `region`", "duplicate field `bucket`",
// "invalid length 4, expected struct TestConnectionParams with 5 elements", …
const json::Record<TestConnectionParams>& test_connection_params_record();

// Reads the "params" value. Returns the record, or the reader's reason text.
Result<TestConnectionParams, std::string> read_test_connection_params(const nlohmann::json& value);

// The command body: builds a storage handle, runs test_bucket_access on it
// with the write-condition probe (s3/write_conditions.hpp, nothing kept)
// beside its steps, in the same three rounds, and drops it; the probe's
// scratch objects are removed. Returns what the probe measured as a
// ConnectionCheck (unknown where it could not tell: a probe that fails is no
// failure of the test), or the access test's S3Error, whose display text
// (without "S3 error: ") the command answers, e.g. "S3 operation failed:
// Connection failed: …".
Result<ConnectionCheck, S3Error> run_test_connection(TestConnectionParams params,
                                                     S3ClientOptions options = {});

// The command as a function of its JSON arguments ({"params": …}). Returns
// the ConnectionCheck record on success, or the one error text: for a missing "params"
// "invalid args `params` for command `test_connection`: command test_connection
// missing required key params", for an unreadable one "invalid args `params`
// for command `test_connection`: " + the reader's reason, else the body's text.
Result<nlohmann::json, std::string> test_connection(const nlohmann::json& args,
                                                    S3ClientOptions options = {});

}  // namespace tavilund
