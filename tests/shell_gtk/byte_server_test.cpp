#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "shell/gtk/byte_server.hpp"

namespace bm::shell::gtk {
namespace {

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// One request on a fresh connection, read until the server closes it.
HttpAnswer http(uint16_t port, const std::string& method, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: brindlemoor://app\r\n\r\n";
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

}  // namespace
}  // namespace bm::shell::gtk
