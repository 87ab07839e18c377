#pragma once
// Small POSIX file helpers of the library; failures are os_error_text.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace bm::storage_fs {

Status make_dirs(const std::filesystem::path& dir);
// stat (links followed) / lstat; absent when the entry cannot be examined.
std::optional<struct stat> stat_path(const std::filesystem::path& path);
std::optional<struct stat> lstat_path(const std::filesystem::path& path);
// Any kind of entry whose metadata can be read.
bool entry_exists(const std::filesystem::path& path);
Status remove_file(const std::filesystem::path& path);
// The final path with every link followed (realpath).
Result<std::filesystem::path> real_path(const std::filesystem::path& path);
void remove_quietly(std::initializer_list<std::filesystem::path> paths);
// Created or truncated, then written in full (no flush).
Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);
// Creates or truncates the file and lets `produce` write it piece by piece;
// with kToDisk the bytes are flushed to disk before the file is closed, their
// writeback started every 256 KiB as they come.
using Writer = std::function<Status(std::span<const uint8_t>)>;
enum class Flush : bool { kNo, kToDisk };
Status write_file_with(const std::filesystem::path& path,
                       const std::function<Status(const Writer&)>& produce,
                       Flush flush = Flush::kNo);

struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  uint64_t size = 0;  // as the entry itself reports it (links not followed)
};
// One level, in the order the system lists it. Entries that vanish or cannot
// be examined while listing are skipped.
Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir);

// Extension after the last dot, stem before it; a name whose only dot is its
// first character has no extension.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};
NameParts split_name(std::string_view name);

uint64_t saturating_add(uint64_t a, uint64_t b);

}  // namespace bm::storage_fs
