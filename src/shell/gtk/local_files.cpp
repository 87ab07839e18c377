/*
 * Turns page-supplied URLs and paths into files that may be handed out, and works out which bytes
 * of them a request gets. A URL is stripped of its prefix, query and fragment, percent-decoded,
 * then resolved to a canonical path that must lie directly in the recordings folder before it is
 * opened. Dragged files take a similar route through regular_file_inside, which accepts any depth
 * below its folder, and file_uri encodes a path for handing over. Range headers are handled apart
 * from the files, from the header text and a size alone. The functions keep no state between
 * calls.
 */
#include "shell/gtk/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

namespace bm::shell::gtk {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two digits must follow the percent sign: "%41" decodes to "A", while "%4" at the end of
      // the text rejects the whole string.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so "%00" is refused as well as a raw NUL; either would cut the path
    // short where it is passed on as a C string.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// realpath(3): the canonical path of an existing file, symbolic links resolved.
std::optional<fs::path> canonical_existing(const fs::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return fs::path(buffer);
}

std::string media_type_of(const fs::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
      {".mp4", "video/mp4"},
      {".gif", "image/gif"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webm", "video/webm"},
      {".json", "application/json"},
  }};
  std::string ext = path.extension().string();
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which bytes above 127 can be as plain char.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

bool parse_u64(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be digits: trailing characters, a sign or a value beyond 64 bits all give
  // false.
  return ec == std::errc() && end == text.data() + text.size();
}

// Compares whole path components, so "/a/bc" is not inside "/a/b" as a text prefix test would
// claim. Both paths must be canonical, since ".." is not resolved here.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  // A path equal to the folder does not count as inside it.
  return p != path.end();
}

}  // namespace

std::optional<std::string> local_file_path(std::string_view url) {
  constexpr std::string_view kPrefix = "brindlemoor-file://localhost/";
  if (!url.starts_with(kPrefix)) return std::nullopt;
  return decode_url_path(url.substr(kPrefix.size() - 1));  // keeps the leading "/"
}

std::optional<std::string> decode_url_path(std::string_view path) {
  // The cut comes before decoding, so an encoded "%3F" stays part of the file name instead of
  // starting a query.
  return percent_decode(path.substr(0, path.find_first_of("?#")));
}

std::expected<ServedFile, Refusal> open_recording(std::string_view url,
                                                  const fs::path& recordings) {
  auto path = local_file_path(url);
  if (!path) return std::unexpected(Refusal::Forbidden);
  return open_recording_path(*path, recordings);
}

std::expected<ServedFile, Refusal> open_recording_path(std::string_view path,
                                                       const fs::path& recordings) {
  if (!path.starts_with('/')) return std::unexpected(Refusal::Forbidden);
  auto folder = canonical_existing(recordings);
  auto file = canonical_existing(fs::path(path));
  if (!folder || !file) return std::unexpected(Refusal::NotFound);
  // Only direct children pass; a file in a subfolder, or a link whose target lies elsewhere, is
  // refused.
  if (file->parent_path() != *folder) return std::unexpected(Refusal::Forbidden);
  // The canonical path has no link left in it; O_NOFOLLOW keeps it that way.
  auto fd = File::open(*file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return std::unexpected(Refusal::NotFound);
  auto st = fd->status();
  if (!st) return std::unexpected(Refusal::NotFound);
  // Type and size come from the open descriptor, so they describe the very file being served.
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, so that it can be
  // refused here.
  if (!S_ISREG(st->st_mode)) return std::unexpected(Refusal::Forbidden);
  return ServedFile{std::move(*fd), static_cast<uint64_t>(st->st_size), media_type_of(*file)};
}

// A missing, malformed or multi-part header yields the whole file; only a well-formed range that
// selects no byte is unsatisfiable. Both ends of a partial range are inclusive.
RangeRequest parse_range(std::optional<std::string_view> header, uint64_t size) {
  RangeRequest whole;
  if (!header) return whole;
  std::string_view h = *header;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  if (!h.starts_with("bytes=")) return whole;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return whole;
  size_t dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  uint64_t first = 0, last = 0;
  if (a.empty()) {  // suffix: the last b bytes
    if (!parse_u64(b, last)) return whole;
    if (last == 0 || size == 0) return {RangeRequest::Unsatisfiable};
    // With size 1000, "bytes=-200" gives 800 to 999; a suffix longer than the file is clamped to
    // start at 0.
    return {RangeRequest::Partial, size - std::min(last, size), size - 1};
  }
  if (!parse_u64(a, first)) return whole;
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else if (!parse_u64(b, last) || last < first) {
    return whole;
  }
  // This also catches every start in an empty file, so size - 1 below cannot wrap around.
  if (first >= size) return {RangeRequest::Unsatisfiable};
  return {RangeRequest::Partial, first, std::min(last, size - 1)};
}

RangeAnswer answer_range(std::optional<std::string_view> header, uint64_t size) {
  RangeRequest range = parse_range(header, size);
  switch (range.kind) {
    case RangeRequest::Unsatisfiable:
      return {416, 0, 0, fmt::format("bytes */{}", size)};
    case RangeRequest::Partial:
      // The last byte is inclusive, hence the + 1: "bytes=0-99" of 1000 bytes gives length 100 and
      // "bytes 0-99/1000".
      return {206, range.first, range.last - range.first + 1,
              fmt::format("bytes {}-{}/{}", range.first, range.last, size)};
    case RangeRequest::Whole:
      break;
  }
  return {200, 0, size, {}};
}

Result<fs::path> regular_file_inside(const fs::path& path, const fs::path& folder) {
  auto refused = [&] { return fail(fmt::format("Not a file of the library: {}", path.string())); };
  if (!path.is_absolute()) return refused();
  auto root = canonical_existing(folder);
  auto file = canonical_existing(path);
  if (!root || !file || !is_inside(*file, *root)) return refused();
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refused();
  // Callers get the resolved path that was checked, not the one they passed in, which may run
  // through links.
  return *file;
}

std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Iterating as unsigned char keeps c >> 4 within 0 to 15 for bytes above 127. A space becomes
  // "%20", and UTF-8 text is encoded byte by byte.
  for (unsigned char c : path.native()) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace bm::shell::gtk
