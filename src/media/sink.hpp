#pragma once
// Where the container writers put their bytes: appended at the end, patched in
// place (box sizes), cut back (after a failed write), synced. Every call
// reports its failure; the recording file implements it over core's checked
// file, tests over memory with failures on cue.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/file.hpp"
#include "core/result.hpp"

namespace bm::media {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status write(std::span<const uint8_t> bytes) = 0;  // at the end
  virtual Status write_at(uint64_t offset, std::span<const uint8_t> bytes) = 0;
  virtual Status truncate(uint64_t size) = 0;  // the end becomes `size`
  virtual Status sync() = 0;
  virtual Status close() = 0;
  virtual uint64_t size() const = 0;  // where the next write lands
};

// A file on disk through core's checked file: every write, the fsync and the
// close give the system's text when they fail.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(File file) : file_(std::move(file)) {}
  // Created, or cut to nothing when it exists.
  static Result<std::unique_ptr<ByteSink>> create(const std::filesystem::path& path);

  Status write(std::span<const uint8_t> bytes) override { return write_at(size_, bytes); }
  Status write_at(uint64_t offset, std::span<const uint8_t> bytes) override;
  Status truncate(uint64_t size) override;
  Status sync() override { return file_.sync(); }
  Status close() override { return file_.close(); }
  uint64_t size() const override { return size_; }

 private:
  File file_;
  uint64_t size_ = 0;
};

// Bytes in memory, for benchmarks and tests.
class MemorySink : public ByteSink {
 public:
  Status write(std::span<const uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  Status write_at(uint64_t offset, std::span<const uint8_t> bytes) override {
    if (offset + bytes.size() > data.size()) data.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }
  Status truncate(uint64_t size) override {
    data.resize(size);
    return {};
  }
  Status sync() override { return {}; }
  Status close() override { return {}; }
  uint64_t size() const override { return data.size(); }

  std::vector<uint8_t> data;
};

}  // namespace bm::media
