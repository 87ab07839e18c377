// The pages' side of the shell in real web views: policy, commands, raw
// answers, events, the window capability and the local-file protocol.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/assets.hpp"
#include "harness.hpp"

namespace bm::test {
namespace {

namespace fs = std::filesystem;

// Key order is not part of what a page sends.
nlohmann::json plain(const Json& value) {
  // The plain nlohmann::json keeps object keys sorted, so after the round trip through text two
  // values with the same members compare equal in whatever order they were written.
  return nlohmann::json::parse(value.dump());
}

// Gives each test a Harness of its own. A test opens a view of index.html under a window label,
// pumps the main loop until the page has reported, and reads the answers under keys made of label
// and name, such as "main:csp".
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The need for an X session is settled before a Harness is built. Tests that want other
    // constructor arguments reset this harness and build a second one in their body.
    BM_NEED_X(x_session(false), x_session_why());
    harness = std::make_unique<Harness>();
  }
  std::unique_ptr<Harness> harness;
};

TEST_F(Pages, PolicyBlocksInlineScriptButNotInlineStyle) {
  ASSERT_TRUE(harness->open("main", "index.html?view=csp"));
  ASSERT_TRUE(harness->pump_until([&] { return harness->reported("main:csp"); }));
  Json csp = harness->first("main:csp");
  EXPECT_EQ(csp["inline"], false);
  // The width stands for the inline style, which the policy lets through; the flag above stands
  // for the inline script, which it stops.
  EXPECT_EQ(csp["width"], 123);
  EXPECT_EQ(csp["bridge"], "function");  // the user script ran, in a hidden window
}

// Shared by the tests with and without the web-process extension, so both ways of carrying bytes
// are held to the same answers. Only the two "data" keys at the end depend on `sends_data`.
void expect_invoke_answers(Harness& harness, bool sends_data) {
  ASSERT_TRUE(harness.open("main", "index.html?view=invoke"));
  // This is the only report waited for. All other keys below are read without another wait, so the
  // page has to report them before "json-as-bytes".
  ASSERT_TRUE(harness.pump_until([&] { return harness.reported("main:json-as-bytes"); }));
  EXPECT_EQ(harness.first("main:unknown"),
            Json::parse(R"({"error":"Command no_such_command not found"})"));
  EXPECT_EQ(harness.first("main:echo"), Json::parse(R"({"ok":{"a":[1,"x"]}})"));
  // 1048576 bytes is 1 MiB. The page compares the content itself and reports only the verdict,
  // which keeps the bytes out of the report.
  EXPECT_EQ(plain(harness.first("main:bytes")),
            nlohmann::json::parse(R"({"buffer":true,"length":1048576,"same":true})"));
  // An answer of no bytes is still a success, seen by the page as length 0, and not a failure.
  EXPECT_EQ(harness.first("main:empty"), Json::parse(R"({"ok":0})"));
  EXPECT_EQ(harness.first("main:bytes-again"), Json::parse(R"({"inRow":true,"atOnce":true})"));
  for (const char* key : {"main:large", "main:large-text", "main:large-wide"})
    EXPECT_EQ(harness.first(key), Json::parse(R"({"same":true})")) << key;
  // `echo` answers JSON. Asking for its answer as bytes has to fail with a message of its own
  // instead of handing the page the JSON text as a buffer.
  EXPECT_EQ(harness.first("main:json-as-bytes"),
            Json::parse(R"({"error":"Command echo did not answer bytes"})"));
  // Raw bytes beside the arguments cross only through the extension.
  for (const char* key : {"main:data", "main:data-large"}) {
    // With the extension the command gets its arguments and all 3000000 bytes. Without it the page
    // gets an error naming the command, so the missing data does not go unnoticed.
    EXPECT_EQ(
        harness.first(key),
        sends_data
            ? Json::parse(R"({"sendsData":true,"args":true,"length":3000000,"sum":true})")
            : Json::parse(
                  R"({"sendsData":false,"error":"Command data_echo could not send its data"})"))
        << key;
  }
}

// Raw answers reach the page through the web-process extension.
TEST_F(Pages, InvokeAnswersJsonFailuresAndRawBytes) {
  expect_invoke_answers(*harness, true);
}

// Without the extension they come over loopback HTTP, with the same result,
// under the program's own policy.
TEST_F(Pages, RawBytesArriveWithoutTheWebProcessExtension) {
  // The fixture's harness goes first: assigning the new one directly would construct it while the
  // old one still lives.
  harness.reset();
  fs::path empty = fs::temp_directory_path() / "bm-no-web-extensions";
  fs::create_directories(empty);
  // The empty folder takes the place of the extension directory, so web processes find nothing to
  // load there. The last argument replaces the harness's default policy with the program's, under
  // which the loopback requests must also pass.
  harness = std::make_unique<Harness>(std::map<std::string, std::string>{}, empty,
                                      std::string(assets::content_security_policy()));
  expect_invoke_answers(*harness, false);
}

// An answer that comes long after its message, when WebKit has made its
// context for replies anew, reaches the page whole; the program lives on.
TEST_F(Pages, AnAnswerFifteenSecondsLateArrivesWhole) {
  // Empty until the command arrives. The copy of the reply outlives the handler call, which is
  // what allows an answer long after the handler has returned.
  std::optional<shell::Reply> held;
  std::chrono::steady_clock::time_point asked;
  harness->extra_command = [&](shell::CommandRequest& request) {
    // False leaves all other commands to the harness; true claims "late" although nothing has been
    // answered yet.
    if (request.command != "late") return false;
    held = request.reply;
    asked = std::chrono::steady_clock::now();
    return true;
  };
  ASSERT_TRUE(harness->open("main", "index.html?view=late"));
  // The text mixes non-ASCII letters, quotes and U+2028, a line separator that JSON allows
  // unescaped but older JavaScript string literals do not. The list adds a fraction and a null.
  const Json answer = {{"text", "Gr\u00fc\u00dfe \"quoted\" \u2028 line"},
                       {"n", {1, 2.5, nullptr}}};
  ASSERT_TRUE(harness->pump_until(
      [&] {
        // The condition does work as well as testing: it runs again and again while the loop is
        // pumped, and the first run 15 seconds after the request sends the answer. `answered()`
        // keeps later runs from answering twice, and `asked` is read only once `held` is set.
        if (held && !held->answered() &&
            std::chrono::steady_clock::now() - asked >= std::chrono::seconds(15))
          held->answer(shell::CommandAnswer::json(answer));
        return harness->reported("main:late");
      },
      std::chrono::seconds(60)));
  const Json got = harness->first("main:late");
  // Ordinary calls made while the late one is pending, and after it, get their own answers; the
  // replies are not mixed up.
  EXPECT_EQ(got["between"], Json::parse(R"({"ok":{"n":1}})"));
  EXPECT_EQ(plain(got["got"]), plain(Json{{"ok", answer}}));
  EXPECT_EQ(got["after"], Json::parse(R"({"ok":{"n":2}})"));
}

// A local server that answers nothing: it counts the connections made to it.
class CountingListener {
 public:
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which lets the kernel choose a free one.
    // getsockname() then overwrites `address` with the port really bound, which is why it must
    // follow bind().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(address.sin_port);
    // Started last, when the socket already listens and the other members are set, since the
    // thread uses them at once.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit brings the loop back to `stop_` even when nobody connects; a blocking
        // accept would keep the destructor's join waiting.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counted as soon as the connection is accepted, before any request is read, so even a
        // client that sends nothing shows up.
        ++connections_;
        ::close(client);
      }
    });
  }
  ~CountingListener() {
    // The order matters: the thread is told to stop and joined before the descriptor is closed, so
    // it cannot poll or accept on a number that has been closed or reused.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The program's policy names its own byte server, port included: a page
// reaches no other local server, neither by fetch() nor for an image.
TEST_F(Pages, PolicyKeepsPagesFromOtherLoopbackPorts) {
  harness.reset();
  harness = std::make_unique<Harness>(std::map<std::string, std::string>{}, fs::path{},
                                      std::string(assets::content_security_policy()));
  CountingListener elsewhere;
  // The port is known only at run time, so the page gets the address through the harness instead
  // of having it in its source.
  harness->file_cases = {{"url", fmt::format("http://127.0.0.1:{}", elsewhere.port())}};
  ASSERT_TRUE(harness->open("main", "index.html?view=elsewhere"));
  ASSERT_TRUE(harness->pump_until([&] { return harness->reported("main:elsewhere"); }));
  const Json got = harness->first("main:elsewhere");
  EXPECT_EQ(got["fetched"], "refused") << got.dump();
  EXPECT_EQ(got["image"], "refused") << got.dump();
  // The count is the real proof. The listener closes each connection without a response, so a
  // request that did get out could fail in the page too; zero connections shows that it was
  // stopped before the network.
  EXPECT_EQ(elsewhere.connections(), 0) << got.dump();
}

TEST_F(Pages, EventsArriveIntactAndOnlyWhereSent) {
  ASSERT_TRUE(harness->open("main", "index.html?view=events"));
  ASSERT_TRUE(harness->open("capture-1", "index.html?view=events"));
  // Both pages confirm that they listen before anything is sent, so an event missing below cannot
  // be blamed on a late listener.
  ASSERT_TRUE(harness->pump_until([&] {
    return harness->reported("main:listening") && harness->reported("capture-1:listening");
  }));
  // Quotes, backslashes, U+2028 and a closing script tag are what would break or cut short a
  // payload pasted carelessly into script source.
  const Json tricky = Json::parse(
      R"({"text":"quote \" backslash \\ line \u2028 end </script><!--","n":[1,2.5,null]})");
  const Json broadcast = "to everyone";
  ASSERT_TRUE(harness->shell->events().emit_to("main", "payload-test", tricky));
  ASSERT_TRUE(harness->shell->events().emit("payload-test", broadcast));
  ASSERT_TRUE(harness->shell->events().emit("stopped", 1));  // nobody listens any more
  ASSERT_TRUE(harness->pump_until([&] {
    return harness->reports("main:event").size() == 2 && harness->reported("capture-1:event");
  }));
  // The window named in emit_to gets both payloads, in the order sent; the other window gets the
  // broadcast alone.
  EXPECT_EQ(harness->reports("main:event"), (std::vector<Json>{tricky, broadcast}));
  EXPECT_EQ(harness->reports("capture-1:event"), std::vector<Json>{broadcast});
  EXPECT_FALSE(harness->reported("main:stopped"));

  // The selection page may broadcast "capture-error", and nothing else.
  ASSERT_TRUE(harness->open("selection", "index.html?view=emitter"));
  ASSERT_TRUE(harness->pump_until([&] {
    return harness->reported("selection:emit-other") && harness->reported("main:capture-error") &&
           harness->reported("capture-1:capture-error");
  }));
  EXPECT_EQ(harness->first("selection:emit"), Json::parse(R"({"ok":null})"));
  EXPECT_EQ(harness->first("main:capture-error"), "boom");
  // The refusal goes back to the calling page as an error that names the event, while the
  // permitted one above answers null.
  EXPECT_EQ(harness->first("selection:emit-other"),
            Json::parse(R"({"error":"Pages may not emit the event selection-capture"})"));
}

// The view's internal widgets are gone with its window: a window per capture
// preview must not leave widgets behind, however many come and go.
TEST_F(Pages, ADestroyedWindowLeavesNoWidgetOfItsView) {
  ASSERT_TRUE(harness->open("main", "index.html?view=csp"));
  ASSERT_TRUE(harness->pump_until([&] { return harness->reported("main:csp"); }));
  GtkWidget* window = window_titled("Test main");
  ASSERT_NE(window, nullptr);
  // The web view is the window's only child; its own internal widgets are what the test follows.
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(view));
  // Every child the view has, its internal ones too, watched until freed.
  std::vector<std::unique_ptr<GtkWidget*>> children;
  // Unlike gtk_container_foreach, forall also visits internal children. The leading plus turns the
  // lambda into the plain function pointer that C expects, so the list travels through the data
  // argument.
  gtk_container_forall(
      GTK_CONTAINER(view),
      +[](GtkWidget* child, gpointer data) {
        auto& list = *static_cast<std::vector<std::unique_ptr<GtkWidget*>>*>(data);
        // Each pointer gets a heap slot of its own because GObject remembers the slot's address;
        // elements stored directly in the vector would move when it grows.
        list.push_back(std::make_unique<GtkWidget*>(child));
        // GObject sets the slot to null when the widget goes away, so a slot that is not null
        // means a living widget.
        g_object_add_weak_pointer(G_OBJECT(child), reinterpret_cast<gpointer*>(list.back().get()));
      },
      &children);
  // Without a child to watch, the count below would be zero from the start and the test would
  // prove nothing.
  ASSERT_FALSE(children.empty());
  const auto alive = [&] {
    return std::count_if(children.begin(), children.end(), [](const auto& c) { return *c; });
  };

  ASSERT_TRUE(harness->shell->windows().destroy("main"));
  // The result is dropped on purpose: after a timeout the next check fails with the number of
  // widgets left.
  harness->pump_until([&] { return alive() == 0; }, std::chrono::seconds(5));
  EXPECT_EQ(alive(), 0) << "of " << children.size() << " widgets of the view";
  // Widgets still alive must forget their slots before the vector frees them, or their later end
  // would write into freed memory.
  for (auto& c : children)
    if (*c) g_object_remove_weak_pointer(G_OBJECT(*c), reinterpret_cast<gpointer*>(c.get()));
}

TEST_F(Pages, WindowOutsideTheCapabilityCannotUseShellOperations) {
  ASSERT_TRUE(harness->open("settings", "index.html?view=denied"));
  // The answer to `hide` is the one waited for; those to `listen` and `emit` are read without
  // another wait.
  ASSERT_TRUE(harness->pump_until([&] { return harness->reported("settings:hide"); }));
  for (const char* op : {"listen", "emit", "hide"}) {
    Json got = harness->first(std::string("settings:") + op);
    EXPECT_EQ(got["error"], fmt::format("shell:{} is not allowed in the window settings", op));
  }
  ASSERT_TRUE(harness->shell->events().emit("payload-test", 1));
  // An event that must not arrive cannot be waited for, so the loop runs for a fixed time in which
  // it would have shown up.
  harness->pump_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(harness->reported("settings:event"));
}

TEST_F(Pages, LocalFileProtocolServesRecordingsWithRanges) {
  fs::path lib = harness->library;
  fs::create_directories(lib / "recordings");
  fs::create_directories(lib / "captures");
  std::ofstream(lib / "recordings" / "clip one.mp4") << "0123456789";
  std::ofstream(lib / "captures" / "c.png") << "secret";
  std::ofstream(lib / "preferences.json") << "{}";
  // The link's own path lies in the recordings folder but its target does not, so a check of the
  // path text alone would let it through.
  fs::create_symlink(lib / "captures" / "c.png", lib / "recordings" / "link.png");
  std::string recordings = (lib / "recordings").string();
  // `path` names a file, while `url` is given ready-made to keep its "%2E%2E", an encoded "..",
  // which would lead from recordings into captures.
  harness->file_cases = Json::array({
      {{"name", "whole"}, {"path", recordings + "/clip one.mp4"}},
      {{"name", "range"}, {"path", recordings + "/clip one.mp4"}, {"range", "bytes=2-5"}},
      {{"name", "dotdot"},
       {"url", "brindlemoor-file://localhost" + recordings + "/%2E%2E/captures/c.png"}},
      {{"name", "symlink"}, {"path", recordings + "/link.png"}},
      {{"name", "capture"}, {"path", (lib / "captures" / "c.png").string()}},
      {{"name", "preferences"}, {"path", (lib / "preferences.json").string()}},
  });
  ASSERT_TRUE(harness->open("main", "index.html?view=files"));
  ASSERT_TRUE(harness->pump_until([&] { return harness->reported("main:done"); }));
  Json whole = harness->first("main:whole");
  EXPECT_EQ(whole["status"], 200);
  EXPECT_EQ(whole["body"], "0123456789");
  Json range = harness->first("main:range");
  // Both ends of a range count: bytes 2-5 of the ten are the four characters "2345", and the 10
  // after the slash is the size of the whole file.
  EXPECT_EQ(range["status"], 206);
  EXPECT_EQ(range["range"], "bytes 2-5/10");
  EXPECT_EQ(range["body"], "2345");
  for (const char* refused : {"dotdot", "symlink", "capture", "preferences"}) {
    Json got = harness->first(std::string("main:") + refused);
    EXPECT_TRUE(got.contains("error")) << refused << ": " << got.dump();
  }
}

TEST_F(Pages, VideoElementsPlayRecordingsThroughTheMediaAddress) {
  fs::path lib = harness->library;
  fs::create_directories(lib / "recordings");
  fs::create_directories(lib / "captures");
  fs::path clip = lib / "recordings" / "clip one.mp4";
  // One second of a generated 320x240 picture; the page must report the same size below, which it
  // can only learn from the decoded file.
  harness->output_of({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                      "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264", clip.string()});
  ASSERT_TRUE(fs::exists(clip)) << "ffmpeg made no MP4";
  // The refused files hold the same playable video as the accepted one, so only their place can be
  // the reason for the refusal.
  fs::copy_file(clip, lib / "captures" / "c.mp4");
  fs::create_symlink(lib / "captures" / "c.mp4", lib / "recordings" / "link.mp4");
  harness->file_cases = Json::array({
      {{"name", "video"}, {"video", true}, {"path", clip.string()}},
      {{"name", "capture"}, {"video", true}, {"path", (lib / "captures" / "c.mp4").string()}},
      {{"name", "symlink"}, {"video", true}, {"path", (lib / "recordings" / "link.mp4").string()}},
  });
  ASSERT_TRUE(harness->open("main", "index.html?view=files"));
  ASSERT_TRUE(harness->pump_until([&] { return harness->reported("main:done"); },
                                  std::chrono::seconds(60)));
  Json video = harness->first("main:video");
  EXPECT_EQ(video["width"], 320) << video.dump();
  EXPECT_EQ(video["height"], 240) << video.dump();
  // The element plays from a loopback HTTP address, not from the custom scheme that the fetch
  // cases use.
  EXPECT_TRUE(video["src"].get<std::string>().starts_with("http://127.0.0.1:")) << video.dump();
  for (const char* refused : {"capture", "symlink"}) {
    Json got = harness->first(std::string("main:") + refused);
    EXPECT_TRUE(got.contains("error")) << refused << ": " << got.dump();
  }
}

TEST_F(Pages, DragOutStartsOnlyForFilesOfTheLibrary) {
  fs::path lib = harness->library;
  fs::create_directories(lib / "captures");
  std::ofstream(lib / "captures" / "c.png") << "png";
  // Each case but the last breaks one rule: a file outside the library, a folder inside it, a
  // foreign icon beside a valid file, and an empty list.
  harness->file_cases = Json::array({
      {{"name", "outside"}, {"paths", {"/etc/passwd"}}},
      {{"name", "folder"}, {"paths", {(lib / "captures").string()}}},
      {{"name", "icon"},
       {"paths", {(lib / "captures" / "c.png").string()}},
       {"icon", "/etc/passwd"}},
      {{"name", "none"}, {"paths", Json::array()}},
      {{"name", "valid"},
       {"paths", {(lib / "captures" / "c.png").string()}},
       {"icon", (lib / "captures" / "c.png").string()}},
  });
  ASSERT_TRUE(harness->open("capture-1", "index.html?view=drag", true));
  ASSERT_TRUE(harness->pump_until([&] { return harness->reported("capture-1:done"); }));
  EXPECT_EQ(harness->first("capture-1:outside")["error"], "Not a file of the library: /etc/passwd");
  EXPECT_EQ(harness->first("capture-1:folder")["error"],
            "Not a file of the library: " + (lib / "captures").string());
  // The dragged file is valid here, so the message can only come from the icon, which has to be a
  // library file as well.
  EXPECT_EQ(harness->first("capture-1:icon")["error"], "Not a file of the library: /etc/passwd");
  EXPECT_EQ(harness->first("capture-1:none")["error"], "A drag needs at least one file");
  EXPECT_EQ(harness->first("capture-1:valid"), Json::parse(R"({"ok":null})"));
}

}  // namespace
}  // namespace bm::test
