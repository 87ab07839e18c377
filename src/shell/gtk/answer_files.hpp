#pragma once
// Memory files that carry raw answers to the pages' web processes, one kept
// for the next large answer once the web process has read it. Fresh memory is
// expensive here (a frozen 4K screen in a new file costs up to 300 ms of page
// faults, under 10 ms in one whose pages are in place), and a region capture
// sends such a screen on every press.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/file.hpp"

namespace bm::shell::gtk {

class AnswerFiles {
 public:
  // A file to pass on: `fd` is the caller's to give away; the first `size`
  // bytes are the answer.
  struct Lent {
    File fd;
    uint64_t size = 0;
    std::string token;
  };

  // The bytes in a memory file: the kept one when it is free and of about
  // this size, else a new one. Absent when no file could be made or written.
  std::optional<Lent> write(std::span<const uint8_t> bytes);
  // The web process has read the file named `token`: it may be written again.
  void read(std::string_view token);
  // Readies a kept file of at least `size` bytes, so that the first answer of
  // that size costs no more than the later ones.
  void prepare(uint64_t size);

  // Files from this size on are worth keeping; up to the limit, so one odd
  // answer cannot hold much memory.
  static constexpr uint64_t kKeptFrom = uint64_t{1} << 20;
  static constexpr uint64_t kKeptUpTo = uint64_t{64} << 20;

 private:
  std::optional<Lent> lend(File file, uint64_t size);

  std::mutex mutex_;
  File spare_;
  uint64_t spare_size_ = 0;
  // Handed out and not read yet, oldest first; a web process that never says
  // so cannot pile them up.
  struct Out {
    std::string token;
    File file;
    uint64_t size;
  };
  std::deque<Out> lent_;
};

}  // namespace bm::shell::gtk
