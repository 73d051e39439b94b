// Finding the Python interpreter the S3 fixtures run their helper with: the
// one moto_server runs on (it has moto and boto3), wherever this machine
// image put it.
//
// Thread-safety: find_test_python() may be called from any thread; the
// search runs once per process.
#pragma once

#include <string>

#include "lib/result.hpp"

namespace tavilund::testing {

struct TestPython {
  std::string interpreter;  // full path
  bool has_moto = false;    // it can run moto.server (boto3 is always there)
};

// $TAVILUND_MOTO_PYTHON when set; else the interpreter of moto_server (found
// in PATH or /root/.pyenv/shims, pyenv shims resolved); else the first of the
// python3 beside moto_server and python3 in PATH that imports boto3
// (preferring one that also imports moto.server). Returns the reason when
// there is none.
const Result<TestPython, std::string>& find_test_python();

// The path of a file of the test support folder (moto_setup.py): from
// $TAVILUND_SOURCE_DIR when set, else from where this source was compiled.
std::string support_file(const std::string& name);

}  // namespace tavilund::testing
