// The test_connection command: runs the bucket access test on connection
// values that are not saved anywhere yet. Needs no connected workspace.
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
// and drops it. Returns done, or its S3Error, whose display text (without
// "S3 error: ") the command answers, e.g. "S3 operation failed: Connection
// failed: …".
Status<S3Error> run_test_connection(TestConnectionParams params, S3ClientOptions options = {});

// The command as a function of its JSON arguments ({"params": …}). Returns
// null on success, or the one error text: for a missing "params"
// "invalid args `params` for command `test_connection`: command test_connection
// missing required key params", for an unreadable one "invalid args `params`
// for command `test_connection`: " + the reader's reason, else the body's text.
Result<nlohmann::json, std::string> test_connection(const nlohmann::json& args,
                                                    S3ClientOptions options = {});

}  // namespace tavilund
