#pragma once
// Fresh folders for tests: `TempDir` is removed with its contents when the
// object goes; `TempHome` also points the per-user folders into one.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::testing {

class TempDir {
 public:
  // `name` becomes part of the folder's name, so a leftover says whose it is.
  explicit TempDir(std::string_view name = "test") {
    std::string pattern = (std::filesystem::temp_directory_path() / "bm-").string();
    pattern.append(name).append("-XXXXXX");
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

class TempHome {
 public:
  TempHome() {
    for (auto [name, sub] :
         {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"HOME", "home"}}) {
      const char* old = getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      setenv(name, (root() / sub).c_str(), 1);
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_{"home"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace bm::testing
