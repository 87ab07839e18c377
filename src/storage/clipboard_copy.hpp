#pragma once
// Copying a stored capture to the clipboard: as an image, as a file, or its
// path as text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "shell/runtime.hpp"

namespace bm {

Status copy_capture_image(const App& app, std::string_view id);
// The desktop's file list (text/uri-list here); "Capture file is missing"
// unless {id}.png is an existing regular file.
Status copy_capture_file_drop(const App& app, std::string_view id);
Status copy_capture_path_text(const App& app, std::string_view id);

shell::Task<Status> copy_capture(App app, std::string id);
shell::Task<Status> copy_capture_file(App app, std::string id);
shell::Task<Status> copy_capture_path(App app, std::string id);

// The Windows clipboard's file-list block (CF_HDROP, DROPFILES) for one file:
// a 20-byte header (pFiles 20, pt 0, 0, fNC 0, fWide 1, little-endian), the
// path as UTF-16 code units, a zero unit ending the name and one ending the
// list. For the Windows shell layer; the X11 clipboard takes a URI list.
std::vector<uint8_t> drop_files_block(std::string_view utf8_path);

}  // namespace bm
