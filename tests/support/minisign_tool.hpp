// Signatures made by the minisign program itself, for tests of our verifier
// and of the update install: a fresh password-less key pair in a test folder,
// and signature files over messages written there.
//
// Thread-safety: one MinisignTool per test; not shared between threads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavilund::testing {

class MinisignTool {
 public:
  // Runs `minisign -G -W` in `folder` (files "<name>.pub", "<name>.key");
  // a failure is a test failure.
  MinisignTool(std::filesystem::path folder, std::string name);

  // The two-line public-key file.
  std::string key_file() const;
  // The key as the application configuration holds it: the file's Base64.
  std::string key_config() const;

  // The signature file over `message` ("ED" form, or "Ed" with `legacy`),
  // with `trusted` as its trusted comment. "" after a test failure.
  std::string sign(std::string_view message, bool legacy = false,
                   const std::string& trusted = "release") const;

 private:
  std::filesystem::path folder_;
  std::string name_;
};

// Standard Base64 with padding.
std::string standard_base64(std::string_view bytes);

}  // namespace tavilund::testing
