/*
 * Follows a command from its name and JSON arguments to its answer: lookup, argument reading, the
 * session lock, the run in place or as a task, and the conversion of the result. Each test
 * registers small bodies, calls them through a Dispatcher and compares the texts that Answers
 * collected. Registration works in two stages: the outer function reads the arguments and returns
 * the body, which runs later and perhaps on another thread. Tests steer those threads with gates
 * and with the lock's holder and waiter counts, and tasks must end before the locals they refer to
 * go away.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../lib/sync_points.hpp"
#include "commands/event_sink.hpp"
#include "crypto/master_key.hpp"
#include "lib/task_runtime.hpp"
#include "session/app_state.hpp"
#include "session/workspace_session.hpp"

namespace tavilund {
namespace {

using namespace std::chrono_literals;
using json = CommandJson;
using testing::eventually;
using testing::Gate;
using testing::Rendezvous;

// The three escaped bytes are an em dash in UTF-8. The text is spelled out here rather than taken
// from kNotConnectedText, so a change of wording shows up as a failure.
const std::string kNotConnected =
    "Not connected \xE2\x80\x94 please connect to your workspace first";

// Collects answers in the order they arrive; each as "label: value" or
// "label! error".
class Answers {
 public:
  // The responder keeps a pointer to this object, so Answers must outlive each pending call. It
  // may be called from task threads, hence the mutex.
  Responder to(std::string label) {
    return [this, label = std::move(label)](CommandResult r) {
      const std::lock_guard<std::mutex> held(mutex_);
      // A value is dumped as JSON and an error is not, so the string on reads label: "on" with
      // quotes, while error text stands bare after the exclamation mark.
      lines_.push_back(r.ok() ? label + ": " + r->dump() : label + "! " + r.error().text);
      arrived_.notify_all();
    };
  }
  // Waits until `n` answers are in; returns them.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock<std::mutex> held(mutex_);
    // The predicate also covers answers that came before the wait began. After ten seconds it
    // gives up and the partial list is returned, so a lost answer fails a comparison instead of
    // hanging the run.
    arrived_.wait_for(held, 10s, [&] { return lines_.size() >= n; });
    return lines_;
  }
  // Does not wait, so it suits in-place commands, which have answered on return, and calls made
  // after wait_all.
  std::vector<std::string> now() {
    const std::lock_guard<std::mutex> held(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

// Puts a session in place whose storage and manifest cache are null, so bodies in these tests may
// use plain fields such as display_name but must not reach for the bucket. The write lock lasts
// for the one statement only.
void connect(AppState& state, std::string display_name) {
  const std::array<std::uint8_t, MasterKey::kSize> zeros{};
  WorkspaceSession::Parts parts{nullptr, std::move(display_name), "/tmp/workspace", 2,
                                false,   MasterKey(zeros),        nullptr};
  state.session->write()->emplace(std::move(parts));
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Waits while every member is still alive. The locals of a test body are already gone by then,
  // so a test whose tasks refer to its locals has to wait for them itself.
  ~DispatcherTest() override { runtime.wait_all(); }

  AppState state;
  NullEventSink events;
  CommandRegistry registry;
  Answers answers;
  TaskRuntime runtime;  // declared last: its tasks end before the rest goes
  // Built before any command is registered. Names are looked up at the time of the call, so tests
  // can add commands afterwards.
  Dispatcher dispatcher{registry, state, events, runtime};
};

// ---- names ------------------------------------------------------------------

class UnknownNames : public DispatcherTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnknownNames, ANameThatIsNotExactlyACommandIsRejectedAndNothingRuns) {
  bool ran = false;
  // One command of each kind is registered, so a near miss is tried against both a task and an
  // in-place command.
  registry.add_task("list_files", [&](Args&) {
    return [&](CommandContext&) -> CommandResult {
      ran = true;
      return json(nullptr);
    };
  });
  registry.add_in_place("get_telemetry", [&](Args&) {
    return [&](CommandContext&) -> CommandResult {
      ran = true;
      return json("on");
    };
  });
  const std::string& name = GetParam();
  // For an unknown name invoke_handler returns false and leaves the responder unused, while
  // dispatch answers with the error itself. That is why only the second label shows up below.
  EXPECT_FALSE(dispatcher.invoke_handler(name, json::object(), answers.to("call")));
  dispatcher.dispatch(name, json::object(), answers.to("dispatch"));
  // A task started by mistake gets time to set the flag before it is checked.
  runtime.wait_all();
  EXPECT_FALSE(ran);
  // The name is echoed as it came: the empty name gives two spaces in a row, and a trailing
  // newline stays in the text.
  EXPECT_EQ(answers.now(), std::vector<std::string>{"dispatch! Command " + name + " not found"});
}

// Near misses in case, surrounding blanks and length; a lookup that trimmed, folded case or
// matched prefixes would fail at least one of them.
INSTANTIATE_TEST_SUITE_P(Table, UnknownNames,
                         ::testing::Values("List_files", "LIST_FILES", " list_files", "list_files ",
                                           "list_file", "list_files_x", "", "get_Telemetry",
                                           "list_files\n"));

TEST(CommandTexts, ReadAsTheShellWordsThem) {
  EXPECT_EQ(unknown_command_text("frobnicate"), "Command frobnicate not found");
  EXPECT_EQ(argument_error_text("move_file", "fileId", "oops"),
            "invalid args `fileId` for command `move_file`: oops");
  EXPECT_EQ(missing_key_reason("move_file", "fileId"),
            "command move_file missing required key fileId");
  EXPECT_EQ(std::string(kNotConnectedText), kNotConnected);
}

// ---- arguments --------------------------------------------------------------

struct ArgCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  std::string name;
  json args;
  // The whole expected answer. Its start, "probe:" or "probe!", also tells whether the body should
  // have run.
  std::string answer;
};

class ArgumentReading : public DispatcherTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentReading, ReadsEachKeyBeforeTheBodyRunsWithTheShellsArgumentText) {
  int runs = 0;
  registry.add_task("probe", [&](Args& args) {
    // The order of these reads decides which error is reported. With {"recursive": 3} both fileId
    // and recursive are bad, and fileId is named because it is read first.
    auto file_id = args.get<std::string>("fileId");
    auto recursive = args.get<std::optional<bool>>("recursive");
    auto ids = args.get<std::optional<std::vector<std::string>>>("fileIds");
    // The values are copied into the body, because the locals of the reading stage are gone when
    // it runs; only the counter is shared by reference.
    return [&runs, file_id, recursive, ids](CommandContext&) -> CommandResult {
      ++runs;
      // Optional keys start as null, so a key left out and a key given as null look alike in the
      // answer. The expected texts rely on keys keeping the order they have here.
      json out = {{"fileId", file_id}, {"recursive", nullptr}, {"ids", nullptr}};
      if (recursive) out["recursive"] = *recursive;
      if (ids) out["ids"] = *ids;
      return out;
    };
  });
  // Bad arguments still return true: the command was found, and the failure goes to the responder.
  ASSERT_TRUE(dispatcher.invoke_handler("probe", GetParam().args, answers.to("probe")));
  runtime.wait_all();
  EXPECT_EQ(answers.now(), std::vector<std::string>{GetParam().answer});
  // rfind with position 0 tests for a prefix: a value answer requires exactly one run, an error
  // answer none.
  EXPECT_EQ(runs, GetParam().answer.rfind("probe:", 0) == 0 ? 1 : 0);
}

// Null is a wrong type for a required key but counts as absent for an optional one. Key names
// match by case, so fileid does not serve as fileId, and an unknown key such as extra is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentReading,
    ::testing::Values(
        ArgCase{"MissingKey", json::object(),
                "probe! invalid args `fileId` for command `probe`: command probe missing "
                "required key fileId"},
        ArgCase{"ArgumentsNotAnObject", json(nullptr),
                "probe! invalid args `fileId` for command `probe`: command probe missing "
                "required key fileId"},
        ArgCase{"KeyInAnotherCase", json{{"fileid", "a"}},
                "probe! invalid args `fileId` for command `probe`: command probe missing "
                "required key fileId"},
        ArgCase{"WrongType", json{{"fileId", 5}},
                "probe! invalid args `fileId` for command `probe`: invalid type: integer `5`, "
                "expected a string"},
        ArgCase{"NullForARequiredKey", json{{"fileId", nullptr}},
                "probe! invalid args `fileId` for command `probe`: invalid type: null, expected "
                "a string"},
        ArgCase{"WrongTypeOfAnOptionalKey", json{{"fileId", "a"}, {"recursive", "yes"}},
                "probe! invalid args `recursive` for command `probe`: invalid type: string "
                "\"yes\", expected a boolean"},
        ArgCase{"WrongElementInAList", json{{"fileId", "a"}, {"fileIds", json::array({"x", 1})}},
                "probe! invalid args `fileIds` for command `probe`: invalid type: integer `1`, "
                "expected a string"},
        ArgCase{"FirstFailingKeyInReadingOrderIsNamed", json{{"recursive", 3}},
                "probe! invalid args `fileId` for command `probe`: command probe missing "
                "required key fileId"},
        ArgCase{"OptionalKeysMissing", json{{"fileId", "a"}},
                R"(probe: {"fileId":"a","recursive":null,"ids":null})"},
        ArgCase{"OptionalKeysNull",
                json{{"fileId", "a"}, {"recursive", nullptr}, {"fileIds", nullptr}},
                R"(probe: {"fileId":"a","recursive":null,"ids":null})"},
        ArgCase{"OptionalKeysGiven",
                json{{"fileId", "a"}, {"recursive", false}, {"fileIds", {"x", "y"}}, {"extra", 1}},
                R"(probe: {"fileId":"a","recursive":false,"ids":["x","y"]})"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST_F(DispatcherTest, ArgumentErrorsAnswerWithoutWaitingForOrTouchingAppState) {
  bool ran = false;
  registry.add_read("list_folders", [&](Args& args) {
    auto folder = args.get<std::string>("folder");
    return [&ran, folder](const WorkspaceSession&, CommandContext&) -> CommandResult {
      ran = true;
      return json(folder);
    };
  });
  // Held until the test ends. If reading the arguments needed the session lock, no answer could
  // arrive and the wait below would come back empty.
  const auto writer = state.session->write();  // nobody else can take the lock now
  ASSERT_TRUE(dispatcher.invoke_handler("list_folders", json{{"folder", 1}}, answers.to("lf")));
  EXPECT_EQ(answers.wait_for(1),
            std::vector<std::string>{"lf! invalid args `folder` for command `list_folders`: "
                                     "invalid type: integer `1`, expected a string"});
  EXPECT_FALSE(ran);
}

// ---- the read-lock discipline ---------------------------------------------

TEST_F(DispatcherTest, AReadCommandWithoutAWorkspaceAnswersNotConnectedAndDoesNotRun) {
  int runs = 0;
  registry.add_read("list_files", [&](Args&) {
    // A read body is handed the session itself, so it can run only when there is one; the null
    // check and the read lock are the dispatcher's part.
    return [&runs](const WorkspaceSession& session, CommandContext&) -> CommandResult {
      ++runs;
      return json(session.display_name);
    };
  });
  ASSERT_TRUE(dispatcher.invoke_handler("list_files", json::object(), answers.to("before")));
  // The first call has to be settled before the session appears, or it might find Alice's
  // workspace and succeed.
  runtime.wait_all();
  connect(state, "Alice");
  ASSERT_TRUE(dispatcher.invoke_handler("list_files", json::object(), answers.to("after")));
  runtime.wait_all();
  EXPECT_EQ(answers.now(),
            (std::vector<std::string>{"before! " + kNotConnected, R"(after: "Alice")"}));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(state.session->mutex().holders(), 0u) << "the read lock was kept after answering";
}

TEST_F(DispatcherTest, AWriteWaitsForARunningReaderAndLaterReadersWaitBehindIt) {
  Gate release_long;
  registry.add_read("backup_all", [&](Args&) {
    return [&](const WorkspaceSession&, CommandContext&) -> CommandResult {
      // Keeps the read lock held for as long as the test wants.
      release_long.wait();
      return json("backed up");
    };
  });
  registry.add_write("disconnect", [](Args&) {
    return [](CommandContext& ctx) -> CommandResult {
      // A write body gets no session and takes the write lock itself, here for a single statement.
      ctx.state.session->write()->reset();
      return json(nullptr);
    };
  });
  registry.add_read("list_files", [](Args&) {
    return [](const WorkspaceSession& s, CommandContext&) -> CommandResult {
      return json(s.display_name);
    };
  });
  registry.add_in_place("get_telemetry", [](Args&) {
    return [](CommandContext&) -> CommandResult { return json("on"); };
  });
  connect(state, "Alice");
  const FairRwMutex& lock = state.session->mutex();

  // EXPECT rather than ASSERT from here to the gate: leaving early would skip open() while the
  // backup body still waits on it.
  EXPECT_TRUE(dispatcher.invoke_handler("backup_all", json::object(), answers.to("backup")));
  // Each call is seen to reach the lock before the next one is made, since tasks started together
  // could arrive in any order.
  EXPECT_TRUE(eventually([&] { return lock.holders() == 1; }));
  EXPECT_TRUE(dispatcher.invoke_handler("disconnect", json::object(), answers.to("disconnect")));
  EXPECT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  EXPECT_TRUE(dispatcher.invoke_handler("list_files", json::object(), answers.to("list")));
  // The second reader waits although the lock is held only by a reader. It queues behind the
  // writer, so a stream of readers cannot keep a writer out forever.
  EXPECT_TRUE(eventually([&] { return lock.waiting() == 2; }));

  // The in-place command neither runs on the runtime nor uses AppState.
  EXPECT_TRUE(dispatcher.invoke_handler("get_telemetry", json::object(), answers.to("telemetry")));
  EXPECT_EQ(answers.now(), std::vector<std::string>{R"(telemetry: "on")"});

  release_long.open();
  // Each releases its lock before it answers, so the three answers may cross;
  // what they say shows the order they ran in: the later reader found the
  // workspace gone.
  std::vector<std::string> got = answers.wait_for(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], R"(telemetry: "on")");
  // Only the first answer has a fixed place. The other three are sorted by their text, so backup
  // comes before disconnect and list whatever order they arrived in.
  std::sort(got.begin() + 1, got.end());
  EXPECT_EQ(got, (std::vector<std::string>{R"(telemetry: "on")", R"(backup: "backed up")",
                                           "disconnect: null", "list! " + kNotConnected}));
}

TEST_F(DispatcherTest, ManyReadCommandsRunAtTheSameTime) {
  constexpr int kCalls = 40;
  // Needs all forty calls inside their bodies together. Reads that excluded one another, or a
  // runtime that ran fewer than forty tasks at a time, would keep it from opening.
  Rendezvous all_inside(kCalls);
  registry.add_read("check_modified_files", [&](Args&) {
    return [&](const WorkspaceSession&, CommandContext&) -> CommandResult {
      // Opens only when every call holds the read lock at once.
      return json(all_inside.arrive_and_wait());
    };
  });
  connect(state, "Alice");
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(dispatcher.invoke_handler("check_modified_files", json::object(), answers.to("c")));
  }
  // All calls share one label, because the order of their answers is not fixed.
  EXPECT_EQ(answers.wait_for(kCalls), std::vector<std::string>(kCalls, "c: true"));
}

// ---- where commands run, and answers -----------------------------------------

TEST_F(DispatcherTest, InPlaceCommandsRunOnTheCallingThreadAndHaveAnsweredOnReturn) {
  std::thread::id ran_on;
  registry.add_in_place("set_telemetry", [&](Args& args) {
    auto value = args.get<std::string>("value");
    return [&ran_on, value](CommandContext&) -> CommandResult {
      ran_on = std::this_thread::get_id();
      return json(nullptr);
    };
  });
  ASSERT_TRUE(dispatcher.invoke_handler("set_telemetry", json{{"value", "on"}}, answers.to("set")));
  // Read without waiting: an in-place answer must be there when invoke_handler returns.
  EXPECT_EQ(answers.now(), std::vector<std::string>{"set: null"});
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // No task was started for it.
  EXPECT_EQ(runtime.running(), 0u);
}

TEST_F(DispatcherTest, TaskCommandsAreSpawnedAndInvokeReturnsAtOnce) {
  Gate may_finish;
  std::thread::id ran_on;
  registry.add_task("test_connection", [&](Args&) {
    return [&](CommandContext&) -> CommandResult {
      ran_on = std::this_thread::get_id();
      may_finish.wait();  // would deadlock if invoke_handler waited for the body
      return json("ok");
    };
  });
  EXPECT_TRUE(dispatcher.invoke_handler("test_connection", json::object(), answers.to("t")));
  // The body cannot get past the closed gate, so this holds whether or not the task has started
  // yet.
  EXPECT_TRUE(answers.now().empty());
  may_finish.open();
  EXPECT_EQ(answers.wait_for(1), std::vector<std::string>{R"(t: "ok")"});
  // Lets the task end before the gate and the thread id it refers to go out of scope.
  runtime.wait_all();
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, AnswersArriveInTheOrderTheTasksEndNotTheOrderOfTheCalls) {
  Gate slow_may_end;
  registry.add_task("slow", [&](Args&) {
    return [&](CommandContext&) -> CommandResult {
      slow_may_end.wait();
      return json(1);
    };
  });
  registry.add_task("fast",
                    [](Args&) { return [](CommandContext&) -> CommandResult { return json(2); }; });
  EXPECT_TRUE(dispatcher.invoke_handler("slow", json::object(), answers.to("slow")));
  EXPECT_TRUE(dispatcher.invoke_handler("fast", json::object(), answers.to("fast")));
  // Only the fast command can be in the list, since the slow one, though called first, is held by
  // its gate until the next line.
  EXPECT_EQ(answers.wait_for(1), std::vector<std::string>{"fast: 2"});
  slow_may_end.open();
  EXPECT_EQ(answers.wait_for(2), (std::vector<std::string>{"fast: 2", "slow: 1"}));
}

TEST_F(DispatcherTest, ABodyThatThrowsStillAnswersOnceWithTheBackgroundFailureText) {
  registry.add_read("delete_file", [](Args&) {
    return [](const WorkspaceSession&, CommandContext&) -> CommandResult {
      // The text bug must not show in the answer; any exception from a body is expected to end as
      // one fixed error.
      throw std::runtime_error("bug");
    };
  });
  connect(state, "Alice");
  ASSERT_TRUE(dispatcher.invoke_handler("delete_file", json::object(), answers.to("d")));
  runtime.wait_all();
  EXPECT_EQ(answers.now(), std::vector<std::string>{"d! IO error: background task failed"});
  // The read lock is released even though the body left by an exception.
  EXPECT_EQ(state.session->mutex().holders(), 0u);
}

TEST_F(DispatcherTest, CommandsSeeTheEventSink) {
  struct Recorder : EventSink {
    void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
      // A sink may be called from task threads, so the recorder locks even though this test emits
      // from one thread only.
      const std::lock_guard<std::mutex> held(mutex);
      seen.push_back(std::string(name) + " " + payload.dump());
    }
    std::mutex mutex;
    std::vector<std::string> seen;
  } recorder;
  // Shares the fixture's registry, state and runtime and differs only in its sink.
  Dispatcher with_events(registry, state, recorder, runtime);
  registry.add_in_place("update_tray_menu", [](Args&) {
    return [](CommandContext& ctx) -> CommandResult {
      ctx.events.emit("tray_refresh", json(nullptr));
      return json(nullptr);
    };
  });
  ASSERT_TRUE(with_events.invoke_handler("update_tray_menu", json::object(), answers.to("u")));
  // Read without the mutex, because the in-place body ran on this thread and has returned.
  EXPECT_EQ(recorder.seen, std::vector<std::string>{"tray_refresh null"});
}

TEST(ToAnswer, TurnsResultsIntoJsonAndErrorsIntoTheirDisplayText) {
  // A success without a value becomes JSON null, so each success has something to dump.
  EXPECT_EQ(to_answer(Status<AppError>(kOk))->dump(), "null");
  EXPECT_EQ(to_answer(Result<std::vector<std::string>, AppError>({"a1", "b2"}))->dump(),
            R"(["a1","b2"])");
  // An AppError is turned into its display text, with the IO error prefix in front, while a plain
  // string error below passes through as it is.
  EXPECT_EQ(
      to_answer(Result<int, AppError>(err(IoError::other("No space left on device")))).error().text,
      "IO error: No space left on device");
  EXPECT_EQ(to_answer(Result<int, std::string>(err(std::string("Corrupted salt file on bucket"))))
                .error()
                .text,
            "Corrupted salt file on bucket");
}

}  // namespace
}  // namespace tavilund
