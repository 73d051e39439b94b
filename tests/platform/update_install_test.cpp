/*
 * Takes an update from the release manifest to the installed program, with a local server
 * supplying both manifest and package. check_for_update turns the manifest into an offer, and
 * download_and_install fetches the package the offer names, verifies its signature and puts it at
 * the target. The fixture prepares a case that succeeds, and the tests then change one part of it,
 * such as the bytes, the signature, the size cap, the address policy or the target. serve() has to
 * run before offer(), because the offer carries the address and signature of the manifest served
 * at that moment. Refusals are checked by their exact text and, where the target could have been
 * touched, by the old program still being in place.
 */
#include "platform/update_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/fault_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using testing::FaultResponse;
using testing::FaultServer;
using testing::MinisignTool;
using testing::RecordedRequest;
using testing::TempDir;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Files in `folder` other than the installed program.
std::vector<std::string> leftovers(const std::filesystem::path& folder, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const auto name = e.path().filename().string();
    if (name != keep) names.push_back(name);
  }
  return names;
}

// A release endpoint on the fault server: "/latest.json" names "/pkg", signed
// by the test's own key; "/moved" redirects to "/pkg".
class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin_);
    std::ofstream(target_, std::ios::binary) << "old program";
    std::filesystem::permissions(target_, std::filesystem::perms(0755));
    settings_.endpoints = {server_.endpoint() + "/latest.json"};
    settings_.pubkey = signer_.key_config();
    settings_.current_version = "1.1.3";
    settings_.install_target = target_;
    // The fault server speaks plain HTTP on the loopback address, which the policy refuses unless
    // this is set.
    settings_.url_policy.allow_loopback_http = true;
    serve(package_, signer_.sign(package_));
  }

  // Installs a new handler, so a test can override what SetUp served. package_path changes just
  // the address in the manifest: with "/moved" the client is sent on by a 302 to "/pkg", where the
  // package always sits. The signature file is base64-encoded here, so callers pass its plain
  // text.
  void serve(std::string package, std::string signature_file, std::string package_path = "/pkg") {
    const std::string manifest =
        nlohmann_manifest(package_path, testing::standard_base64(signature_file));
    // The captures are copies because the handler is called long after this function's locals are
    // gone.
    server_.set_handler([manifest, package](const RecordedRequest& r, std::size_t) {
      FaultResponse answer;
      if (r.path == "/latest.json") {
        answer.body = manifest;
      } else if (r.path == "/pkg") {
        answer.body = package;
      } else if (r.path == "/moved") {
        answer.status = 302;
        answer.headers = {{"Location", "/pkg"}};
      } else {
        answer.status = 404;
      }
      return answer;
    });
  }

  // Joins the JSON by hand without escaping, so path and signature must hold no quotes or
  // backslashes; the fixed paths and base64 text meet that. Version 1.2.0 is above the configured
  // 1.1.3, which is what makes it an offer.
  std::string nlohmann_manifest(const std::string& path, const std::string& signature) const {
    return R"({"version":"1.2.0","notes":"New","pub_date":"2025-03-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
           server_.endpoint() + path + R"(","signature":")" + signature + R"("}}})";
  }

  // ASSERT macros cannot be used in a function that returns a value, so a failed check is recorded
  // and an empty offer returned. A check that succeeds but finds no update also gives an empty
  // offer, without recording a failure. The double dereference unwraps first the result and then
  // the optional inside it.
  UpdateOffer offer() {
    auto checked = check_for_update(settings_);
    EXPECT_TRUE(checked.ok()) << (checked.ok() ? "" : checked.error());
    if (!checked.ok() || !checked->has_value()) return {};
    return **checked;
  }

  // Later members use earlier ones in their initializers, so this order has to stay. The signer
  // works in dir_ and not in bin_, which keeps its files out of what leftovers() lists.
  TempDir dir_{"update"};
  std::filesystem::path bin_ = dir_ / "bin";
  std::filesystem::path target_ = bin_ / "tavilund";
  MinisignTool signer_{dir_.path(), "release"};
  FaultServer server_;
  UpdaterSettings settings_;
  // 200 * 1024 + 1 + 11 gives 204812 bytes, long enough that the download may arrive in several
  // pieces.
  std::string package_ = std::string(200 * 1024, 'p') +
                         "\x7f"
                         "new program";
};

TEST_F(UpdateInstallTest, InstallsAVerifiedPackageWithItsEventsAndAnExecutableMode) {
  UpdateOffer o = offer();
  EXPECT_EQ(o.version, "1.2.0");
  EXPECT_EQ(o.current_version, "1.1.3");

  std::vector<std::string> seen;
  std::uint64_t chunks = 0;
  DownloadEvents events;
  events.started = [&](std::optional<std::uint64_t> length) {
    seen.push_back("Started " + (length ? std::to_string(*length) : std::string("null")));
  };
  events.progress = [&](std::size_t n) {
    // Folds a run of progress calls into one entry, because the number of chunks is not fixed.
    // back() needs a non-empty vector, so this relies on started having been called first.
    if (seen.back() != "Progress") seen.push_back("Progress");
    chunks += n;
  };
  events.finished = [&] { seen.push_back("Finished"); };

  auto installed = download_and_install(settings_, o, events);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"Started " + std::to_string(package_.size()),
                                            "Progress", "Finished"}));
  // The chunk sizes must add up to the whole package, so progress is reported as increments and
  // not as running totals.
  EXPECT_EQ(chunks, package_.size());
  EXPECT_EQ(slurp(target_), package_);
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(leftovers(bin_, "tavilund").empty());
}

TEST_F(UpdateInstallTest, FollowsAnHttpsOnlyRedirectToThePackage) {
  serve(package_, signer_.sign(package_), "/moved");
  auto installed = download_and_install(settings_, offer(), {});
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(slurp(target_), package_);
}

TEST_F(UpdateInstallTest, RefusesBadPackagesAndLeavesTheProgramAndFolderAsTheyWere) {
  // A second key pair gives a well-formed signature that the configured public key does not belong
  // to.
  MinisignTool stranger(dir_.path(), "stranger");
  std::string tampered = package_;
  // Changes one byte inside the run of "p" and keeps the length, so the size gives nothing away
  // and the signature check has to catch it.
  tampered[100] = 'q';
  const struct {
    std::string name;
    std::string served;
    std::string signature;
    std::string expected;
  } cases[] = {
      {"tampered byte", tampered, signer_.sign(package_),
       "update signature: the package does not match its signature"},
      {"other key", package_, stranger.sign(package_),
       "update signature: signed with a different key"},
      {"not a signature", package_, "garbage",
       "update signature: the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.served, c.signature);
    auto installed = download_and_install(settings_, offer(), {});
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), c.expected);
    EXPECT_EQ(slurp(target_), "old program");
    EXPECT_TRUE(leftovers(bin_, "tavilund").empty());
  }
}

TEST_F(UpdateInstallTest, RefusesAPackageAboveTheSizeCap) {
  // One byte below the package size, 204811, is the tightest cap that must still refuse it.
  settings_.max_package_bytes = package_.size() - 1;
  auto installed = download_and_install(settings_, offer(), {});
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "Could not download the update: download larger than " +
                                   std::to_string(package_.size() - 1) + " bytes");
  EXPECT_EQ(slurp(target_), "old program");
  EXPECT_TRUE(leftovers(bin_, "tavilund").empty());
}

TEST_F(UpdateInstallTest, WithoutTheTestSeamPlainHttpIsRefusedBeforeAnyRequest) {
  settings_.url_policy.allow_loopback_http = false;
  auto checked = check_for_update(settings_);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(),
            "Could not fetch the release manifest: only https addresses are allowed");
  settings_.url_policy.allow_loopback_http = true;
  // The offer is fetched with loopback allowed and the permission withdrawn afterwards, so the
  // refusal below comes from the download step and not from the manifest step.
  UpdateOffer o = offer();
  settings_.url_policy.allow_loopback_http = false;
  auto installed = download_and_install(settings_, o, {});
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "Could not download the update: only https addresses are allowed");
  EXPECT_EQ(server_.requests().size(), 1u);  // only the manifest fetched with the seam on
  EXPECT_EQ(slurp(target_), "old program");
}

TEST_F(UpdateInstallTest, AFailedRenameRemovesTheTemporaryFile) {
  // A folder in the program's place: the rename over it fails.
  const auto blocked = bin_ / "blocked";
  std::filesystem::create_directories(blocked / "inside");
  // Calls the install step directly, without download or signature check, to reach the rename with
  // a target that cannot be replaced.
  auto installed = install_package(blocked, to_bytes(package_));
  ASSERT_FALSE(installed.ok());
  // rfind with position 0 tests for a prefix; the rest of the message depends on the system error.
  EXPECT_EQ(installed.error().rfind("Cannot install the update: ", 0), 0u) << installed.error();
  EXPECT_EQ(leftovers(bin_, "tavilund"), std::vector<std::string>{"blocked"});
}

TEST_F(UpdateInstallTest, AProgramTheUserCannotReplaceIsLeftToThePackageManager) {
  // The program's folder is writable only by root, as under /usr/bin.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  // Both folders let other users pass through but not write, so the child process below can reach
  // the program and fails just for lack of write permission.
  std::filesystem::permissions(bin_, std::filesystem::perms(0755));
  // Folds both checks into one bool because the child can hand back no more than an exit status; a
  // test failure recorded inside the child would be lost with it.
  const auto attempt = [&]() -> bool {
    auto checked = check_install_target(target_);
    auto installed = install_package(target_, to_bytes(package_));
    return !checked.ok() && checked.error() == kPackageManagedText && !installed.ok() &&
           installed.error() == kPackageManagedText;
  };
  if (::geteuid() != 0) {
    // Takes the write permission from the owner as well, since here the test's own user owns the
    // folder.
    std::filesystem::permissions(bin_, std::filesystem::perms(0555));
    EXPECT_TRUE(attempt());
  } else {
    // Root may write anywhere: try as "nobody" in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group is dropped before the user, because without root the process may no longer
      // change its group. _exit skips destructors and exit handlers, so the child does not clean
      // up the fixture that the parent still uses. Status 2 means the identity change failed, 1
      // that the attempt gave a wrong result.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(attempt() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(slurp(target_), "old program");
  EXPECT_TRUE(leftovers(bin_, "tavilund").empty());
  // Deleting a folder's entries needs write permission on it, so it is given back for the cleanup.
  std::filesystem::permissions(bin_, std::filesystem::perms(0755));
}

TEST_F(UpdateInstallTest, AMissingProgramOrBadKeyFailsBeforeTheDownload) {
  UpdateOffer o = offer();
  // Counted after offer(), so the manifest request is already included and an equal count at the
  // end means that neither failure contacted the server.
  const auto before = server_.requests().size();
  settings_.install_target = bin_ / "missing";
  auto missing = download_and_install(settings_, o, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Cannot install the update: the installed program was not found");
  // Restores the valid target, so that the key is the one thing wrong in the second attempt.
  settings_.install_target = target_;
  settings_.pubkey = "bm90IGEga2V5";
  auto bad_key = download_and_install(settings_, o, {});
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error(), "update signature: the configured public key is not a minisign key");
  EXPECT_EQ(server_.requests().size(), before);
}

}  // namespace
}  // namespace tavilund
