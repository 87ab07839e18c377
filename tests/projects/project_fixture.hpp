#pragma once
// A library in a temporary XDG_DATA_HOME with real captures, PNG data URLs
// and project documents for the project tests.
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/bitmap.hpp"
#include "core/json.hpp"
#include "media/png.hpp"
#include "storage/library_fixture.hpp"
#include "storage/records.hpp"

namespace bm::testing {

class ProjectTest : public LibraryTest {
 protected:
  fs::path assets() const { return library() / "assets"; }

  static RgbaBitmap image(uint32_t width, uint32_t height) {
    RgbaBitmap out{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 0)};
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
      out.pixels[i] = uint8_t(i / 4);
      out.pixels[i + 3] = 255;
    }
    return out;
  }
  static std::vector<uint8_t> png(uint32_t width = 3, uint32_t height = 2) {
    return *media::encode_png(image(width, height));
  }
  static std::string data_url(const std::vector<uint8_t>& bytes) {
    return "data:image/png;base64," + base64_encode(bytes);
  }

  // A capture stored the way the program stores one.
  CaptureRecord capture(uint32_t width = 3, uint32_t height = 2) {
    return *write_new_capture(app, image(width, height));
  }

  // A valid document drawn on `source` showing `images`.
  static Json document(const std::string& source, const std::vector<std::string>& images = {}) {
    Json annotations = Json::array();
    for (const auto& id : images)
      annotations.push_back({{"id", "img"},
                             {"tool", "image"},
                             {"start", {{"x", 0}, {"y", 0}}},
                             {"end", {{"x", 4}, {"y", 4}}},
                             {"points", Json::array()},
                             {"color", ""},
                             {"width", 0},
                             {"fontSize", 0},
                             {"opacity", 1},
                             {"text", ""},
                             {"imageId", id}});
    return Json{{"version", 1}, {"sourceId", source}, {"annotations", annotations}};
  }

  // `document` padded with an extra key to exactly `bytes` of compact JSON.
  static Json padded(Json document, size_t bytes) {
    document["pad"] = "";
    const size_t base = write_json(document).size();
    document["pad"] = std::string(bytes - base, 'x');
    return document;
  }
};

}  // namespace bm::testing
