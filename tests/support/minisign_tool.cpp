/*
 * Runs the minisign program through run_process and reads back the files it writes. The
 * constructor creates the key pair that the other methods use, under paths built from folder_ and
 * name_. A failing command is recorded as a gtest failure and the code carries on, so sign() then
 * returns an empty string.
 */
#include "support/minisign_tool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/process.hpp"

namespace tavilund::testing {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ADD_FAILURE does not return from the function, so it also works here, where a value must be
// returned.
bool run(std::vector<std::string> argv) {
  SpawnOptions options;
  options.argv = std::move(argv);
  options.merge_stderr = true;
  auto out = run_process(options, std::chrono::seconds(30));
  if (!out.ok()) {
    ADD_FAILURE() << out.error();
    return false;
  }
  if (out->exit_status != 0) {
    ADD_FAILURE() << "minisign failed: " << out->output;
    return false;
  }
  return true;
}

// Plain char may be signed: byte 0xFF would widen to 0xFFFFFFFF and overwrite its neighbours when
// the bytes are combined.
unsigned byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
}

}  // namespace

std::string standard_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes become four 6-bit indexes: "abc" is 0x616263, which splits into 24, 22, 9, 35
    // and gives "YWJj".
    const unsigned v = byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    // One byte left fills two characters: "a" gives indexes 24 and 16, so "YQ==".
    const unsigned v = byte_at(bytes, i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

MinisignTool::MinisignTool(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {
  run({"minisign", "-G", "-W", "-p", (folder_ / (name_ + ".pub")).string(), "-s",
       (folder_ / (name_ + ".key")).string()});
}

std::string MinisignTool::key_file() const { return slurp(folder_ / (name_ + ".pub")); }

std::string MinisignTool::key_config() const { return standard_base64(key_file()); }

std::string MinisignTool::sign(std::string_view message, bool legacy,
                               const std::string& trusted) const {
  const auto msg = folder_ / (name_ + "-message");
  const auto sig = folder_ / (name_ + "-message.minisig");
  // The temporary stream is closed at the end of this statement, so the message is on disk before
  // minisign reads it.
  std::ofstream(msg, std::ios::binary | std::ios::trunc) << message;
  std::vector<std::string> argv = {
      "minisign",   "-S", "-s",   (folder_ / (name_ + ".key")).string(), "-m", msg.string(), "-x",
      sig.string(), "-t", trusted};
  // Position 2 is just after -S, so no option is separated from its value.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  if (!run(argv)) return {};
  return slurp(sig);
}

}  // namespace tavilund::testing
