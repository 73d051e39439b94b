/*
 * Calls reveal_file with a fake file manager on D-Bus and a fake xdg-open script, and checks which
 * of them it reached and with what argument. The fake file manager answers from a thread of its
 * own, so the test thread can block in reveal_file while the call is served, and the recorded
 * calls cross between the threads under a mutex. The script leaves its arguments in a file whose
 * path travels through an environment variable. A missing record file therefore means that the
 * launcher did not run.
 */
#include "platform/reveal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/keyring.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using testing::TempDir;

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// A file manager of our own on the private session bus: owns
// org.freedesktop.FileManager1 on a connection of its own, served by a main
// loop on its own thread, and records the URIs of every ShowItems call (or
// answers each with an error).
class FakeFileManager {
 public:
  // Returns once on_name has reported that the bus name is owned, so a reveal_file call right
  // after construction finds this file manager. The predicate also covers a notification sent
  // before the wait begins. The thread starts in the body, when the mutex and the other members
  // declared after thread_ already exist.
  explicit FakeFileManager(bool fail_calls) : fail_calls_(fail_calls) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  // Quitting makes g_main_loop_run return in serve(), which then releases the bus name and
  // connection. The join must finish before the members are destroyed, because the callbacks use
  // them through the self pointer.
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  std::vector<std::vector<std::string>> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // Runs on the service thread. Both paths send a reply, since the caller would otherwise wait
  // until its timeout. The URIs are stored before the reply goes out, so once reveal_file has its
  // answer calls() already includes them.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (self->fail_calls_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "no window");
      return;
    }
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    // The format allocates the iterator, which must be freed below, while the ampersand borrows
    // the string from parameters without a copy. The loop borrows each URI the same way, and
    // emplace_back makes the lasting copy.
    g_variant_get(parameters, "(as&s)", &iter, &startup);
    std::vector<std::string> uris;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(iter, "&s", &uri)) uris.emplace_back(uri);
    g_variant_iter_free(iter);
    {
      std::lock_guard lock(self->mu_);
      self->calls_.push_back(std::move(uris));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_name(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    std::lock_guard lock(self->mu_);
    self->ready_ = true;
    self->cv_.notify_all();
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers callbacks to the context that is the thread default when an object is
    // registered or a name requested. The push must therefore come first, or on_call and on_name
    // would be queued on a context that this loop does not run.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name can
    // already call ShowItems.
    const guint object = g_dbus_connection_register_object(
        bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this, nullptr, nullptr);
    const guint name =
        g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1",
                                     G_BUS_NAME_OWNER_FLAGS_NONE, &on_name, nullptr, this, nullptr);
    g_main_loop_run(loop_);
    // The name goes first, so that clients stop finding the service before its object and
    // connection disappear.
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  bool fail_calls_;
  std::thread thread_;
  // Written on the service thread and read by the destructor; the wait for ready_ in the
  // constructor guarantees that it is set by then.
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::vector<std::vector<std::string>> calls_;
};

// A file that cannot be opened gives an empty string, which then fails the comparison with the
// expected record.
std::string text_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A launcher of our own first on PATH: writes its argument count and
// arguments, one a line, to a file, and exits with status 3.
class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PrivateKeyring::shared();  // a private session bus for this process
    std::filesystem::create_directories(bin_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    ::setenv("TAVILUND_FAKE_LAUNCHER_OUT", record_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("TAVILUND_FAKE_LAUNCHER_OUT");
  }
  // Kept out of SetUp so that a test can also run without a launcher. For the single argument /x
  // the script records "1", then "/x", each on its own line, so an argument split at a space would
  // show up in the count.
  void install_launcher() {
    const auto path = bin_ / "xdg-open";
    std::ofstream(path)
        << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$TAVILUND_FAKE_LAUNCHER_OUT\"\n"
           "exit 3\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
  }

  // The declaration order matters: bin_ and record_ are built from dir_, and members are
  // initialized from top to bottom.
  TempDir dir_{"reveal"};
  std::filesystem::path bin_ = dir_ / "bin";
  std::filesystem::path record_ = dir_ / "launcher-args";
  std::string old_path_;
};

TEST_F(RevealTest, AsksTheFileManagerToShowTheFileByItsUri) {
  FakeFileManager manager(false);
  install_launcher();
  const auto file = dir_ / "My Files" / "plan #1 ü.txt";  // need not exist
  ASSERT_TRUE(reveal_file(file.string()).ok());
  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 1u);
  // The space becomes %20, the number sign %23 and ü its two UTF-8 bytes %C3%BC, while the slashes
  // stay as they are.
  EXPECT_EQ(calls[0][0], "file://" + dir_.path().string() + "/My%20Files/plan%20%231%20%C3%BC.txt");
  EXPECT_FALSE(std::filesystem::exists(record_));  // the launcher was not needed
}

TEST_F(RevealTest, WithoutAWorkingFileManagerOpensTheParentFolderAsOneArgument) {
  install_launcher();
  const auto file = dir_ / "My Files" / "; rm -rf x $(id).txt";
  for (const bool manager_present : {false, true}) {
    SCOPED_TRACE(manager_present ? "file manager answers with an error" : "no file manager");
    // A record left by the first pass would satisfy the second one even if the launcher had not
    // run again.
    std::filesystem::remove(record_);
    std::optional<FakeFileManager> manager;
    if (manager_present) manager.emplace(true);
    // The launcher's exit status 3 is no failure.
    ASSERT_TRUE(reveal_file(file.string()).ok());
    EXPECT_EQ(text_of_file(record_), "1\n" + (dir_ / "My Files").string() + "\n");
  }
}

TEST_F(RevealTest, FailsWithoutFileManagerAndLauncherAndOnANulByte) {
  ::setenv("PATH", bin_.c_str(), 1);  // nothing there
  auto missing = reveal_file((dir_ / "a.txt").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "program not found");

  install_launcher();
  // The explicit length 8 keeps the NUL and the "b" after it; without it the string would end at
  // "/tmp/a".
  auto nul = reveal_file(std::string("/tmp/a\0b", 8));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "nul byte found in provided data");
  EXPECT_FALSE(std::filesystem::exists(record_));
}

}  // namespace
}  // namespace tavilund
