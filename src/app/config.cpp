/*
 * Supplies the main window's options and the update settings, the latter from macros without which
 * the build stops.
 */
#include "app/config.hpp"

#include "app/paths.hpp"

#if !defined(BM_UPDATES) || !defined(BM_UPDATE_HOST) || !defined(BM_UPDATE_PUBKEY) || \
    !defined(BM_PACKAGE_KIND)
#error "the update settings are set by the build"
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
  // Made hidden; show_main_window makes it visible.
  o.visible = false;
  o.background = "#0c1915";
  return o;
}

UpdateSettings update_settings() {
  UpdateSettings settings;
  // With updates off the endpoint stays empty, though the key, mode and package kind are still
  // filled in.
  if (BM_UPDATES)
    settings.endpoint = std::string("https://") + BM_UPDATE_HOST +
                        "/api/v1/capture/updates/{{target}}/{{arch}}/{{current_version}}";
  settings.public_key = BM_UPDATE_PUBKEY;
  settings.install_mode = "passive";
  settings.package_kind = BM_PACKAGE_KIND;
  return settings;
}

}  // namespace bm
