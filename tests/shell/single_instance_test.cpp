// One instance per user: forwarding, stale sockets, the peer check, frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "main/temp_home.hpp"
#include "shell/single_instance.hpp"

namespace bm::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using detail::InstanceMessage;

// What the first instance was handed, once.
struct Received {
  std::promise<InstanceMessage> promise;
  // Declared after the promise because members are initialised in that order and this one is taken
  // from it.
  std::future<InstanceMessage> future = promise.get_future();
  std::once_flag once;
  // The handler points back at this object, which must stay in place while a call can come. Later
  // calls are ignored, since a second set_value would throw.
  SecondInstanceHandler handler() {
    return [this](std::vector<std::string> arguments, std::string cwd) {
      std::call_once(once, [&] { promise.set_value({std::move(cwd), std::move(arguments)}); });
    };
  }
  // Can be called once, because get() empties the future. A message that never comes ends in an
  // exception after 5 s and not in a test that hangs.
  InstanceMessage wait() {
    if (future.wait_for(5s) != std::future_status::ready) throw std::runtime_error("not handed on");
    return future.get();
  }
};

// Binds without listening: the name exists in the file system, but a connect to it is refused
// until the caller calls listen. The caller owns the descriptor, and closing it leaves the socket
// file in place.
int bound_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("bind failed");
  return fd;
}

// Sends raw bytes to the socket and tells whether anything came back.
bool raw_exchange(const fs::path& path, std::span<const uint8_t> bytes) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("connect failed");
  // The listener may close before it has taken all the bytes, so a failed send is expected here;
  // without MSG_NOSIGNAL it would raise SIGPIPE and end the test process.
  if (!bytes.empty()) (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  uint8_t answer = 0;
  const ssize_t n = ::recv(fd, &answer, 1, 0);  // the listener closes after refusing
  ::close(fd);
  // A plain close gives 0 and a reset gives -1, as can happen when bytes were left unread; both
  // mean that no answer came.
  return n > 0;
}

// Gives each test its own runtime folder through XDG_RUNTIME_DIR, so the sockets stay away from
// those of the user's session. The process id in the identifier keeps test processes that run side
// by side apart.
struct SingleInstance : ::testing::Test {
  testing::TempDir runtime{"instance"};
  std::string identifier;
  std::optional<std::string> saved_runtime;

  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime = old;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    identifier = fmt::format("com.brindlemoor.test-{}", ::getpid());
  }
  void TearDown() override {
    // Comes first, so that the listener is gone before the variable changes back and before the
    // folder is removed with the fixture.
    release_single_instance();
    if (saved_runtime)
      ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  fs::path socket() const { return detail::socket_path(runtime, identifier); }
};

// Plays both starts in one process: the first call listens, the second finds it, sends its working
// directory and arguments over the socket and returns without becoming an instance.
TEST_F(SingleInstance, ASecondStartForwardsItsArgumentsWhole) {
  Received first;
  auto role = acquire_single_instance(identifier, {"/usr/bin/brindlemoor-capture"}, "/home/a",
                                      first.handler());
  ASSERT_TRUE(role) << role.error().reason;
  EXPECT_EQ(*role, InstanceRole::Primary);
  EXPECT_TRUE(fs::is_socket(socket()));

  Received second;
  // Empty strings and the separator sign would be lost or split if the arguments travelled as one
  // joined text; the frame gives each string its length instead.
  const std::vector<std::string> arguments = {
      "/usr/bin/brindlemoor-capture", "a|b", "", "|", "--editor", "wide \xe2\x80\xa6 text"};
  auto forwarded = acquire_single_instance(identifier, arguments, "/work/x|y", second.handler());
  ASSERT_TRUE(forwarded) << forwarded.error().reason;
  EXPECT_EQ(*forwarded, InstanceRole::Forwarded);

  EXPECT_EQ(first.wait(), (InstanceMessage{"/work/x|y", arguments}));
  // Waiting 0 s only looks: the handler of the start that forwarded must not have been called.
  EXPECT_NE(second.future.wait_for(0s), std::future_status::ready);

  release_single_instance();
  EXPECT_FALSE(fs::exists(socket())) << "the listener tidies up its socket";
}

// A socket file with nobody listening refuses the connect, which sets a dead instance apart from
// one that is there but slow.
TEST_F(SingleInstance, AStaleSocketIsTakenOver) {
  ::close(bound_socket(socket()));  // an instance that died without removing it
  ASSERT_TRUE(fs::is_socket(socket()));

  Received first;
  auto role = acquire_single_instance(identifier, {"prog"}, "/", first.handler());
  ASSERT_TRUE(role) << role.error().reason;
  EXPECT_EQ(*role, InstanceRole::Primary);

  // Reaching the first handler shows that the name now leads to the new listener and no longer to
  // the dead socket.
  auto forwarded = acquire_single_instance(identifier, {"prog", "--screen"}, "/tmp", nullptr);
  ASSERT_TRUE(forwarded) << forwarded.error().reason;
  EXPECT_EQ(*forwarded, InstanceRole::Forwarded);
  EXPECT_EQ(first.wait(), (InstanceMessage{"/tmp", {"prog", "--screen"}}));
}

// Holds the socket's name, listening, and treats the starts that connect as
// `behaviour` says.
class Holder {
 public:
  // With NeverAccepts the kernel still completes the connect through the listen backlog, so the
  // start gets through but hears nothing. ClosesAtOnce ends the stream without an answer, and
  // AcceptsAndKeepsSilent leaves only the start's own deadline to end its wait.
  enum Behaviour { NeverAccepts, ClosesAtOnce, AcceptsAndKeepsSilent };
  Holder(const fs::path& path, Behaviour behaviour) : fd_(bound_socket(path)) {
    if (::listen(fd_, 4) != 0) throw std::runtime_error("listen failed");
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Started last, since the thread uses the listening socket and the pipe straight away.
    if (behaviour != NeverAccepts) thread_ = std::thread([this, behaviour] { run(behaviour); });
  }
  // Closing the pipe's writing end makes poll report a hang-up on the reading end, and run
  // returns. The join has to come before the other closes, because the thread still uses those
  // descriptors and fills kept_.
  ~Holder() {
    ::close(stop_[1]);
    if (thread_.joinable()) thread_.join();
    for (int fd : kept_) ::close(fd);
    ::close(stop_[0]);
    ::close(fd_);
  }
  int connections() const { return connections_.load(); }

 private:
  void run(Behaviour behaviour) {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // There is no timeout, so only a connection or the closed pipe wakes the thread. The pipe is
      // looked at before accept, so a stop wins over connections still waiting.
      if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      ++connections_;
      if (behaviour == ClosesAtOnce) {
        ::close(peer);
      } else {
        kept_.push_back(peer);  // its frame stays unread in the buffer: never answered
      }
    }
  }
  int fd_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::vector<int> kept_;
  // Atomic because the test reads it while the thread may still be counting.
  std::atomic<int> connections_{0};
};

// A holder that is alive keeps its place even when it says nothing: the start fails with running
// set, and neither takes the name over nor runs beside it.
TEST_F(SingleInstance, AHolderThatDoesNotAnswerIsNeverJoinedByASecondInstance) {
  for (const auto behaviour :
       {Holder::NeverAccepts, Holder::ClosesAtOnce, Holder::AcceptsAndKeepsSilent}) {
    SCOPED_TRACE(int(behaviour));
    // The holder of the round before closed its socket but left the file, and bind fails on a name
    // that exists.
    fs::remove(socket());
    Holder holder(socket(), behaviour);
    struct stat before {};
    ASSERT_EQ(::lstat(socket().c_str(), &before), 0);

    // The inner function takes the time to wait for an answer, here 100 ms, which keeps the three
    // rounds short.
    auto role =
        detail::acquire_single_instance(identifier, {"prog", "--editor"}, "/", nullptr, 100ms);
    ASSERT_FALSE(role) << "ran beside the holder";
    EXPECT_TRUE(role.error().running);
    EXPECT_NE(role.error().reason.find("did not answer"), std::string::npos) << role.error().reason;
    // NeverAccepts is left out because its connections are never counted.
    if (behaviour != Holder::NeverAccepts) {
      EXPECT_GE(holder.connections(), 2) << "tried again";
    }

    // Not taken over: the holder's socket is still the one in place.
    struct stat after {};
    ASSERT_EQ(::lstat(socket().c_str(), &after), 0);
    // A takeover would remove the name and bind a new socket, which shows as another inode number.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // A start that was turned away owns no socket, so its release must leave the holder's file
    // alone.
    release_single_instance();
    EXPECT_TRUE(fs::exists(socket()));
  }
}

// Served strictly one after another, 12 silent peers at 2 s each could keep the first real start
// waiting for 24 s. The starts must get their answers while those connections are still open.
TEST_F(SingleInstance, SilentPeersDoNotHoldUpConcurrentStarts) {
  std::mutex mutex;
  std::condition_variable changed;
  // Filled from the listener's side and read by the test, so each access holds the mutex. Every
  // start has its own last argument, so a size of 30 means that all of them arrived and a
  // duplicate cannot stand in for a lost one.
  std::set<std::string> handed_on;
  auto role = acquire_single_instance(identifier, {"prog"}, "/",
                                      [&](std::vector<std::string> arguments, std::string) {
                                        std::lock_guard hold(mutex);
                                        handed_on.insert(arguments.back());
                                        changed.notify_all();
                                      });
  ASSERT_TRUE(role) << role.error().reason;
  ASSERT_EQ(*role, InstanceRole::Primary);

  // Each connects and sends nothing; the listener's deadline for one is 2 s.
  std::vector<int> silent;
  for (int i = 0; i < 12; ++i) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket().c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Kept open until the end, so that the listener sees no early close that would free it from
    // the wait.
    silent.push_back(fd);
  }
  // More starts at once than a small listen backlog holds.
  constexpr int kStarts = 30;
  std::vector<std::future<InstanceResult>> starts;
  // The async policy gives each start its own thread; a deferred one would run only inside get(),
  // one after another, and nothing would be concurrent.
  for (int i = 0; i < kStarts; ++i)
    starts.push_back(std::async(std::launch::async, [&, i] {
      return acquire_single_instance(identifier, {"prog", fmt::format("--start-{}", i)}, "/",
                                     nullptr);
    }));
  for (auto& start : starts) {
    auto forwarded = start.get();
    ASSERT_TRUE(forwarded) << forwarded.error().reason;
    EXPECT_EQ(*forwarded, InstanceRole::Forwarded);
  }
  std::unique_lock hold(mutex);
  // The condition is checked before the first wait, so messages handed on earlier count even
  // though their notification has passed.
  EXPECT_TRUE(changed.wait_for(hold, 30s, [&] { return handed_on.size() == kStarts; }))
      << handed_on.size();
  for (int fd : silent) ::close(fd);
}

// The length matters only when there is someone to send to, so the same arguments let the first
// start listen and make the second give up.
TEST_F(SingleInstance, ArgumentsTooLongToSendNeverStartASecondInstance) {
  const std::vector<std::string> too_long = {"prog", std::string(70000, 'x')};
  // Nobody there: this start is the first, and listens.
  auto first = acquire_single_instance(identifier, too_long, "/", nullptr);
  ASSERT_TRUE(first) << first.error().reason;
  EXPECT_EQ(*first, InstanceRole::Primary);
  EXPECT_TRUE(fs::is_socket(socket()));
  // Someone there: it cannot be told, and this start gives up.
  auto second = acquire_single_instance(identifier, too_long, "/", nullptr);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().running);
  EXPECT_EQ(second.error().reason, "Arguments too long to forward");
}

// A frame opens with a little-endian count of 4 bytes. The samples are no frame at all, half a
// count, a count of 4294967295, one string said to be 2147483647 bytes long with a single byte
// behind it, and 70000 letters whose first four read as a count of 1094795585.
TEST_F(SingleInstance, GarbageConnectionsAreDroppedAndTheListenerGoesOn) {
  Received first;
  ASSERT_TRUE(acquire_single_instance(identifier, {"prog"}, "/", first.handler()));

  const std::vector<std::vector<uint8_t>> garbage = {
      {},
      {1, 0},
      {0xff, 0xff, 0xff, 0xff},
      {1, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 'x'},
      std::vector<uint8_t>(70000, 'A'),
  };
  for (const auto& bytes : garbage) EXPECT_FALSE(raw_exchange(socket(), bytes)) << bytes.size();
  // Each exchange waited for the listener to finish with its connection, so by now a wrongly
  // accepted frame would be expected to show here.
  EXPECT_NE(first.future.wait_for(0s), std::future_status::ready);

  auto forwarded = acquire_single_instance(identifier, {"prog", "--quit"}, "/", nullptr);
  ASSERT_TRUE(forwarded) << forwarded.error().reason;
  EXPECT_EQ(*forwarded, InstanceRole::Forwarded);
  EXPECT_EQ(first.wait().arguments, (std::vector<std::string>{"prog", "--quit"}));
}

// Calls serve_connection directly on one end of a socket pair, with no listener. Both ends belong
// to this process, so naming another uid as the owner turns the test itself into a stranger.
TEST(SingleInstancePeer, OnlyTheOwnersWaitingStartsAreServed) {
  auto frame = detail::encode_instance_message({"/home", {"prog", "--editor"}});
  ASSERT_TRUE(frame);
  struct Case {
    uid_t owner;
    bool start_waits;  // false: it sent its frame and gave up before the answer
    bool served;
  };
  for (const Case& c : {Case{::getuid(), true, true}, Case{uid_t(::getuid() + 1), true, false},
                        Case{::getuid(), false, false}}) {
    SCOPED_TRACE(::testing::Message() << "owner " << c.owner << ", waits " << c.start_waits);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::send(pair[1], frame->data(), frame->size(), 0), ssize_t(frame->size()));
    ::shutdown(pair[1], SHUT_WR);
    // Closed before serving begins, so the answer cannot be delivered. The handler must then stay
    // uncalled, because a start that gave up may try again and its arguments would be acted on
    // twice.
    if (!c.start_waits) ::close(pair[1]);

    // The uid check passes for the closed peer too; that case is turned down only later, in
    // serve_connection.
    EXPECT_EQ(bool(detail::check_peer_uid(pair[0], c.owner)), c.owner == ::getuid());
    int calls = 0;
    const bool served = detail::serve_connection(
        pair[0], c.owner, [&](std::vector<std::string>, std::string) { ++calls; }, 1s);
    EXPECT_EQ(served, c.served);
    EXPECT_EQ(calls, c.served ? 1 : 0);
    if (c.start_waits) {
      uint8_t answer = 0;
      // An answer is already in the buffer once serve_connection has returned, so there is no need
      // to wait. Without one the result is -1 and not 0, because the other end is still open.
      EXPECT_EQ(::recv(pair[1], &answer, 1, MSG_DONTWAIT), c.served ? 1 : -1);
      ::close(pair[1]);
    }
    ::close(pair[0]);
  }
}

// A frame is a count of strings, then a length and the bytes for each, with every number in 4
// little-endian bytes. The working directory is the first string, so 4096 arguments make 4097
// strings, the most allowed; the bytes 02 10 00 00 say 4098 and are refused.
TEST(SingleInstanceFrame, RoundTripsAndRefusals) {
  for (const InstanceMessage& message : {
           InstanceMessage{"", {}},
           InstanceMessage{"/a|b", {"", "|", "x|y|z", std::string("nul\0inside", 10)}},
           InstanceMessage{"/", std::vector<std::string>(4096, "a")},
       }) {
    auto bytes = detail::encode_instance_message(message);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(detail::decode_instance_message(*bytes), message);
  }

  // This frame has 15 bytes: 4 for the count, 4 + 2 for "/w" and 4 + 1 for "p". With 14 the last
  // string is cut short and with 16 a byte is left over; a frame must end exactly with its last
  // string.
  auto good = *detail::encode_instance_message({"/w", {"p"}});
  const std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  auto longer = good;
  longer.push_back(0);
  const std::vector<std::vector<uint8_t>> refused = {
      {},
      {0, 0, 0, 0},                               // not even a working directory
      {0x02, 0x10, 0, 0},                         // more strings than allowed
      {1, 0, 0, 0, 5, 0, 0, 0, 'a'},              // length past the end
      {1, 0, 0, 0, 0x01, 0x00, 0x01, 0x00, 'a'},  // one string above its limit
      cut,
      longer,
  };
  for (const auto& bytes : refused)
    EXPECT_FALSE(detail::decode_instance_message(bytes)) << bytes.size();

  // Encoding keeps the same limits as decoding, so a start learns that its message is too big
  // before it sends anything.
  EXPECT_FALSE(detail::encode_instance_message({"/", {std::string(70000, 'x')}}));
  EXPECT_FALSE(detail::encode_instance_message({"/", std::vector<std::string>(4097, "a")}));
}

// The environment of one start: its runtime and temporary folders.
struct StartEnvironment {
  // Absent means that the variable was not set, which the destructor restores by unsetting it; an
  // empty value is kept as a value.
  std::optional<std::string> saved_runtime, saved_tmp;
  StartEnvironment() {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_runtime = v;
    if (const char* v = std::getenv("TMPDIR")) saved_tmp = v;
  }
  // Restoring in the destructor also covers a failed ASSERT, which returns from the test early.
  ~StartEnvironment() {
    for (auto [name, saved] :
         {std::pair{"XDG_RUNTIME_DIR", &saved_runtime}, std::pair{"TMPDIR", &saved_tmp}}) {
      if (*saved)
        ::setenv(name, (*saved)->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  static void set(const char* name, const std::optional<fs::path>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
};

// The runtime folder is tried first, and one that does not qualify is passed over in silence for
// the fallback under TMPDIR. Nothing comes after the fallback, so a fault there is refused with a
// reason.
TEST(SingleInstanceFolder, OnlyAPrivateFolderOfOursWhoseSocketFitsIsTaken) {
  const StartEnvironment restore;
  const testing::TempDir tmp("instance-tmp");
  const std::string identifier = fmt::format("bm-folder-{}", ::getpid());
  const fs::path fallback = tmp.path() / fmt::format("{}-{}", identifier, ::getuid());
  const fs::path runtime = tmp.path() / "run";
  // A private folder whose socket's path is longer than a socket address holds.
  const fs::path deep = tmp.path() / std::string(60, 'd') / std::string(60, 'e');
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all);
  const bool root = ::geteuid() == 0;

  struct Case {
    const char* name;
    std::optional<fs::path> runtime;
    std::function<void()> prepare;
    std::optional<fs::path> taken;  // absent: refused
    const char* reason = "";
  };
  auto private_folder = [](const fs::path& dir, fs::perms perms) {
    // Captures copies, because the returned function runs later, when the arguments of this call
    // are gone.
    return [dir, perms] {
      fs::create_directories(dir);
      // Set explicitly because the mode of a newly made folder depends on the umask.
      fs::permissions(dir, perms);
    };
  };
  const Case cases[] = {
      {"the runtime folder", runtime, private_folder(runtime, fs::perms::owner_all), runtime},
      {"a relative runtime folder", fs::path("relative/run"), [] {}, fallback},
      {"no runtime folder", std::nullopt, [] {}, fallback},
      {"a runtime folder others may enter", runtime,
       private_folder(runtime,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec),
       fallback},
      {"a runtime folder that is a link", runtime,
       [&] { fs::create_directory_symlink(deep, runtime); }, fallback},
      {"a runtime path too long for a socket", deep, [] {}, fallback},
      {"a fallback others may enter", std::nullopt,
       private_folder(fallback, fs::perms::owner_all | fs::perms::others_exec), std::nullopt,
       "may be entered by other users (mode 0701)"},
      {"a fallback that is a link", std::nullopt,
       [&] { fs::create_directory_symlink(deep, fallback); }, std::nullopt, "is a symbolic link"},
      {"a file as the fallback", std::nullopt, [&] { std::ofstream(fallback) << "x"; },
       std::nullopt, "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left. For a link, remove_all takes away the link and not its
    // target, so deep survives for the later cases.
    fs::remove_all(fallback);
    fs::remove_all(runtime);
    c.prepare();
    StartEnvironment::set("XDG_RUNTIME_DIR", c.runtime);
    StartEnvironment::set("TMPDIR", tmp.path());
    auto taken = detail::runtime_folder(identifier);
    if (c.taken) {
      ASSERT_TRUE(taken) << taken.error();
      EXPECT_EQ(*taken, *c.taken);
      // No case that ends here prepares the fallback, so runtime_folder made it itself and must
      // have given it mode 0700.
      if (*c.taken == fallback) {
        EXPECT_EQ(fs::symlink_status(fallback).permissions() & fs::perms::all,
                  fs::perms::owner_all);
      }
    } else {
      ASSERT_FALSE(taken) << *taken;
      EXPECT_NE(taken.error().find(fallback.native()), std::string::npos) << taken.error();
      EXPECT_NE(taken.error().find(c.reason), std::string::npos) << taken.error();
    }
  }

  // Made first by another user, with every permission of ours but the owner.
  if (root) {
    fs::remove_all(fallback);
    fs::create_directory(fallback);
    fs::permissions(fallback, fs::perms::owner_all);
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
    ::unsetenv("XDG_RUNTIME_DIR");
    // TMPDIR still has the value from the last case, so the search leads to this same fallback.
    auto taken = detail::runtime_folder(identifier);
    ASSERT_FALSE(taken) << *taken;
    EXPECT_NE(taken.error().find("belongs to another user (uid 65534)"), std::string::npos)
        << taken.error();

    // And a start there never runs: it says why.
    auto role = acquire_single_instance(identifier, {"prog"}, "/", nullptr);
    ASSERT_FALSE(role);
    // The folder is at fault and no other instance was found, which the caller can tell by this
    // flag.
    EXPECT_FALSE(role.error().running);
    EXPECT_NE(role.error().reason.find(fallback.native()), std::string::npos)
        << role.error().reason;
  }
}

}  // namespace
}  // namespace bm::shell
