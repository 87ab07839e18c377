#pragma once
// The library's folders, all from the one location the App was given at
// start-up (Resources::library); its failure's text when it has none, or
// for the two folders when they could not be made (the root stays known).
#include <filesystem>

#include "app/app.hpp"
#include "core/result.hpp"

namespace bm {

Result<std::filesystem::path> library_root(const App& app);
Result<std::filesystem::path> captures_dir(const App& app);    // root / "captures"
Result<std::filesystem::path> recordings_dir(const App& app);  // root / "recordings"

}  // namespace bm
