#pragma once
// The library's folders opened for deleting in them: a plain folder directly
// inside the real library root, opened without following a link, so a folder
// swapped for a link after the check cannot redirect what is deleted. Clear-all,
// the start-up removal of leftovers and the clean-up of the recordings folder
// all work through it.
#include <sys/stat.h>

#include <functional>
#include <string_view>

#include "app/app.hpp"
#include "core/file.hpp"
#include "core/result.hpp"

namespace bm {

// The library folder `name` ("captures", "recordings", ...): an empty File
// when it (or the library root) does not exist; "Refusing to clear redirected
// {name} directory" when it is a link or lies anywhere but directly in the root.
Result<File> open_checked_library_folder(const App& app, std::string_view name);

// Every entry of the open folder that is neither a folder nor a link (names
// never followed), in the order the system lists them, from the folder's start
// each time; a failing visit ends the walk with its failure. With kVisit the
// links come too (`st` then is the link's own).
enum class Links { kSkip, kVisit };
Status for_each_file_in(
    const File& folder,
    const std::function<Status(std::string_view name, const struct stat& st)>& visit,
    Links links = Links::kSkip);

}  // namespace bm
