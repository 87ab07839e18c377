#include "shell/gtk/answer_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>

#include "shell/gtk/byte_server.hpp"

namespace bm::shell::gtk {

namespace {

File new_memory_file() {
  return File(::memfd_create("bm-answer", MFD_CLOEXEC));
}

bool worth_keeping(uint64_t size) {
  return size >= AnswerFiles::kKeptFrom && size <= AnswerFiles::kKeptUpTo;
}

}  // namespace

std::optional<AnswerFiles::Lent> AnswerFiles::write(std::span<const uint8_t> bytes) {
  const uint64_t size = bytes.size();
  File file;
  {
    std::lock_guard hold(mutex_);
    // Only for an answer of about its size: a much smaller one would give
    // most of its pages up.
    if (spare_ && worth_keeping(size) && size <= spare_size_ && size * 2 >= spare_size_) {
      file = std::move(spare_);
      spare_size_ = 0;
    }
  }
  if (!file) file = new_memory_file();
  if (!file || !file.write_all_at(0, bytes) || !file.truncate(size)) return std::nullopt;
  return lend(std::move(file), size);
}

std::optional<AnswerFiles::Lent> AnswerFiles::lend(File file, uint64_t size) {
  std::string token = random_token();
  if (!worth_keeping(size)) return Lent{std::move(file), size, std::move(token)};
  File given(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (!given) return Lent{std::move(file), size, std::move(token)};  // passed on, not kept
  constexpr size_t kMostLent = 4;
  std::lock_guard hold(mutex_);
  if (lent_.size() == kMostLent) lent_.pop_front();
  lent_.push_back({token, std::move(file), size});
  return Lent{std::move(given), size, std::move(token)};
}

void AnswerFiles::read(std::string_view token) {
  std::lock_guard hold(mutex_);
  auto it = std::ranges::find(lent_, token, &Out::token);
  if (it == lent_.end()) return;
  // The larger file stays: it is the one a fresh answer would pay most for.
  if (!spare_ || it->size >= spare_size_) {
    spare_ = std::move(it->file);
    spare_size_ = it->size;
  }
  lent_.erase(it);
}

void AnswerFiles::prepare(uint64_t size) {
  if (!worth_keeping(size)) return;
  {
    std::lock_guard hold(mutex_);
    if (spare_ && spare_size_ >= size) return;
  }
  // Allocating every page now is what makes the first answer cheap.
  File file = new_memory_file();
  if (!file || ::fallocate(file.get(), 0, 0, static_cast<off_t>(size)) != 0) return;
  std::lock_guard hold(mutex_);
  if (!spare_ || spare_size_ < size) {
    spare_ = std::move(file);
    spare_size_ = size;
  }
}

}  // namespace bm::shell::gtk
