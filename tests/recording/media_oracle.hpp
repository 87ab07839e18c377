#pragma once
// Independent readers of our media files for tests: ffprobe/ffmpeg for MP4
// and GIF, and a small walker of MP4 boxes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bm::testing {

inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// "key=value" lines of one ffprobe section kind, in order.
inline std::vector<std::map<std::string, std::string>> ffprobe_sections(
    const std::filesystem::path& file, const std::string& what, const std::string& extra = "") {
  const std::string out =
      run_command("ffprobe -v error " + extra + " -show_" + what + " '" + file.string() + "'");
  std::vector<std::map<std::string, std::string>> sections;
  std::string line;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    line = out.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("[/")) continue;
    if (line.starts_with("[")) {
      sections.emplace_back();
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos && !sections.empty())
      sections.back()[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return sections;
}

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Box {
  std::string type;
  uint64_t offset = 0;
  uint64_t size = 0;    // whole box
  uint64_t header = 8;  // 16 with a 64-bit size
};

inline uint64_t be(const std::vector<uint8_t>& d, uint64_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | d[at + i];
  return v;
}

// The boxes directly inside [begin, end).
inline std::vector<Box> boxes(const std::vector<uint8_t>& d, uint64_t begin, uint64_t end) {
  std::vector<Box> out;
  for (uint64_t at = begin; at + 8 <= end;) {
    Box b{std::string(d.begin() + long(at) + 4, d.begin() + long(at) + 8), at, be(d, at, 4), 8};
    if (b.size == 1) {
      b.size = be(d, at + 8, 8);
      b.header = 16;
    }
    if (b.size < 8) break;
    out.push_back(b);
    at += b.size;
  }
  return out;
}

// The first box of each `path` element, descending ("moov/trak/mdia").
inline std::optional<Box> find_box(const std::vector<uint8_t>& d,
                                   const std::vector<std::string>& path) {
  uint64_t begin = 0, end = d.size();
  std::optional<Box> found;
  // Boxes holding children after a fixed part of their own.
  const std::map<std::string, uint64_t> skip = {{"stsd", 8}, {"avc1", 78}, {"dref", 8}};
  for (const auto& type : path) {
    found.reset();
    for (const Box& b : boxes(d, begin, end)) {
      if (b.type == type) {
        found = b;
        break;
      }
    }
    if (!found) return std::nullopt;
    begin = found->offset + found->header;
    if (auto it = skip.find(type); it != skip.end()) begin += it->second;
    end = found->offset + found->size;
  }
  return found;
}

}  // namespace bm::testing
