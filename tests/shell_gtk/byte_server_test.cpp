#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace bm::shell::gtk
