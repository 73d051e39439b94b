/*
 * Checks the tray menu model, the reactions to menu choices and icon clicks, and the commands
 * update_tray_menu and reveal_file. The menu functions are compared as flattened text lines, while
 * calls that would touch a window go to a fake host that logs them, so their order can be
 * asserted. The command tests register into a registry bound to a host slot, look up a spec and
 * run it directly, with no dispatcher or task runtime in between. The slot starts empty, so a host
 * must be installed before a menu update can succeed.
 */
#include "commands/desktop_commands.hpp"
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "commands/tray_menu.hpp"
#include "support/keyring.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using json = nlohmann::json;

// The shell's side of the tray as a log of what was asked of it.
class RecordingTrayHost final : public TrayHost {
 public:
  Status<std::string> set_menu(const TrayMenu& menu) override {
    // Fails before the push, so a refused menu leaves no trace in menus.
    if (fail_set_menu) return err(std::string("menu could not be built"));
    menus.push_back(menu);
    return kOk;
  }
  // Not logged, unlike the visibility question below, so a test can demand an empty log even when
  // the code asks whether a window exists.
  bool has_main_window() override { return window; }
  std::optional<bool> main_window_visible() override {
    // The question is logged too, which lets the click test show that other buttons do not even
    // ask.
    calls.push_back("visible?");
    return visible;
  }
  void show_main_window() override { calls.push_back("show"); }
  void hide_main_window() override { calls.push_back("hide"); }
  void unminimize_main_window() override { calls.push_back("unminimize"); }
  void focus_main_window() override { calls.push_back("focus"); }
  void request_exit(int status) override { calls.push_back("exit " + std::to_string(status)); }

  bool window = true;
  // Three states: shown, hidden, or nullopt when visibility cannot be told.
  std::optional<bool> visible = false;
  bool fail_set_menu = false;
  std::vector<TrayMenu> menus;
  std::vector<std::string> calls;
};

class RecordingEvents final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    // The payload is dumped as JSON, so a string keeps its quotes: the id abc reads tray_checkin
    // "abc".
    events.push_back(std::string(name) + " " + payload.dump());
  }
  std::vector<std::string> events;
};

// One line per entry: "id|label|enabled|accelerator", "---" for a separator.
std::vector<std::string> lines(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) {
    // A separator's other fields are dropped, so the comparison ignores whatever it carries in
    // them.
    out.push_back(e.separator ? "---"
                              : e.id + "|" + e.label + "|" + (e.enabled ? "on" : "off") + "|" +
                                    e.accelerator.value_or(""));
  }
  return out;
}

// The five entries that open each menu tested here. Its size also serves as an index base: +0 is
// the separator after the head, +1 the header of the edits, +2 the first edit.
const std::vector<std::string> kHead = {"header|Tavilund|off|", "---", "show|Show window|on|",
                                        "hide|Hide window|on|",
                                        "refresh|Refresh files|on|CmdOrCtrl+R"};

// Takes the first list by value, so appending leaves kHead as it is for the next test.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TrayMenu, StartMenuAndEmptyListDifferOnlyInTheQuitAccelerator) {
  EXPECT_EQ(lines(start_tray_menu()), concat(kHead, {"---", "quit|Quit Tavilund|on|"}));
  EXPECT_EQ(lines(build_tray_menu({})),
            concat(kHead, {"---", "quit|Quit Tavilund|on|CmdOrCtrl+Q"}));
}

TEST(TrayMenu, ListsTheFirstTenEditsAndCountsThemAll) {
  EXPECT_EQ(lines(build_tray_menu({{"a1b2c3d4e5f6", "Plan.xlsx"}})),
            concat(kHead, {"---", "active_header|Your active edits (1)|off|",
                           "checkin:a1b2c3d4e5f6|Check in: Plan.xlsx|on|", "---",
                           "quit|Quit Tavilund|on|CmdOrCtrl+Q"}));

  std::vector<TrayItem> twelve;
  for (int i = 0; i < 12; ++i)
    twelve.push_back({"id" + std::to_string(i), "f" + std::to_string(i)});
  // A thirteenth edit past the ten that are listed; it has no id, yet it counts, which is why the
  // header below says 13.
  twelve.push_back({"", "dup"});
  const auto menu = lines(build_tray_menu(twelve));
  // 5 for the head, 2 for the separator and edits header, 10 edits, then 2 for the separator and
  // Quit: 19 entries.
  ASSERT_EQ(menu.size(), kHead.size() + 2 + 10 + 2);
  EXPECT_EQ(menu[kHead.size() + 1], "active_header|Your active edits (13)|off|");
  EXPECT_EQ(menu[kHead.size() + 2], "checkin:id0|Check in: f0|on|");
  // The first edit stands at +2, so the tenth and last one shown is at +11.
  EXPECT_EQ(menu[kHead.size() + 11], "checkin:id9|Check in: f9|on|");
}

TEST(TrayMenu, ShortensNamesOverFortyBytesAtACharacterBoundary) {
  const std::string forty(40, 'a');
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {forty, forty},
      {forty + "b", forty + "\u2026"},
      {std::string(39, 'a') + "\u00e9tude", std::string(39, 'a') + "\u2026"},
      {std::string(38, 'a') + "\u00e9", std::string(38, 'a') + "\u00e9"},  // exactly 40 bytes
      {std::string(37, 'a') + "\u20ac\u20ac", std::string(37, 'a') + "\u20ac\u2026"},
      {"", ""},
  };
  // The limit counts UTF-8 bytes, not characters. 39 letters plus a two-byte é make 41, and a cut
  // at 40 would split the é, so the cut falls back to 39. With 37 letters and two three-byte euro
  // signs the first ends exactly at 40 and stays. The ellipsis is added on top of the 40 bytes,
  // not fitted into them.
  for (const auto& c : cases) {
    EXPECT_EQ(shorten_tray_name(c.name), c.shown) << c.name;
  }
  // The entry id keeps the whole identifier, whatever the label.
  const auto menu = build_tray_menu({{"a1b2c3d4e5f6", forty + "tail"}});
  EXPECT_EQ(menu[kHead.size() + 2].id, "checkin:a1b2c3d4e5f6");
}

TEST(TrayMenu, GtkLabelsShowUnderscoresInsteadOfTakingThemAsMnemonics) {
  // GTK reads a single underscore as a mnemonic mark and a doubled one as a literal underscore, so
  // each is doubled: one becomes two, and two in a row become four.
  EXPECT_EQ(gtk_menu_label("Check in: my_file__v2.txt"), "Check in: my__file____v2.txt");
  EXPECT_EQ(gtk_menu_label("Refresh files"), "Refresh files");
  // The model itself keeps the label as the member named the file.
  EXPECT_EQ(build_tray_menu({{"x", "a_b"}})[kHead.size() + 2].label, "Check in: a_b");
}

TEST(TrayChoices, EachEntryDoesItsActionInOrder) {
  // Ids match exactly and by case: "checkin" without its colon and "Refresh" do nothing, while
  // "checkin:" with nothing after the colon still sends an empty id.
  const struct {
    std::string id;
    std::vector<std::string> events;
    std::vector<std::string> calls;
  } cases[] = {
      {"checkin:a1b2c3d4e5f6", {"tray_checkin \"a1b2c3d4e5f6\""}, {"show", "focus"}},
      {"checkin:", {"tray_checkin \"\""}, {"show", "focus"}},
      {"refresh", {"tray_refresh null"}, {"show", "focus"}},
      {"show", {}, {"show", "unminimize", "focus"}},
      {"hide", {}, {"hide"}},
      {"quit", {}, {"exit 0"}},
      {"header", {}, {}},
      {"active_header", {}, {}},
      {"checkin", {}, {}},
      {"Refresh", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // New recorders for each case, since both logs only grow.
    RecordingTrayHost host;
    RecordingEvents events;
    on_tray_menu_choice(c.id, host, events);
    EXPECT_EQ(events.events, c.events);
    EXPECT_EQ(host.calls, c.calls);
  }
  // Without a window "main" the events still go out and the window is left alone.
  RecordingTrayHost windowless;
  windowless.window = false;
  RecordingEvents events;
  on_tray_menu_choice("checkin:abc", windowless, events);
  on_tray_menu_choice("show", windowless, events);
  EXPECT_EQ(events.events, std::vector<std::string>{"tray_checkin \"abc\""});
  EXPECT_TRUE(windowless.calls.empty());
}

TEST(TrayChoices, OnlyALeftReleaseTogglesTheWindow) {
  RecordingTrayHost hidden;
  on_tray_icon_click(TrayButton::Left, true, hidden);
  // Visibility is asked first and once; showing comes before unminimizing and focusing.
  EXPECT_EQ(hidden.calls, (std::vector<std::string>{"visible?", "show", "unminimize", "focus"}));

  RecordingTrayHost shown;
  shown.visible = true;
  on_tray_icon_click(TrayButton::Left, true, shown);
  EXPECT_EQ(shown.calls, (std::vector<std::string>{"visible?", "hide"}));

  RecordingTrayHost unknown;
  // Unknown visibility is treated like hidden, so a click brings the window up.
  unknown.visible = std::nullopt;
  on_tray_icon_click(TrayButton::Left, true, unknown);
  EXPECT_EQ(unknown.calls, (std::vector<std::string>{"visible?", "show", "unminimize", "focus"}));

  RecordingTrayHost other;
  on_tray_icon_click(TrayButton::Right, true, other);
  on_tray_icon_click(TrayButton::Middle, true, other);
  // The flag is false for a press. Acting on both halves of a click would toggle the window twice.
  on_tray_icon_click(TrayButton::Left, false, other);
  EXPECT_TRUE(other.calls.empty());
}

class DesktopCommandsTest : public ::testing::Test {
 protected:
  // The commands are bound to the slot while it is still empty and look into it when they run, so
  // a host installed later is found. The slot is declared before the registry and so outlives it.
  DesktopCommandsTest() { register_desktop_commands(registry_, slot_); }

  // Hands the result straight back, so these tests need no waiting. Arguments go through the same
  // reading as in a dispatched call, and its error texts appear here too.
  CommandResult run(std::string_view name, const json& args) {
    const CommandSpec* spec = registry_.find(name);
    EXPECT_NE(spec, nullptr);
    return run_command(*spec, args, ctx_);
  }

  TrayHostSlot slot_;
  CommandRegistry registry_;
  AppState state_;
  RecordingEvents events_;
  CommandContext ctx_{state_, events_};
};

TEST_F(DesktopCommandsTest, UpdateTrayMenuRunsInPlaceAndReplacesTheMenu) {
  const CommandSpec* spec = registry_.find("update_tray_menu");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->runs, RunsOn::InPlace);
  EXPECT_EQ(registry_.find("reveal_file")->runs, RunsOn::Task);

  auto none = run("update_tray_menu", {{"items", json::array()}});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, "tray not initialized");

  RecordingTrayHost host;
  slot_.install(&host);
  // An item may come as an object, with its keys in any order and unknown ones such as "x"
  // ignored, or as an array read by position: id first, then name.
  auto answered =
      run("update_tray_menu",
          {{"items", json::array({{{"name", "Plan.xlsx"}, {"file_id", "a1b2c3d4e5f6"}, {"x", 1}},
                                  json::array({"b1b2c3d4e5f6", "Notes.md"})})}});
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_TRUE(answered->to_json().is_null());
  ASSERT_EQ(host.menus.size(), 1u);
  EXPECT_EQ(host.menus[0],
            build_tray_menu({{"a1b2c3d4e5f6", "Plan.xlsx"}, {"b1b2c3d4e5f6", "Notes.md"}}));

  host.fail_set_menu = true;
  auto failed = run("update_tray_menu", {{"items", json::array()}});
  ASSERT_FALSE(failed.ok());
  // The host's own error text reaches the caller unchanged.
  EXPECT_EQ(failed.error().text, "menu could not be built");
}

TEST_F(DesktopCommandsTest, MalformedItemsAreRejectedAndTheMenuStays) {
  RecordingTrayHost host;
  slot_.install(&host);
  // Every reason gets the same prefix naming the key items, even when the fault lies inside one
  // element.
  const struct {
    json args;
    std::string reason;
  } cases[] = {
      {json::object(), "command update_tray_menu missing required key items"},
      {{{"items", "x"}}, "invalid type: string \"x\", expected a sequence"},
      {{{"items", json::array({{{"file_id", "a"}}})}}, "missing field `name`"},
      {{{"items", json::array({{{"file_id", "a"}, {"name", 5}}})}},
       "invalid type: integer `5`, expected a string"},
      {{{"items", json::array({7})}}, "invalid type: integer `7`, expected struct TrayItem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto r = run("update_tray_menu", c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "invalid args `items` for command `update_tray_menu`: " + c.reason);
  }
  EXPECT_TRUE(host.menus.empty());
}

TEST_F(DesktopCommandsTest, RevealFileOpensTheParentFolderThroughTheLauncher) {
  testing::PrivateKeyring::shared();  // a private session bus without a file manager
  testing::TempDir dir("reveal-command");
  // A script placed first on PATH under the launcher's name. It writes each argument on a line of
  // its own, so one recorded line means exactly one argument.
  const auto launcher = dir / "xdg-open";
  const auto record = dir / "args";
  std::ofstream(launcher) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n";
  // Without the execute bit a PATH search would pass the script over.
  std::filesystem::permissions(launcher, std::filesystem::perms(0755));
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);

  auto answered = run("reveal_file", {{"path", (dir / "Work" / "a b.txt").string()}});
  ::setenv("PATH", old_path.c_str(), 1);
  // PATH is already restored here, since a failing ASSERT leaves the test at once and would
  // otherwise leave the changed value to later tests.
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_TRUE(answered->to_json().is_null());
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  // Neither Work nor the file was created, so the parent is worked out from the path alone.
  // Reading the record without a wait relies on the script having finished before the command
  // answered.
  EXPECT_EQ(got.str(), (dir / "Work").string() + "\n");

  auto missing = run("reveal_file", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "invalid args `path` for command `reveal_file`: command reveal_file missing required "
            "key path");
}

}  // namespace
}  // namespace tavilund
