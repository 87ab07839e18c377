// The command door: exact names, argument kinds and their failure texts,
// sync rows on the calling thread, async rows as tasks, panics as text.
#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>

#include "app/capture_claim.hpp"
#include "main/command_table.hpp"
#include "test_app.hpp"

namespace bm {
namespace {

using shell::CommandAnswer;
using shell::CommandRequest;
using testing::AnswerCatcher;

// The tests' world with a table of its own rows, called through the
// dispatcher as the real table is.
struct Fixture : ::testing::Test, testing::AppWorld {
  // Rows are matched by exact name, and this list is the one handed to dispatch(), so a test can
  // reach only the rows pushed below.
  std::vector<CommandSpec> table;

  Fixture() {
    // A row for every kind, echoing what it read.
    table.push_back(sync_command(
        "kinds",
        [](const App&, const CallContext&, std::string s, std::optional<std::string> os, uint32_t u,
           std::optional<uint32_t> ou, bool b, std::optional<bool> ob, uint8_t q,
           std::optional<uint8_t> oq, Json any, std::optional<Json> oany) -> Result<Json> {
          // An absent optional comes back as JSON null, except `oany`, which becomes the text
          // "absent". It holds Json itself, so a null there would not show whether the handler got
          // a value or nothing.
          return Json{{"s", s},     {"os", os ? Json(*os) : Json()},
                      {"u", u},     {"ou", ou ? Json(*ou) : Json()},
                      {"b", b},     {"ob", ob ? Json(*ob) : Json()},
                      {"q", q},     {"oq", oq ? Json(*oq) : Json()},
                      {"any", any}, {"oany", oany ? *oany : Json("absent")}};
        },
        arg<args::String>("s"), arg<args::OptString>("os"), arg<args::U32>("u"),
        arg<args::OptU32>("ou"), arg<args::Bool>("b"), arg<args::OptBool>("ob"), arg<args::U8>("q"),
        arg<args::OptU8>("oq"), arg<args::AnyJson>("any"), arg<args::OptJson>("oany")));
    // The JsonUnlessData kind hands over an empty optional when the bytes beside the arguments
    // take the place of the value.
    table.push_back(sync_command(
        "value_or_data",
        [](const App&, const CallContext& c, std::optional<Json> v) -> Result<Json> {
          // Reading c.data without a check relies on the argument kind: a call with neither a
          // value nor bytes is refused before this body runs, so an empty `v` means the bytes are
          // there.
          return v ? *v : Json(fmt::format("{} bytes", c.data->size()));
        },
        arg<args::JsonUnlessData>("v")));
    // Echoes the number it read, so the largest accepted value can be checked as well as the
    // refusals. The name appears in the expected failure texts.
    table.push_back(sync_command(
        "cancel_delayed_capture",
        [](const App&, const CallContext&, uint32_t generation) -> Result<uint32_t> {
          return generation;
        },
        arg<args::U32>("generation")));
    // With no arg<> entries nothing is read from the body, so any body shape is accepted.
    // Returning the window label shows that the call context reaches the handler.
    table.push_back(sync_command("no_args", [](const App&, const CallContext& c) -> Result<Json> {
      return Json(c.window_label);
    }));
    // A row returning Status has no value to give; its fail() text becomes the whole failure
    // answer, with no prefix added.
    table.push_back(sync_command("sync_fails", [](const App&, const CallContext&) -> Status {
      return fail("Nothing to do");
    }));
    table.push_back(sync_command(
        "sync_thread", [](const App&, const CallContext&) -> Result<bool> { return true; }));
    table.push_back(async_command(
        "job_throws", [](const App& a, const CallContext&) -> shell::Task<Result<int>> {
          // The exception leaves the job inside run_blocking, not the handler. Its message holds
          // quotes so that the test can see how they are escaped in the answer.
          auto job = []() -> int { throw std::runtime_error("disk \"on fire\""); };
          co_return co_await a.runtime.run_blocking(std::move(job));
        }));
    table.push_back(async_command("job_throws_nothing",
                                  [](const App& a, const CallContext&) -> shell::Task<Result<int>> {
                                    // An int is not a std::exception, so there is no what() to
                                    // quote and the answer has to do without a message.
                                    auto job = []() -> int { throw 42; };
                                    co_return co_await a.runtime.run_blocking(std::move(job));
                                  }));
    table.push_back(async_command(
        "bytes", [](const App& a, const CallContext&) -> shell::Task<Result<shell::Bytes>> {
          auto job = [] { return shell::Bytes{1, 2, 3}; };
          co_return co_await a.runtime.run_blocking(std::move(job));
        }));
    table.push_back(async_command(
        "update_like",
        [](const App&, const CallContext&) -> shell::Task<std::expected<Json, Json>> {
          // The error side is Json here rather than text, so the failure answer carries an object
          // with a code and a message.
          co_return std::unexpected(Json{{"code", "UPDATE_CHECK_FAILED"}, {"message", "offline"}});
        }));
  }

  // Sends one request and blocks until its answer is caught, so sync and async rows can be tested
  // in the same way. When dispatch() finds no row nothing will reply, so the helper returns
  // "<unknown>" instead of waiting.
  CommandAnswer call(std::string name, shell::CommandBody body, std::string label = "main") {
    AnswerCatcher catcher;
    CommandRequest request{std::move(name), std::move(body), std::move(label), catcher.reply()};
    if (!dispatch(table, app, std::move(request))) return CommandAnswer::failure("<unknown>");
    return catcher.wait();
  }
  // As call(), but with bytes travelling beside the JSON arguments in request.data. That differs
  // from a body which is itself bytes, where no argument can be read. A null `data` means that
  // none were sent.
  CommandAnswer call_with_data(std::string name, std::string_view body_json,
                               std::shared_ptr<shell::Bytes> data) {
    AnswerCatcher catcher;
    CommandRequest request{std::move(name), Json::parse(body_json), "main", catcher.reply()};
    request.data = std::move(data);
    if (!dispatch(table, app, std::move(request))) return CommandAnswer::failure("<unknown>");
    return catcher.wait();
  }
  CommandAnswer call_json(std::string name, std::string_view body_json) {
    return call(std::move(name), Json::parse(body_json));
  }
};

// dispatch() reports an unknown name by returning false. Case, a trailing space, the empty name
// and a trailing NUL each have to miss.
TEST_F(Fixture, UnknownNamesAreNotAnsweredByTheDispatcher) {
  using namespace std::string_literals;
  // The `s` suffix keeps the written NUL, so "kinds\0"s has six characters. As a plain C string it
  // would end after five and match the real row.
  for (std::string name :
       {"Cancel_delayed_capture"s, "cancel_delayed_capture "s, ""s, "kinds\0"s}) {
    AnswerCatcher catcher;
    EXPECT_FALSE(dispatch(table, app, {name, Json::object(), "main", catcher.reply()})) << name;
  }
}

// Covers both sorts of refusal: a value of the wrong type or range, and a key that cannot be
// found. An array or a bare string as the body counts as a missing key, even when the string
// equals the key's name.
TEST_F(Fixture, ArgumentKindFailuresHaveTheExactTexts) {
  const char* prefix = "invalid args `generation` for command `cancel_delayed_capture`: ";
  struct Case {
    const char* body;
    // A std::string, so that adding it to the const char* prefix below joins the two; two plain
    // pointers could not be added.
    std::string reason;
  } cases[] = {
      {R"({"generation": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"generation": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"generation": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"generation": "3"})", "invalid type: string \"3\", expected u32"},
      {R"({"generation": null})", "invalid type: null, expected u32"},
      {R"({"generation": true})", "invalid type: boolean `true`, expected u32"},
      {R"({})", "command cancel_delayed_capture missing required key generation"},
      {R"([4])", "command cancel_delayed_capture missing required key generation"},
      {R"("generation")", "command cancel_delayed_capture missing required key generation"},
  };
  for (const auto& c : cases) {
    auto answer = call_json("cancel_delayed_capture", c.body);
    ASSERT_EQ(answer.kind, CommandAnswer::Kind::Failure) << c.body;
    EXPECT_EQ(answer.value, Json(prefix + c.reason)) << c.body;
  }
  // 4294967295 is the largest uint32_t, one below the refused 4294967296. The unknown key `extra`
  // is ignored and does not fail the call.
  auto max = call_json("cancel_delayed_capture", R"({"generation": 4294967295, "extra": 1})");
  EXPECT_EQ(max.kind, CommandAnswer::Kind::Json);
  EXPECT_EQ(max.value, Json(4294967295u));
}

// Missing arguments are noticed only when a row asks for one. The same kind of body that fails
// `generation` is therefore harmless to a row that reads nothing.
TEST_F(Fixture, RawBytesBodyFailsEveryArgumentButNotArgumentlessCommands) {
  auto answer = call("cancel_delayed_capture", shell::Bytes{1, 2});
  EXPECT_EQ(answer.value,
            Json("invalid args `generation` for command `cancel_delayed_capture`: command "
                 "cancel_delayed_capture expected a value for key generation but the IPC call "
                 "used a bytes payload"));
  // Bytes, a number and null are none of them objects, yet each is answered with the label the
  // call came from.
  for (shell::CommandBody body : {shell::CommandBody(shell::Bytes{9}), shell::CommandBody(Json(7)),
                                  shell::CommandBody(Json(nullptr))}) {
    auto ok = call("no_args", body, "capture-1");
    EXPECT_EQ(ok.kind, CommandAnswer::Kind::Json);
    EXPECT_EQ(ok.value, Json("capture-1"));
  }
}

// A value, null included, or the bytes beside the arguments standing for it;
// never both, never neither.
TEST_F(Fixture, AValueOrTheBytesBesideTheArguments) {
  // One buffer serves the rows that send data; the others pass a null pointer. Its three bytes
  // give the "3 bytes" answer.
  auto bytes = std::make_shared<shell::Bytes>(shell::Bytes{1, 2, 3});
  const char* prefix = "invalid args `v` for command `value_or_data`: ";
  struct Case {
    const char* body;
    bool with_data;
    CommandAnswer::Kind kind;
    Json value;
  } cases[] = {
      {R"({"v": {"a": 1}})", false, CommandAnswer::Kind::Json, Json{{"a", 1}}},
      {R"({"v": null})", false, CommandAnswer::Kind::Json, Json()},
      {R"({})", false, CommandAnswer::Kind::Failure,
       Json(std::string(prefix) + "command value_or_data missing required key v")},
      {R"({})", true, CommandAnswer::Kind::Json, Json("3 bytes")},
      {R"({"v": null})", true, CommandAnswer::Kind::Failure,
       Json(std::string(prefix) + "given both as a value and as the bytes beside it")},
  };
  // The two rows with the body {"v": null} differ only in the data: alone, null is a value and is
  // returned as such; with bytes beside it, the call is refused for giving both.
  for (const auto& c : cases) {
    auto answer = call_with_data("value_or_data", c.body, c.with_data ? bytes : nullptr);
    EXPECT_EQ(answer.kind, c.kind) << c.body << c.with_data;
    EXPECT_EQ(answer.value, c.value) << c.body << c.with_data;
  }
}

// Walks the argument kinds through present, absent and refused values. The first call also uses
// both ends of the uint8_t range, 255 and 0.
TEST_F(Fixture, EveryKindReadsItsValuesAndAbsences) {
  auto full = call_json("kinds", R"({"s":"x","os":"y","u":7,"ou":8,"b":true,"ob":false,
                                     "q":255,"oq":0,"any":null,"oany":[1]})");
  ASSERT_EQ(full.kind, CommandAnswer::Kind::Json) << full.value;
  EXPECT_EQ(full.value, Json::parse(R"({"s":"x","os":"y","u":7,"ou":8,"b":true,"ob":false,
                                        "q":255,"oq":0,"any":null,"oany":[1]})"));
  // Optional kinds read null and a missing key alike as absent.
  auto sparse =
      call_json("kinds", R"({"s":"","u":0,"b":false,"q":1,"any":{},"os":null,"ob":null})");
  ASSERT_EQ(sparse.kind, CommandAnswer::Kind::Json) << sparse.value;
  // `os` and `ob` were sent as null, while `oany` was left out altogether.
  EXPECT_EQ(sparse.value["os"], Json());
  EXPECT_EQ(sparse.value["ob"], Json());
  EXPECT_EQ(sparse.value["oany"], Json("absent"));

  // The first failing argument in row order answers; later ones are not read.
  auto first = call_json("kinds", R"({"s":1,"u":"bad"})");
  // `u` is wrong too and `b` is missing, but the answer names only `s`, the first argument of the
  // row.
  EXPECT_EQ(first.value, Json("invalid args `s` for command `kinds`: invalid type: integer `1`, "
                              "expected a string"));
  // Text is not converted: "true" in quotes is a string and not a boolean.
  auto bool_text = call_json("kinds", R"({"s":"","u":0,"b":"true"})");
  EXPECT_EQ(bool_text.value, Json("invalid args `b` for command `kinds`: invalid type: string "
                                  "\"true\", expected a boolean"));
  // 256 is one past the largest uint8_t; it is refused rather than wrapped round to 0.
  auto u8_big = call_json("kinds", R"({"s":"","u":0,"b":true,"q":256})");
  EXPECT_EQ(
      u8_big.value,
      Json("invalid args `q` for command `kinds`: invalid value: integer `256`, expected u8"));
  // AnyJson accepts null as a value, as the first call shows, but the key itself must be there.
  auto any_missing = call_json("kinds", R"({"s":"","u":0,"b":true,"q":2})");
  EXPECT_EQ(any_missing.value,
            Json("invalid args `any` for command `kinds`: command kinds missing required key any"));
}

TEST_F(Fixture, BodyFailuresAndPanicsBecomeTheirTexts) {
  EXPECT_EQ(call_json("sync_fails", "{}").value, Json("Nothing to do"));

  auto panic = call_json("job_throws", "{}");
  ASSERT_EQ(panic.kind, CommandAnswer::Kind::Failure);
  // Only the start and the end of the text are compared, since what stands between "task " and "
  // panicked" is not fixed by the test.
  const std::string text = panic.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("task ")) << text;
  // Without the C++ escapes the expected ending is: panicked with message "disk \"on fire\"". The
  // message is quoted and its inner quotes carry backslashes.
  EXPECT_TRUE(text.ends_with(" panicked with message \"disk \\\"on fire\\\"\"")) << text;

  auto bare = call_json("job_throws_nothing", "{}").value.get<std::string>();
  EXPECT_TRUE(bare.starts_with("task ") && bare.ends_with(" panicked")) << bare;
  EXPECT_EQ(bare.find("message"), std::string::npos);
}

// An answer can be raw bytes, kept in `bytes` and not in `value`, or a failure whose value is an
// object.
TEST_F(Fixture, RawAndObjectAnswers) {
  auto bytes = call_json("bytes", "{}");
  EXPECT_EQ(bytes.kind, CommandAnswer::Kind::Bytes);
  EXPECT_EQ(bytes.bytes, (shell::Bytes{1, 2, 3}));
  auto coded = call_json("update_like", "{}");
  EXPECT_EQ(coded.kind, CommandAnswer::Kind::Failure);
  EXPECT_EQ(coded.value, Json::parse(R"({"code":"UPDATE_CHECK_FAILED","message":"offline"})"));
}

TEST_F(Fixture, SyncRowsAnswerBeforeDispatchReturnsAsyncRowsLater) {
  AnswerCatcher sync_catch;
  ASSERT_TRUE(dispatch(table, app, {"sync_fails", Json::object(), "main", sync_catch.reply()}));
  // A wait of zero seconds only looks at the future. It is ready just when the reply was made
  // before dispatch() returned.
  EXPECT_EQ(sync_catch.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  // Many async calls at once: each answered exactly once.
  std::vector<AnswerCatcher> catchers(50);
  // Dispatches the whole batch before waiting for the first answer, so that the jobs can overlap.
  for (auto& c : catchers)
    ASSERT_TRUE(dispatch(table, app, {"bytes", Json::object(), "main", c.reply()}));
  for (auto& c : catchers) EXPECT_EQ(c.wait().bytes.size(), 3u);
}

TEST(AppStateFresh, StartsEmptyWithDefaults) {
  AppState state;
  // The state's accessors return results, because taking a lock can fail; value() unwraps them
  // here and in the checks below.
  EXPECT_TRUE(state.previews.open().value().empty());
  EXPECT_FALSE(state.library.selected_capture().value());
  EXPECT_FALSE(state.startup.warnings().value());
  // The slot is looked at inside the callback, and only the bool comes out.
  EXPECT_FALSE(
      state.capture.with_selection([](const auto& slot) { return slot.has_value(); }).value());
  EXPECT_FALSE(
      state.capture.with_countdown([](const auto& slot) { return slot.has_value(); }).value());
  EXPECT_FALSE(state.recording.active().value());
  EXPECT_FALSE(state.capture.last_region().value());
  EXPECT_EQ(state.preferences.current().value(), default_preferences());
  EXPECT_EQ(state.capture.selection_generation.load(), 0u);
  EXPECT_EQ(state.capture.countdown_generation.load(), 0u);
  // Pointers, so that the loop loads the state's own flags and not copies of them.
  for (auto* flag :
       {&state.capture.busy, &state.capture.restore_main_after_capture,
        &state.recording.from_selection, &state.shortcuts.stop_registered, &state.tray.available,
        &state.tray.pending_settings, &state.startup.quit_requested})
    EXPECT_FALSE(flag->load());
}

TEST(AppStatePoison, ATaskFailingInsideALockBreaksIt) {
  AppState state;
  // The callback changes the record before it throws, so a half-made change is left behind. The
  // exception still reaches the caller.
  EXPECT_THROW((void)state.preferences.with([](Preferences& p) {
    p.capture_delay_seconds = 99;
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  // Reading afterwards gives the lock's error rather than a record with the delay of 99.
  auto again = state.preferences.current();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

TEST(CaptureClaimGuard, ClearsTheFlagOnEveryWayOut) {
  AppState state;
  try {
    // The claim lives inside the try block, so unwinding destroys it before the handler is
    // entered. By the check after the handler, the flag has to be clear again.
    CaptureClaim claim = claim_capture(state);
    ASSERT_TRUE(claim);
    throw std::runtime_error("failed mid-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.capture.busy.load());
}

}  // namespace
}  // namespace bm
