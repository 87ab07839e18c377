#include "storage/clipboard_copy.hpp"

#include <sys/stat.h>

#include "core/files.hpp"
#include "core/utf8.hpp"
#include "media/png.hpp"
#include "storage/fs_util.hpp"
#include "storage/records.hpp"

namespace bm {

namespace fs = std::filesystem;

namespace {

// UTF-8 to UTF-16 code units; a byte that starts no valid character becomes U+FFFD.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::vector<uint8_t> drop_files_block(std::string_view utf8_path) {
  std::u16string units = utf16(utf8_path);
  units.push_back(0);  // end of the name
  units.push_back(0);  // end of the list
  std::vector<uint8_t> block(20 + 2 * units.size(), 0);
  block[0] = 20;  // pFiles
  block[16] = 1;  // fWide
  for (size_t i = 0; i < units.size(); ++i) {
    block[20 + 2 * i] = static_cast<uint8_t>(units[i] & 0xff);
    block[21 + 2 * i] = static_cast<uint8_t>(units[i] >> 8);
  }
  return block;
}

Status copy_capture_image(const App& app, std::string_view id) {
  auto record = read_capture_record(app, id);
  if (!record) return fail(record.error());
  auto bytes = read_capture_image(record->path);
  if (!bytes) return fail(bytes.error());
  // The stored file is the PNG the clipboard offers, as it is, once the whole
  // of it decodes (every chunk's CRC, the inflate, each row's filter): a
  // damaged file fails with the decoder's text, as its export does. The
  // decode goes into a kept buffer, whose pages are already in place.
  auto size = media::read_png_size(*bytes, kCaptureDecodeLimits);
  if (!size) return fail(size.error());
  std::vector<uint8_t> pixels = app.state.capture.frames.take_bytes(media::png_decode_bytes(*size));
  Status decoded = media::decode_png_into(*bytes, kCaptureDecodeLimits, pixels);
  app.state.capture.frames.give_back_bytes(std::move(pixels));
  if (!decoded) return decoded;
  return app.shell.clipboard().set_png(std::move(*bytes));
}

Status copy_capture_file_drop(const App& app, std::string_view id) {
  auto record = read_capture_record(app, id);
  if (!record) return fail(record.error());
  const fs::path file = record->path;
  const auto st = storage_fs::stat_path(file);
  if (!st || !S_ISREG(st->st_mode)) return fail("Capture file is missing");
  return app.shell.clipboard().set_files({file});
}

Status copy_capture_path_text(const App& app, std::string_view id) {
  auto record = read_capture_record(app, id);
  if (!record) return fail(record.error());
  return app.shell.clipboard().set_text(record->path);
}

shell::Task<Status> copy_capture(App app, std::string id) {
  auto job = [app, id] { return copy_capture_image(app, id); };
  auto result = co_await app.runtime.run_blocking(std::move(job));
  co_return result;
}

shell::Task<Status> copy_capture_file(App app, std::string id) {
  auto job = [app, id] { return copy_capture_file_drop(app, id); };
  auto result = co_await app.runtime.run_blocking(std::move(job));
  co_return result;
}

shell::Task<Status> copy_capture_path(App app, std::string id) {
  auto job = [app, id] { return copy_capture_path_text(app, id); };
  auto result = co_await app.runtime.run_blocking(std::move(job));
  co_return result;
}

}  // namespace bm
