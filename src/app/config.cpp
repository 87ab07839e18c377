#include "app/config.hpp"

#include "app/paths.hpp"

#ifndef BM_UPDATE_HOST
#error "BM_UPDATE_HOST is set by the build"
#endif

namespace bm {

shell::WindowOptions main_window_options() {
  shell::WindowOptions o;
  o.label = "main";
  o.url = "index.html";
  o.title = kProductName;
  o.width = 1180;
  o.height = 800;
  o.min_width = 880;
  o.min_height = 620;
  o.center = true;
  o.visible = false;
  o.background = "#0c1915";
  return o;
}

UpdateSettings update_settings() {
  return {std::string("https://") + BM_UPDATE_HOST +
              "/api/v1/capture/updates/{{target}}/{{arch}}/{{current_version}}",
          "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTJDQjc5QUUyMjJGNDRCRgpSV1MvUkM4"
          "aXJubkxVdDlJWXNBUTlseUhCelp0M1U3RitDaTlPRnZxc2lETjNNc1QyUnExcjNJZgo=",
          "passive"};
}

std::string update_url(std::string_view target, std::string_view arch,
                       std::string_view current_version) {
  std::string url = update_settings().endpoint;
  auto fill = [&](std::string_view name, std::string_view value) {
    const std::string placeholder = "{{" + std::string(name) + "}}";
    if (auto at = url.find(placeholder); at != std::string::npos)
      url.replace(at, placeholder.size(), value);
  };
  fill("target", target);
  fill("arch", arch);
  fill("current_version", current_version);
  return url;
}

}  // namespace bm
