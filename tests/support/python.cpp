/*
 * Picks a Python by trying sources from cheapest to dearest: the environment variable, then the
 * "#!" line of the moto_server script, then trial imports in child processes. When moto_server is
 * a pyenv shim, its real script has to be found first, since the shim's own "#!" line does not
 * name the interpreter. The outcome, good or bad, is kept for the life of the process.
 */
#include "support/python.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "support/process.hpp"

namespace tavilund::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool file_mentions(const std::string& path, std::string_view word) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find(word) != std::string::npos;
}

// The interpreter a script's "#!" line names ("#!/usr/bin/env python3" too).
std::optional<std::string> shebang_interpreter(const std::string& script) {
  const std::string line = first_line(script);
  // rfind with position 0 tests the start of the line only.
  if (line.rfind("#!", 0) != 0) return std::nullopt;
  std::vector<std::string> words;
  std::size_t i = 2;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  if (words.empty()) return std::nullopt;
  // With env the interpreter is the second word: "#!/usr/bin/env python3" gives {"/usr/bin/env",
  // "python3"}, and python3 is then looked up in PATH.
  if (fs::path(words[0]).filename() == "env" && words.size() > 1) return find_executable(words[1]);
  return find_executable(words[0]);
}

// The first word of a version setting. A ':' ends it too, so a list such as "3.12.1:3.11.4" gives
// "3.12.1"; blank text gives "".
std::string first_word(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_first_of(" \t\r\n:", start) - start);
}

// moto_server's real script. A pyenv shim is resolved the way pyenv picks a
// version ($PYENV_VERSION, then the global version file), else the only
// version that has moto_server, else by asking pyenv.
std::optional<std::string> moto_server_script(const std::string& found) {
  // A script that never mentions pyenv is taken as the real one.
  if (!file_mentions(found, "pyenv")) return found;
  // Two levels up from the shim: /root/.pyenv/shims/moto_server gives /root/.pyenv.
  const fs::path root = fs::path(found).parent_path().parent_path();
  const auto in_version = [&](const std::string& version) -> std::optional<std::string> {
    // Without this an empty version would drop out of the path and point at versions/bin.
    if (version.empty()) return std::nullopt;
    return find_executable((root / "versions" / version / "bin" / "moto_server").string());
  };
  if (const char* v = std::getenv("PYENV_VERSION"); v != nullptr) {
    if (auto script = in_version(first_word(v))) return script;
  }
  if (auto script = in_version(first_word(first_line((root / "version").string())))) return script;

  std::vector<std::string> having;
  std::error_code ec;
  // With the error code, a missing versions folder gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator(root / "versions", ec)) {
    if (auto script = in_version(entry.path().filename().string())) having.push_back(*script);
  }
  // With two or more the choice is ambiguous, so pyenv itself is asked below.
  if (having.size() == 1) return having[0];

  std::optional<std::string> pyenv = find_executable((root / "libexec" / "pyenv").string());
  if (!pyenv) pyenv = find_executable("pyenv");
  if (!pyenv) return std::nullopt;
  SpawnOptions o;
  o.argv = {*pyenv, "which", "moto_server"};
  // Makes pyenv answer for the tree the shim came from, even when the pyenv found in PATH belongs
  // to another.
  o.env = {{"PYENV_ROOT", root.string()}};
  auto run = run_process(o, seconds(30));
  if (!run || run->exit_status != 0) return std::nullopt;
  // Only the first line is the path. Without a newline find() gives npos and the whole output is
  // used.
  return find_executable(run->output.substr(0, run->output.find('\n')));
}

// True when one import statement for the whole comma-separated list succeeds; a single missing
// module makes Python exit with a nonzero status. A timeout or a failed start also counts as no.
bool imports(const std::string& python, const char* modules) {
  SpawnOptions o;
  o.argv = {python, "-c", std::string("import ") + modules};
  auto run = run_process(o, seconds(60));
  return run && run->exit_status == 0;
}

Result<TestPython, std::string> search() {
  // Trusted without a check (a check costs a second): the interpreter named
  // by $TAVILUND_MOTO_PYTHON and the one moto_server runs on, which has
  // boto3 as moto's own dependency. A broken one shows when moto starts.
  if (const char* env = std::getenv("TAVILUND_MOTO_PYTHON"); env != nullptr && *env != '\0') {
    if (auto python = find_executable(env)) return TestPython{*python, true};
  }
  std::optional<std::string> moto = find_executable("moto_server");
  if (!moto) moto = find_executable("/root/.pyenv/shims/moto_server");
  std::vector<std::string> candidates;
  if (moto) {
    if (auto script = moto_server_script(*moto)) {
      if (auto python = shebang_interpreter(*script)) return TestPython{*python, true};
    }
    // Reached only when the script or its interpreter could not be resolved. This neighbour is
    // tried before the python3 in PATH.
    candidates.push_back((fs::path(*moto).parent_path() / "python3").string());
  }
  if (auto python = find_executable("python3")) candidates.push_back(*python);

  std::optional<TestPython> boto_only;
  for (const auto& c : candidates) {
    if (!find_executable(c)) continue;
    if (imports(c, "moto.server, boto3")) return TestPython{c, true};
    // Remembers the first candidate with boto3 alone, but keeps looking: a later one that also has
    // moto.server wins.
    if (!boto_only && imports(c, "boto3")) boto_only = TestPython{c, false};
  }
  if (boto_only) return *boto_only;
  return err(std::string(
      "no Python with boto3 found (looked at $TAVILUND_MOTO_PYTHON, moto_server's interpreter "
      "and python3); install moto[server] (scripts/setup)"));
}

}  // namespace

const Result<TestPython, std::string>& find_test_python() {
  // The static is initialised once even when threads race here; the others wait for the search. A
  // failure is kept as well and not retried.
  static const Result<TestPython, std::string> found = search();
  return found;
}

std::string support_file(const std::string& name) {
  if (const char* src = std::getenv("TAVILUND_SOURCE_DIR"); src != nullptr && *src != '\0') {
    const fs::path p = fs::path(src) / "tests" / "support" / name;
    std::error_code ec;
    // A file missing under the source folder falls through to the compile-time path.
    if (fs::exists(p, ec)) return p.string();
  }
  return (fs::path(__FILE__).parent_path() / name).string();
}

}  // namespace tavilund::testing
