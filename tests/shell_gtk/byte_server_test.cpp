#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "main/temp_home.hpp"
#include "shell/gtk/byte_server.hpp"

namespace bm::shell::gtk {
namespace {

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// A connected socket, or -1.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// One request on a fresh connection, read until the server closes it.
HttpAnswer http(uint16_t port, const std::string& method, const std::string& path,
                const std::string& headers = "") {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::string request = method + " " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: brindlemoor://app\r\n" + headers +
                        "\r\n";
  ::send(fd, request.data(), request.size(), 0);
  std::string raw;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, n);
  ::close(fd);
  HttpAnswer answer;
  size_t split = raw.find("\r\n\r\n");
  if (split == std::string::npos) return answer;
  answer.head = raw.substr(0, split);
  answer.body = raw.substr(split + 4);
  answer.status = std::stoi(answer.head.substr(9, 3));
  return answer;
}

std::string path_of(const std::string& url) {
  return url.substr(url.find('/', 7));
}

// The value of one header of an answer, or "" when it is absent.
std::string header(const HttpAnswer& answer, const std::string& name) {
  size_t at = answer.head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return answer.head.substr(at, answer.head.find("\r\n", at) - at);
}

TEST(ByteServer, ServesEachAnswerOnceToItsExactUrl) {
  auto server = ByteServer::start("brindlemoor://app", std::chrono::seconds(10));
  ASSERT_TRUE(server) << server.error();
  std::vector<uint8_t> bytes(3 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  std::string url = (*server)->offer(bytes);
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:"));
  std::string path = path_of(url);
  EXPECT_EQ(path.size(), 1 + 32 + 1 + 32u);

  // A wrong token or a wrong run secret reads nothing and spends nothing.
  std::string wrong_token = path.substr(0, path.size() - 1) + (path.back() == '0' ? "1" : "0");
  std::string wrong_secret = "/" + std::string(32, 'a') + path.substr(33);
  EXPECT_EQ(http((*server)->port(), "GET", wrong_token).status, 404);
  EXPECT_EQ(http((*server)->port(), "GET", wrong_secret).status, 404);
  EXPECT_EQ(http((*server)->port(), "POST", path).status, 405);

  HttpAnswer got = http((*server)->port(), "GET", path);
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.head.find("Access-Control-Allow-Origin: brindlemoor://app"), std::string::npos);
  EXPECT_NE(got.head.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_TRUE(got.body == std::string(bytes.begin(), bytes.end()));

  EXPECT_EQ(http((*server)->port(), "GET", path).status, 404);
  EXPECT_EQ((*server)->parked(), 0u);
}

TEST(ByteServer, ForgetsAnswersNobodyFetched) {
  auto server = ByteServer::start("brindlemoor://app", std::chrono::milliseconds(50));
  ASSERT_TRUE(server);
  std::string url = (*server)->offer({1, 2, 3});
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(http((*server)->port(), "GET", path_of(url)).status, 404);
  EXPECT_EQ((*server)->parked(), 0u);
}

TEST(ByteServer, TokensAreRandomAndComparedWhole) {
  EXPECT_NE(random_token(), random_token());
  EXPECT_EQ(random_token().size(), 32u);
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
}

namespace fs = std::filesystem;

// A library folder with recordings, a capture beside them and a link out.
class RecordingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "recordings" / "sub");
    fs::create_directories(root / "captures");
    // Larger than one read of the server, so a range spans several.
    for (size_t i = 0; i < 200000; ++i) video.push_back(static_cast<char>('a' + i % 23));
    write(root / "recordings" / "clip.mp4", video);
    write(root / "recordings" / "clip.gif", "GIF89a");
    write(root / "recordings" / "sub" / "deep.mp4", "deep");
    write(root / "captures" / "c.png", "png");
    fs::create_symlink(root / "captures" / "c.png", root / "recordings" / "out.mp4");
    fs::create_symlink(root / "recordings" / "clip.mp4", root / "recordings" / "in.mp4");
    auto started =
        ByteServer::start("brindlemoor://app", std::chrono::seconds(10), root / "recordings");
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    base = path_of(server->file_base());
  }
  static void write(const fs::path& p, std::string_view text) { std::ofstream(p) << text; }
  HttpAnswer get(const std::string& path, const std::string& headers = "",
                 const std::string& method = "GET") {
    return http(server->port(), method, path, headers);
  }
  std::string file(const std::string& name) { return base + (root / "recordings").string() + name; }

  bm::testing::TempDir root{"byte-server"};
  std::string video;
  std::unique_ptr<ByteServer> server;
  std::string base;  // "/<secret>/file"
};

TEST_F(RecordingFiles, AnswersRangesOfARecording) {
  const std::string size = std::to_string(video.size());
  struct Case {
    std::string range;  // the Range header's value, "" for none
    int status;
    std::string content_range;
    size_t first, length;
  };
  for (const auto& c : std::vector<Case>{
           {"", 200, "", 0, video.size()},
           {"bytes=0-0", 206, "bytes 0-0/" + size, 0, 1},
           {"bytes=100-70099", 206, "bytes 100-70099/" + size, 100, 70000},
           {"bytes=150000-", 206, "bytes 150000-199999/" + size, 150000, 50000},
           {"bytes=199990-999999", 206, "bytes 199990-199999/" + size, 199990, 10},
           {"bytes=-10", 206, "bytes 199990-199999/" + size, 199990, 10},
           {"bytes=200000-", 416, "bytes */" + size, 0, 0},
           {"bytes=-0", 416, "bytes */" + size, 0, 0},
           {"bytes=9-3", 200, "", 0, video.size()},      // not a range: ignored
           {"bytes=0-1,5-6", 200, "", 0, video.size()},  // several: the whole file
       }) {
    HttpAnswer got = get(file("/clip.mp4"), c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(got.status, c.status) << c.range;
    EXPECT_EQ(header(got, "Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(header(got, "Content-Length"), std::to_string(c.length)) << c.range;
    EXPECT_EQ(header(got, "Content-Type"), "video/mp4") << c.range;
    EXPECT_EQ(header(got, "Accept-Ranges"), "bytes") << c.range;
    EXPECT_TRUE(got.body == video.substr(c.first, c.length)) << c.range;
  }
  // Header names are case-blind.
  EXPECT_EQ(get(file("/clip.mp4"), "range: bytes=1-2\r\n").body, video.substr(1, 2));
}

TEST_F(RecordingFiles, HeadAnswersTheHeadersOnly) {
  HttpAnswer whole = get(file("/clip.mp4"), "", "HEAD");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole, "Content-Length"), std::to_string(video.size()));
  EXPECT_EQ(whole.body, "");
  HttpAnswer part = get(file("/clip.gif"), "Range: bytes=2-\r\n", "HEAD");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(header(part, "Content-Type"), "image/gif");
  EXPECT_EQ(header(part, "Content-Range"), "bytes 2-5/6");
  EXPECT_EQ(part.body, "");
  EXPECT_EQ(get(file("/clip.mp4"), "", "PUT").status, 405);
}

TEST_F(RecordingFiles, RefusesEverythingButFilesOfTheFolderUnderTheRunSecret) {
  const std::string folder = (root / "recordings").string();
  const std::string secret = base.substr(1, 32);
  const std::string other_secret = std::string(31, '0') + (secret.back() == '0' ? "1" : "0");
  for (const std::string& path : {
           "/" + other_secret + "/file" + folder + "/clip.mp4",  // a guessed secret
           "/file" + folder + "/clip.mp4",                       // none
           "/" + secret + folder + "/clip.mp4",                  // not the file route
           "/" + secret + "/files" + folder + "/clip.mp4",
           base + folder + "/../captures/c.png",
           base + folder + "/%2e%2e/captures/c.png",
           base + folder + "/%2E%2E%2Fcaptures%2Fc.png",
           base + folder + "/out.mp4",  // a link out of the folder
           base + folder + "/sub/deep.mp4",
           base + folder + "/sub",
           base + folder,
           base + folder + "/",
           base + folder + "/missing.mp4",
           base + folder + "/clip.mp4%00.png",
           base + (root / "captures" / "c.png").string(),
           base + "/etc/passwd",
           base + "clip.mp4",
           base,
       }) {
    HttpAnswer got = get(path);
    EXPECT_EQ(got.status, 404) << path;
    EXPECT_EQ(got.body, "") << path;
  }
  // A link that stays inside the folder serves the file it names.
  EXPECT_EQ(get(file("/in.mp4")).status, 200);
  // Encoded names decode: the page encodes every path segment.
  write(root / "recordings" / "a b#c.gif", "GIF");
  EXPECT_EQ(get(file("/a%20b%23c.gif")).body, "GIF");
}

TEST_F(RecordingFiles, DropsARequestHeadThatNeverEnds) {
  int fd = connect_loopback(server->port());
  ASSERT_GE(fd, 0);
  std::string request = "GET " + file("/clip.mp4") + " HTTP/1.1\r\nX: " + std::string(9000, 'x');
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[256];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
  }
  EXPECT_LE(n, 0);  // closed with no answer
  ::close(fd);
}

TEST(ByteServer, ServesNoFileWithoutARecordingsFolder) {
  auto server = ByteServer::start("brindlemoor://app", std::chrono::seconds(10));
  ASSERT_TRUE(server);
  EXPECT_EQ((*server)->file_base(), "");
  EXPECT_EQ(http((*server)->port(), "GET", "/x/file/tmp").status, 404);
}

// ---- Peers that would starve the server ----------------------------------------------------

using Clock = std::chrono::steady_clock;

// True once `fd` has one of `events`, false at the deadline.
bool wait_for_events(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, int(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A connection begun without waiting for the server to take it.
int connect_without_waiting(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One GET on a fresh connection, given until the deadline to be answered in
// full; status 0 when it was not.
HttpAnswer get_within(uint16_t port, const std::string& path, Clock::time_point deadline) {
  HttpAnswer answer;
  const int fd = connect_without_waiting(port);
  if (fd < 0) return answer;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: brindlemoor://app\r\n\r\n";
  size_t sent = 0;
  std::string raw;
  bool closed = false;
  while (!closed && wait_for_events(fd, sent < request.size() ? POLLOUT : POLLIN, deadline)) {
    if (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      continue;
    }
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) raw.append(buffer, size_t(n));
    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
  }
  ::close(fd);
  const size_t split = raw.find("\r\n\r\n");
  if (!closed || split == std::string::npos) return answer;
  answer.head = raw.substr(0, split);
  answer.body = raw.substr(split + 4);
  answer.status = std::stoi(answer.head.substr(9, 3));
  return answer;
}

// User and system time of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14; ++i) fields >> field;  // state to cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

// byte_server_host under `prlimit --nofile=1024`, a desktop's usual limit.
class LimitedHost {
 public:
  LimitedHost() {
    int to_host[2], from_host[2];
    if (::pipe2(to_host, O_CLOEXEC) != 0 || ::pipe2(from_host, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
    const char* argv[] = {"prlimit", "--nofile=1024", BM_BYTE_SERVER_HOST, nullptr};
    if (posix_spawnp(&pid_, "prlimit", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("prlimit could not be started");
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_host[0]);
    ::close(from_host[1]);
    commands_ = to_host[1];
    answers_ = ::fdopen(from_host[0], "r");
    std::istringstream first(line());
    first >> port_ >> answer_path_;
  }
  ~LimitedHost() {
    ::close(commands_);  // the host ends at the end of its input
    std::fclose(answers_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string ask(const std::string& command) {
    const std::string text = command + "\n";
    if (::write(commands_, text.data(), text.size()) != ssize_t(text.size())) return {};
    return line();
  }
  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  const std::string& answer_path() const { return answer_path_; }

 private:
  std::string line() {
    char buffer[512];
    if (!std::fgets(buffer, sizeof buffer, answers_)) return {};
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  pid_t pid_ = -1;
  int commands_ = -1;
  FILE* answers_ = nullptr;
  uint16_t port_ = 0;
  std::string answer_path_;
};

TEST(ByteServerPeers, ThousandsOfIdlePeersNeitherSpinNorStarveARequest) {
  constexpr size_t kPeers = 2000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < kPeers + 256)
    GTEST_SKIP() << "this test needs " << kPeers + 256 << " descriptors";
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, kPeers + 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  std::vector<uint8_t> expected(256 * 1024);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 13 + 1);

  struct Case {
    const char* name;
    // The rest of the process has taken every descriptor, so accepting fails.
    bool descriptors_taken;
  };
  for (const Case& c : {Case{"peers past the descriptor limit", false},
                        Case{"descriptors taken by the rest of the process", true}}) {
    SCOPED_TRACE(c.name);
    LimitedHost host;
    ASSERT_NE(host.port(), 0);
    if (c.descriptors_taken) {
      ASSERT_TRUE(host.ask("hold").starts_with("held "));
    }

    // A spinning loop takes a whole core; a waiting one next to nothing. The
    // window runs from the first peer to well after the last, and the bound
    // is a tenth of it, far above a server that waits, even on a loaded
    // machine.
    const long ticks_before = cpu_ticks(host.pid());
    const auto window_start = Clock::now();
    std::vector<int> peers;
    for (size_t i = 0; i < kPeers; ++i) {
      const int fd = connect_without_waiting(host.port());
      ASSERT_GE(fd, 0) << i;
      peers.push_back(fd);
    }
    // Every peer is connected: held by the server, or waiting in its queue.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (size_t i = 0; i < kPeers; ++i)
      ASSERT_TRUE(wait_for_events(peers[i], POLLOUT, deadline)) << "peer " << i << " unconnected";
    if (!c.descriptors_taken) {
      // The first peer lost its place to later ones.
      ASSERT_TRUE(wait_for_events(peers.front(), POLLIN, deadline));
      char byte;
      EXPECT_EQ(::recv(peers.front(), &byte, 1, MSG_DONTWAIT), 0) << "closed with no answer";
    }

    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long ticks = cpu_ticks(host.pid()) - ticks_before;
    const double seconds = std::chrono::duration<double>(Clock::now() - window_start).count();
    EXPECT_LE(double(ticks), 0.1 * seconds * double(::sysconf(_SC_CLK_TCK)))
        << ticks << " ticks in " << seconds << " s";

    if (c.descriptors_taken) {
      EXPECT_EQ(host.ask("free"), "freed");
    } else {
      EXPECT_EQ(host.ask("open"), "opened") << "the peers left the process no descriptor";
    }
    HttpAnswer got =
        get_within(host.port(), host.answer_path(), Clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body == std::string(expected.begin(), expected.end())) << got.body.size();
    for (int fd : peers) ::close(fd);
  }
}

TEST(ByteServerPeers, ANewcomerPastTheCapCostsTheOldestIdlePeerNotAnAnswerBeingSent) {
  auto started = ByteServer::start("brindlemoor://app", std::chrono::seconds(60));
  ASSERT_TRUE(started) << started.error();
  ByteServer& server = **started;
  // Far more than the socket buffers hold, so the server is still sending it.
  std::vector<uint8_t> big(32 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + 7);
  const std::string big_path = path_of(server.offer(big));
  const std::string small_path = path_of(server.offer({7, 8, 9}));

  const auto deadline = Clock::now() + std::chrono::seconds(60);
  const int downloader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small_buffer = 64 * 1024;
  ASSERT_EQ(::setsockopt(downloader, SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(downloader, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET " + big_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(downloader, request.data(), request.size(), 0), ssize_t(request.size()));
  std::string raw;
  char buffer[65536];
  while (raw.find("\r\n\r\n") == std::string::npos) {
    ASSERT_TRUE(wait_for_events(downloader, POLLIN, deadline));
    const ssize_t n = ::recv(downloader, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    raw.append(buffer, size_t(n));
  }

  // With the downloader, one more than the server holds.
  std::vector<int> idle;
  for (size_t i = 0; i < ByteServer::kMaxPeers; ++i) {
    const int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  ASSERT_TRUE(wait_for_events(idle.front(), POLLIN, deadline));
  EXPECT_EQ(::recv(idle.front(), buffer, 1, MSG_DONTWAIT), 0) << "the oldest idle peer goes";
  EXPECT_EQ(::recv(idle[1], buffer, 1, MSG_DONTWAIT), -1) << "only the oldest";
  EXPECT_EQ(errno, EAGAIN);

  // The newest peer still has its place and is answered.
  const std::string small = "GET " + small_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(idle.back(), small.data(), small.size(), 0), ssize_t(small.size()));
  std::string answer;
  for (ssize_t n; (n = ::recv(idle.back(), buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, n);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n\x07\x08\x09")) << answer.size();

  // And the answer being sent all the while arrives whole.
  for (ssize_t n; (n = ::recv(downloader, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, n);
  const std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
  EXPECT_EQ(body.size(), big.size());
  EXPECT_TRUE(body == std::string(big.begin(), big.end()));
  ::close(downloader);
  for (int fd : idle) ::close(fd);
}

// The connections the server in this process holds: sockets whose own port
// is the server's and that have a peer (the listener has none).
size_t connections_held_by(uint16_t port) {
  size_t held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in own{}, peer{};
    socklen_t own_size = sizeof own, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) == 0 &&
        own.sin_family == AF_INET && ntohs(own.sin_port) == port &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0)
      ++held;
  }
  return held;
}

// A peer holding every place with answers it reads only a trickle of, and
// taking each place the server frees again at once: an answer that moves next
// to nothing for some seconds gives its place to a newcomer, so the pages'
// fetches get through.
TEST_F(RecordingFiles, AnswersThatStallGiveTheirPlacesToNewcomers) {
  // Far more than the socket buffers of all the peers hold.
  std::string big(8 << 20, 'v');
  write(root / "recordings" / "big.mp4", big);
  const std::string request = "GET " + file("/big.mp4") +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: brindlemoor://app\r\n\r\n";
  auto slow_peer = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small_buffer = 4096;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
  };
  std::vector<int> slow;
  for (size_t i = 0; i < ByteServer::kMaxPeers; ++i) slow.push_back(slow_peer());
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // Each is being answered once its first bytes arrive.
  for (int fd : slow) ASSERT_TRUE(wait_for_events(fd, POLLIN, deadline));

  // A trickle read from each all the while; every place freed is taken again.
  std::atomic<bool> done{false};
  std::thread holder([&] {
    char buffer[64];
    auto last_read = Clock::now();
    while (!done) {
      // Refilled at each trickle read, not at once: a newcomer let in is idle until the
      // server has read its request, and a refill within that moment took its place.
      if (Clock::now() - last_read >= std::chrono::milliseconds(100)) {
        const size_t held = connections_held_by(server->port());
        for (size_t n = held; n < ByteServer::kMaxPeers; ++n) slow.push_back(slow_peer());
        for (int fd : slow) (void)::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        last_read = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // A page's fetch, tried once more as the bridge does when the server
  // closed it unanswered.
  HttpAnswer got =
      get_within(server->port(), file("/clip.mp4"), Clock::now() + std::chrono::seconds(5));
  if (got.status != 200) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    got = get_within(server->port(), file("/clip.mp4"), Clock::now() + std::chrono::seconds(5));
  }
  done = true;
  holder.join();
  EXPECT_EQ(got.status, 200) << "the fetch and its retry were both refused";
  EXPECT_TRUE(got.body == video) << got.body.size();
  for (int fd : slow) ::close(fd);
}

}  // namespace
}  // namespace bm::shell::gtk
