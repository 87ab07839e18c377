// A byte server in a process of its own, for tests that start it under a
// descriptor limit and load it with peers. It prints its port and the path of
// one parked answer, then takes commands from standard input, one a line:
//   open  tries to open one more file; answers "opened" or the error
//   hold  opens files until none more can be, as a busy program would;
//         answers "held N"
//   free  closes the held files; answers "freed"
// It ends at the end of its input.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "shell/gtk/byte_server.hpp"

int main() {
  auto server = bm::shell::gtk::ByteServer::start("brindlemoor://app", std::chrono::minutes(10));
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  std::vector<uint8_t> answer(256 * 1024);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::string url = (*server)->offer(std::move(answer));
  std::cout << (*server)->port() << " " << url.substr(url.find('/', 7)) << std::endl;

  std::vector<int> held;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "open") {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      std::cout << (fd >= 0 ? "opened" : std::strerror(errno)) << std::endl;
      if (fd >= 0) ::close(fd);
    } else if (line == "hold") {
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
      std::cout << "held " << held.size() << std::endl;
    } else if (line == "free") {
      for (int fd : held) ::close(fd);
      held.clear();
      std::cout << "freed" << std::endl;
    }
  }
  return 0;
}
