// The kinds of error the page decides on, as the real headless host answers
// them against moto: every kind a command of the contract lists comes out of
// one of the cases here, each with the fields its kind names, and no answer
// carries a kind its command does not list. Three members share one bucket;
// the third reaches it through a proxy that can answer in the storage's place.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/headless_host.hpp"
#include "support/command_contract.hpp"
#include "support/fault_server.hpp"
#include "support/keyring.hpp"
#include "support/moto.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// What the answers told: each command's (listed) kinds and the ones seen.
class KindLedger {
 public:
  KindLedger() {
    const auto& contract = testing::load_command_contract();
    const auto& errors = testing::load_contract_errors();
    EXPECT_TRUE(contract.ok() && errors.ok());
    if (!contract.ok() || !errors.ok()) return;
    for (const auto& c : contract.value()) {
      if (c.host == "core") listed_[c.name] = {c.errors.begin(), c.errors.end()};
    }
    any_call_ = {errors->any_call.begin(), errors->any_call.end()};
    for (const auto& k : errors->kinds) fields_[k.name] = {k.fields.begin(), k.fields.end()};
  }

  // Calls `cmd` on `host` and notes the answer's kind; returns the answer.
  json call(testing::HeadlessHost& host, const std::string& cmd, json args = json::object()) {
    json answer = host.call(cmd, std::move(args));
    if (!answer.contains("err")) return answer;
    SCOPED_TRACE(cmd + ": " + answer.dump());
    EXPECT_TRUE(answer.contains("kind") && answer["kind"].is_string());
    EXPECT_TRUE(answer.contains("fields") && answer["fields"].is_object());
    if (!answer["kind"].is_string() || !answer["fields"].is_object()) return answer;
    const std::string kind = answer["kind"].get<std::string>();
    const bool listed = listed_[cmd].contains(kind) || any_call_.contains(kind);
    EXPECT_TRUE(listed) << cmd << " answers " << kind << ", which it does not list";
    for (const auto& [field, value] : answer["fields"].items()) {
      EXPECT_TRUE(fields_[kind].contains(field)) << kind << " names no field " << field;
    }
    seen_.emplace(cmd, kind);
    return answer;
  }
  // The answer's kind ("" for a success), after call().
  static std::string kind_of(const json& answer) { return answer.value("kind", std::string()); }

  // Every listed kind that no case produced.
  std::vector<std::string> unseen() const {
    std::vector<std::string> out;
    for (const auto& [cmd, kinds] : listed_) {
      for (const auto& kind : kinds) {
        if (!seen_.contains({cmd, kind})) out.push_back(cmd + ": " + kind);
      }
    }
    return out;
  }

 private:
  std::map<std::string, std::set<std::string>> listed_;
  std::set<std::string> any_call_;
  std::map<std::string, std::set<std::string>> fields_;
  std::set<std::pair<std::string, std::string>> seen_;
};

json setup_params(const std::string& endpoint, const std::string& bucket, const std::string& name) {
  auto& moto = testing::MotoServer::shared();
  return {{"params",
           {{"endpoint", endpoint},
            {"bucket", bucket},
            {"access_key", moto.admin().access_key},
            {"secret_key", moto.admin().secret_key},
            {"region", moto.region()},
            {"passphrase", "kinds of error"},
            {"display_name", name},
            {"default_lock_type", "timed"},
            {"default_ttl_hours", 2}}}};
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A proxy in front of moto that passes every request on, or answers in the
// storage's place: the index as bytes no key opens, the service's refusal
// of every request, or a storage that checks no write (every conditional
// write answered 501) where another member's index write always lands right
// after this member's (its writes of the index are answered, never stored).
class StandIn {
 public:
  enum class Mode { Pass, GarbledIndex, Refuse, UncheckedOverwritten };

  explicit StandIn(std::string upstream) : upstream_(std::move(upstream)) {
    server_.set_handler([this](const testing::RecordedRequest& r, std::size_t) {
      switch (mode_.load()) {
        case Mode::Pass:
          break;
        case Mode::GarbledIndex:
          if (r.method == "GET" && r.path.ends_with("/.tavilund/manifest.enc")) {
            return testing::answer(200, std::string(200, 'x'), {{"ETag", "\"garbled\""}});
          }
          break;
        case Mode::Refuse:
          return testing::access_denied();
        case Mode::UncheckedOverwritten:
          if (r.method == "PUT" &&
              (!r.header("if-match").empty() || !r.header("if-none-match").empty())) {
            return testing::answer(
                501, "<Error><Code>NotImplemented</Code><Message>m</Message></Error>");
          }
          if (r.method == "PUT" && r.path.ends_with("/.tavilund/manifest.enc")) {
            return testing::answer(200, "", {{"ETag", "\"never-stored\""}});
          }
          break;
      }
      return testing::forward_request(r, upstream_);
    });
  }
  std::string endpoint() const { return server_.endpoint(); }
  void set(Mode m) { mode_ = m; }

 private:
  std::string upstream_;
  std::atomic<Mode> mode_{Mode::Pass};
  testing::FaultServer server_;
};

TEST(CommandErrorKinds, EveryListedKindComesFromARealCaseAndNoCommandAnswersAnother) {
  auto& moto = testing::MotoServer::shared();
  const std::string bucket = moto.create_bucket();
  KindLedger ledger;
  testing::TempDir files("kinds-files");
  write_file(files.path() / "a.txt", "alpha");
  write_file(files.path() / "b.txt", "beta");
  // Another file of the same name, with other content.
  fs::create_directory(files.path() / "other");
  write_file(files.path() / "other" / "a.txt", "another alpha");
  fs::create_directory(files.path() / "folder");
  write_file(files.path() / "folder" / "c.txt", "gamma");
  // A sparse file past the size a file may have.
  {
    std::ofstream big(files.path() / "big.bin", std::ios::binary);
    big.seekp((std::streamoff{101} << 20) - 1);
    big.put('\0');
  }
  const std::string a_txt = (files.path() / "a.txt").string();
  const std::string other_a_txt = (files.path() / "other" / "a.txt").string();
  const std::string folder = (files.path() / "folder").string();
  const std::string big = (files.path() / "big.bin").string();
  constexpr const char* kNoSuchId = "zzzzzzzzzzzz";

  auto keys_a = testing::PrivateKeyring::start();
  auto keys_b = testing::PrivateKeyring::start();
  auto keys_c = testing::PrivateKeyring::start();
  ASSERT_TRUE(keys_a.ok() && keys_b.ok() && keys_c.ok());
  testing::TempDir home_a("kinds-ana");
  testing::TempDir home_b("kinds-bo");
  testing::TempDir home_c("kinds-cy");
  testing::TempDir home_d("kinds-dee");
  testing::HeadlessHost ana(home_a.path(), keys_a.value()->bus_address());

  // Before any workspace: every command with the contract's examples (the
  // example endpoint refuses connections).
  const auto& contract = testing::load_command_contract();
  ASSERT_TRUE(contract.ok()) << contract.error();
  for (const auto& command : contract.value()) {
    if (command.host == "core") ledger.call(ana, command.name, command.example_args());
  }
  ledger.call(ana, "set_telemetry", {{"value", "maybe"}});
  EXPECT_EQ(KindLedger::kind_of(ledger.call(ana, "no_such_command")), "invalid_call");
  EXPECT_EQ(KindLedger::kind_of(ledger.call(ana, "list_files", {{"x", 1}})), "not_connected");
  EXPECT_EQ(KindLedger::kind_of(ledger.call(ana, "move_file", {{"fileId", 5}})), "invalid_call");

  auto ok = [&](testing::HeadlessHost& host, const std::string& cmd, json args) {
    json answer = ledger.call(host, cmd, std::move(args));
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return answer.value("ok", json());
  };
  // The refusal's fields, after checking its kind.
  auto refused = [&](testing::HeadlessHost& host, const std::string& cmd, json args,
                     const std::string& kind) {
    json answer = ledger.call(host, cmd, std::move(args));
    EXPECT_EQ(KindLedger::kind_of(answer), kind) << cmd << ": " << answer.dump();
    return answer.value("fields", json::object());
  };

  ok(ana, "setup_bucket", setup_params(moto.endpoint(), bucket, "Ana"));
  testing::HeadlessHost bo(home_b.path(), keys_b.value()->bus_address());
  ok(bo, "setup_bucket", setup_params(moto.endpoint(), bucket, "Bo"));

  // Names, sizes and folders.
  const std::string id_a = ok(ana, "upload_file", {{"filePath", a_txt}}).get<std::string>();
  EXPECT_EQ(refused(ana, "upload_file", {{"filePath", other_a_txt}}, "name_taken"),
            (json{{"name", "a.txt"}}));
  refused(ana, "upload_file", {{"filePath", big}}, "file_too_large");
  refused(ana, "upload_file", {{"filePath", folder}}, "is_folder");
  refused(ana, "upload_folder", {{"folderPath", (files.path() / "none").string()}}, "message");
  ok(ana, "upload_file", {{"filePath", other_a_txt}, {"folder", "Docs"}});
  EXPECT_EQ(refused(ana, "move_file", {{"fileId", id_a}, {"newFolder", "Docs"}}, "name_taken"),
            (json{{"name", "a.txt"}}));

  // Bo holds a.txt.
  ok(bo, "checkout_file", {{"fileId", id_a}});
  EXPECT_EQ(refused(ana, "checkout_file", {{"fileId", id_a}}, "lock_held"),
            (json{{"holder", "Bo"}}));
  EXPECT_EQ(refused(ana, "checkin_file", {{"fileId", id_a}}, "lock_held"),
            (json{{"holder", "Bo"}}));
  EXPECT_EQ(refused(ana, "cancel_checkout_file", {{"fileId", id_a}}, "lock_held"),
            (json{{"holder", "Bo"}}));
  refused(ana, "delete_file", {{"fileId", id_a}}, "message");

  // Ana's own copy with edits never checked in.
  const std::string id_b =
      ok(ana, "upload_file", {{"filePath", (files.path() / "b.txt").string()}}).get<std::string>();
  const json out = ok(ana, "checkout_file", {{"fileId", id_b}});
  ASSERT_TRUE(out.contains("path")) << out.dump();
  write_file(out["path"].get<std::string>(), "edited");
  EXPECT_EQ(refused(ana, "checkout_file", {{"fileId", id_b}}, "unsaved_edits"),
            (json{{"name", "b.txt"}}));
  refused(ana, "checkin_file", {{"fileId", id_b}, {"filePath", big}}, "file_too_large");
  refused(ana, "checkin_file", {{"fileId", id_b}, {"filePath", folder}}, "is_folder");
  // A working copy past the size a file may have is not hashed.
  fs::resize_file(out["path"].get<std::string>(), std::uintmax_t{101} << 20);
  refused(ana, "check_file_modified", {{"fileId", id_b}}, "file_too_large");

  // Identifiers that name no file, and a backup folder under a file.
  const json no_file = {{"fileId", kNoSuchId}};
  for (const char* cmd : {"delete_file", "checkout_file", "checkin_file", "cancel_checkout_file",
                          "get_file_history", "check_file_modified", "download_copy_file"}) {
    refused(ana, cmd, no_file, "message");
  }
  refused(ana, "move_file", {{"fileId", kNoSuchId}, {"newFolder", ""}}, "message");
  refused(ana, "force_unlock_file", {{"fileId", kNoSuchId}, {"reason", "r"}}, "message");
  ledger.call(ana, "check_modified_files", {{"fileIds", {kNoSuchId}}});
  refused(ana, "backup_all", {{"backupDir", a_txt + "/backup"}}, "message");

  // Ana's settings with the credential store out of reach.
  {
    testing::HeadlessHost locked(home_a.path(), "unix:path=" + (home_d.path() / "no-bus").string());
    refused(locked, "load_saved_passphrase", {{"bucket", bucket}}, "keychain");
    for (const char* cmd : {"load_saved_config", "get_current_config", "export_invite"}) {
      refused(locked, cmd, json::object(), "keychain");
    }
    refused(locked, "update_config", {{"displayName", "Ann"}}, "keychain");
    EXPECT_EQ(locked.stop(), std::optional<int>(0));
  }
  // Settings that no reader takes.
  fs::create_directories(home_d.path() / ".tavilund");
  write_file(home_d.path() / ".tavilund" / "config.json", "{");
  {
    testing::HeadlessHost dee(home_d.path(), keys_c.value()->bus_address());
    for (const char* cmd : {"load_saved_config", "get_current_config", "export_invite"}) {
      refused(dee, cmd, json::object(), "message");
    }
    EXPECT_EQ(dee.stop(), std::optional<int>(0));
  }

  // Cy reaches the bucket through the stand-in: every workspace command once
  // with an index no key opens, once with the storage refusing everything.
  StandIn stand_in(moto.endpoint());
  testing::HeadlessHost cy(home_c.path(), keys_c.value()->bus_address());
  ok(cy, "setup_bucket", setup_params(stand_in.endpoint(), bucket, "Cy"));
  const std::string c_txt = (files.path() / "folder" / "c.txt").string();

  // On a storage that checks no write, every change whose index write a read
  // afterwards cannot show standing.
  {
    write_file(files.path() / "d.txt", "delta");
    fs::create_directory(files.path() / "more");
    write_file(files.path() / "more" / "e.txt", "epsilon");
    const std::string id_d =
        ok(cy, "upload_file", {{"filePath", (files.path() / "d.txt").string()}}).get<std::string>();
    const json held = ok(cy, "checkout_file", {{"fileId", id_d}});
    ASSERT_TRUE(held.contains("path")) << held.dump();
    write_file(held["path"].get<std::string>(), "delta, edited");
    stand_in.set(StandIn::Mode::UncheckedOverwritten);
    EXPECT_EQ(refused(cy, "checkin_file", {{"fileId", id_d}}, "unconfirmed"),
              (json{{"name", "d.txt"}}));
    refused(cy, "move_file", {{"fileId", id_d}, {"newFolder", "Elsewhere"}}, "unconfirmed");
    refused(cy, "delete_file", {{"fileId", id_d}}, "unconfirmed");
    write_file(files.path() / "f.txt", "phi");
    refused(cy, "upload_file", {{"filePath", (files.path() / "f.txt").string()}}, "unconfirmed");
    refused(cy, "upload_folder", {{"folderPath", (files.path() / "more").string()}}, "unconfirmed");
    refused(cy, "upload_files_batch", {{"filePaths", {c_txt}}}, "unconfirmed");
  }
  const std::vector<std::pair<std::string, json>> workspace_calls = {
      {"list_files", json::object()},
      {"list_folders", json::object()},
      {"move_file", {{"fileId", id_a}, {"newFolder", "Elsewhere"}}},
      {"delete_file", {{"fileId", id_b}}},
      {"checkout_file", {{"fileId", id_b}}},
      {"checkin_file", {{"fileId", id_b}}},
      {"cancel_checkout_file", {{"fileId", id_b}}},
      {"force_unlock_file", {{"fileId", id_a}, {"reason", "r"}}},
      {"cleanup_stale_locks", json::object()},
      {"get_file_history", {{"fileId", id_a}}},
      {"check_file_modified", {{"fileId", id_a}}},
      {"check_modified_files", {{"fileIds", {id_a}}}},
      {"download_copy_file", {{"fileId", id_a}}},
      {"upload_file", {{"filePath", c_txt}}},
      {"upload_folder", {{"folderPath", folder}}},
      {"upload_files_batch", {{"filePaths", {c_txt}}}},
      {"backup_all", {{"backupDir", (home_c.path() / "backup").string()}}},
      {"garbage_collect", json::object()},
  };
  stand_in.set(StandIn::Mode::GarbledIndex);
  for (const auto& [cmd, args] : workspace_calls) ledger.call(cy, cmd, args);
  stand_in.set(StandIn::Mode::Refuse);
  for (const auto& [cmd, args] : workspace_calls) {
    EXPECT_EQ(KindLedger::kind_of(ledger.call(cy, cmd, args)), "storage") << cmd;
  }
  const std::string denied_text =
      "S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key "
      "are correct.";
  const json denied = {{"cause", "status"},
                       {"status", 403},
                       {"code", "AccessDenied"},
                       {"storage_text", denied_text}};
  EXPECT_EQ(refused(cy, "list_files", json::object(), "storage"), denied);
  json test_params = setup_params(stand_in.endpoint(), bucket, "Cy")["params"];
  for (const char* secret :
       {"passphrase", "display_name", "default_lock_type", "default_ttl_hours"}) {
    test_params.erase(secret);
  }
  EXPECT_EQ(refused(cy, "test_connection", {{"params", test_params}}, "storage"), denied);

  const std::vector<std::string> unseen = ledger.unseen();
  EXPECT_TRUE(unseen.empty()) << "listed but never answered: " << json(unseen).dump();
  EXPECT_EQ(cy.stop(), std::optional<int>(0));
  EXPECT_EQ(bo.stop(), std::optional<int>(0));
  EXPECT_EQ(ana.stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tavilund
