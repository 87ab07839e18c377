/*
 * Stores a media stream in a file at offsets the caller gives, changing the tracked size only
 * after the file operation succeeded.
 */
#include "media/sink.hpp"

#include <fcntl.h>

namespace bm::media {

Result<std::unique_ptr<ByteSink>> FileSink::create(const std::filesystem::path& path) {
  auto file = File::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!file) return fail(file.error());
  return std::make_unique<FileSink>(std::move(*file));
}

Status FileSink::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  if (auto ok = file_.write_all_at(offset, bytes); !ok) return ok;
  // Rewriting earlier bytes never shrinks the size: 4 bytes at offset 10 leave 100 as 100.
  size_ = std::max<uint64_t>(size_, offset + bytes.size());
  return {};
}

Status FileSink::truncate(uint64_t size) {
  if (auto ok = file_.truncate(size); !ok) return ok;
  size_ = size;
  return {};
}

}  // namespace bm::media
