#include "app/config.hpp"

#include "app/paths.hpp"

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

}  // namespace bm
