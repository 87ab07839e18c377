/*
 * Checks a project's JSON tree against the editor's rules and collects the identifiers of the
 * images it refers to. validate_project walks the document from the top, hands each annotation and
 * the optional crop and output size to their own checks, and stops at the first failure with its
 * message. The identifiers gather in one list that the annotation check appends to. No file is
 * touched here: whether those images exist is for the caller to find out.
 */
#include "projects/project_document.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/ids.hpp"

namespace bm {
namespace {

// The editor's limits, as doubles because crop and output sizes may be
// fractions.
constexpr double kEditorMaxPixels = 64'000'000;
// Both limits are needed: two full sides would make 268,435,456 pixels, and beside one full side
// the other can be at most 3,906.25.
constexpr double kEditorMaxSide = 16'384;

constexpr std::array<std::string_view, 10> kTools = {
    "arrow", "rectangle", "ellipse", "pen", "text", "highlight", "blur", "redact", "step", "image"};

// A null pointer means the key is absent, which differs from a key that holds JSON null. The
// pointer leads into `object`, so it must not outlive it.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Any code point U+0000..U+001F or U+007F..U+009F (C1 controls are two
// bytes in UTF-8: C2 80..C2 9F).
bool has_control(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test, so
    // ordinary UTF-8 text would count as control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

Status point_field(const Json& point, std::string_view key) {
  const Json* v = member(point, key);
  if (!v) return fail("Invalid annotation point");
  if (auto n = check_project_number(*v, "annotation coordinate"); !n) return fail(n.error());
  return {};
}

// Absence and a bad value give different messages: without "width" the caller's `missing` text is
// returned, while a width of "5" as a string gives "Invalid annotation width".
Result<double> required_number(const Json& object, std::string_view key, std::string_view missing,
                               std::string_view name) {
  const Json* v = member(object, key);
  if (!v) return fail(std::string(missing));
  return check_project_number(*v, name);
}

// Appends to `refs` only as the last step, after every other check has passed. Keys not looked up
// here are ignored, and the length limits count bytes, not characters.
Status validate_annotation(const Json& a, std::vector<std::string>& refs) {
  if (!a.is_object()) return fail("Invalid annotation");
  const Json* id = member(a, "id");
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      id->get_ref<const std::string&>().size() > 128)
    return fail("Invalid annotation ID");
  const Json* tool_value = member(a, "tool");
  if (!tool_value || !tool_value->is_string()) return fail("Invalid annotation tool");
  const std::string& tool = tool_value->get_ref<const std::string&>();
  if (std::find(kTools.begin(), kTools.end(), tool) == kTools.end())
    return fail("Unsupported annotation tool");
  const bool image = tool == "image";
  // Both ends are required whatever the tool, even for one that draws from `points`; that array
  // must be present too but may be empty.
  for (auto [key, missing] : {std::pair{"start", "Missing annotation start"},
                              std::pair{"end", "Missing annotation end"}}) {
    const Json* p = member(a, key);
    if (!p) return fail(missing);
    if (auto ok = validate_annotation_point(*p); !ok) return ok;
  }
  const Json* points = member(a, "points");
  if (!points || !points->is_array()) return fail("Invalid annotation points");
  if (points->size() > kMaxAnnotationPoints) return fail("Too many annotation points");
  for (const Json& p : *points)
    if (auto ok = validate_annotation_point(p); !ok) return ok;
  const Json* color = member(a, "color");
  if (!color || !color->is_string()) return fail("Invalid annotation color");
  const std::string& c = color->get_ref<const std::string&>();
  // Only an image annotation may leave its color empty, but the key must still hold a string.
  if (c.size() > 64 || (c.empty() && !image) || has_control(c))
    return fail("Invalid annotation color");
  auto width = required_number(a, "width", "Missing annotation width", "annotation width");
  if (!width) return fail(width.error());
  auto font =
      required_number(a, "fontSize", "Missing annotation font size", "annotation font size");
  if (!font) return fail(font.error());
  auto opacity = required_number(a, "opacity", "Missing annotation opacity", "annotation opacity");
  if (!opacity) return fail(opacity.error());
  // The bounds are inclusive. A font size of 0.5 passes for an arrow but not for text, which needs
  // at least 1.
  if (*width < 0 || *width > 10'000 || *font < 0 || *font > 1'000 ||
      (tool == "text" && *font < 1) || *opacity < 0 || *opacity > 1)
    return fail("Invalid annotation style");
  const Json* text = member(a, "text");
  if (!text || !text->is_string()) return fail("Invalid annotation text");
  if (text->get_ref<const std::string&>().size() > 100'000)
    return fail("Annotation text is too long");
  // An imageId on another tool is neither checked nor collected.
  if (image) {
    const Json* image_id = member(a, "imageId");
    if (!image_id || !image_id->is_string()) return fail("Image annotation missing image ID");
    if (!is_canonical_id(image_id->get_ref<const std::string&>())) return fail("Invalid image ID");
    refs.push_back(image_id->get<std::string>());
  }
  return {};
}

// Reads the named keys of a rectangle-like object as project numbers.
template <size_t N>
Result<std::array<double, N>> numbers(const Json& value, const std::array<const char*, N>& keys,
                                      std::string_view message) {
  if (!value.is_object()) return fail(std::string(message));
  // Values keep the order of `keys`, and the callers pick them out by position.
  std::array<double, N> out{};
  for (size_t i = 0; i < N; ++i) {
    const Json* v = member(value, keys[i]);
    if (!v) return fail(std::string(message));
    // "Invalid crop" is cut to "crop" and check_project_number puts "Invalid " back, so a bad
    // number reads the same as a missing key. A message shorter than eight characters would make
    // substr throw.
    auto n = check_project_number(*v, message.substr(8));  // "Invalid " + name
    if (!n) return fail(n.error());
    out[i] = *n;
  }
  return out;
}

}  // namespace

Result<double> check_project_number(const Json& value, std::string_view name) {
  if (value.is_number()) {
    const double v = value.get<double>();
    // Exactly 1,000,000 passes with either sign; 1,000,000.5 does not.
    if (std::isfinite(v) && std::fabs(v) <= 1'000'000) return v;
  }
  return fail("Invalid " + std::string(name));
}

Status validate_annotation_point(const Json& value) {
  if (!value.is_object()) return fail("Invalid annotation point");
  if (auto ok = point_field(value, "x"); !ok) return ok;
  return point_field(value, "y");
}

Status validate_crop(const Json& value) {
  if (value.is_null()) return {};
  auto n = numbers<4>(value, {"x", "y", "width", "height"}, "Invalid crop");
  if (!n) return fail(n.error());
  const double w = (*n)[2], h = (*n)[3];
  // Position is held only to the general number range, so x and y may be negative. 8,000 x 8,000
  // is just accepted, while 16,384 x 4,000 has valid sides but 65,536,000 pixels and is refused.
  if (!(w > 0 && w <= kEditorMaxSide && h > 0 && h <= kEditorMaxSide && w * h <= kEditorMaxPixels))
    return fail("Invalid crop dimensions");
  return {};
}

Status validate_output_size(const Json& value) {
  if (value.is_null()) return {};
  auto n = numbers<2>(value, {"width", "height"}, "Invalid output size");
  if (!n) return fail(n.error());
  const double w = (*n)[0], h = (*n)[1];
  // Unlike a crop, which may be 0.5 wide, an output side must be at least 1.
  if (!(w >= 1 && w <= kEditorMaxSide && h >= 1 && h <= kEditorMaxSide &&
        w * h <= kEditorMaxPixels))
    return fail("Invalid output size dimensions");
  return {};
}

Result<std::vector<std::string>> validate_project(const Json& document) {
  if (!document.is_object()) return fail("Invalid project");
  const Json* version = member(document, "version");
  if (!version || !version->is_number_integer() || version->get<int64_t>() != 1)
    return fail("Unsupported project version");
  const Json* source = member(document, "sourceId");
  if (!source || !source->is_string()) return fail("Missing source ID");
  if (!is_canonical_id(source->get_ref<const std::string&>())) return fail("Invalid source ID");
  const Json* annotations = member(document, "annotations");
  if (!annotations || !annotations->is_array()) return fail("Invalid annotations");
  if (annotations->size() > kMaxAnnotations) return fail("Too many annotations");
  // Starting with the source means a valid project yields at least one identifier.
  std::vector<std::string> refs{source->get<std::string>()};
  for (const Json& a : *annotations)
    if (auto ok = validate_annotation(a, refs); !ok) return fail(ok.error());
  // An absent key and an explicit null both mean no crop; the same holds for the output size.
  if (const Json* crop = member(document, "crop"))
    if (auto ok = validate_crop(*crop); !ok) return fail(ok.error());
  if (const Json* size = member(document, "outputSize"))
    if (auto ok = validate_output_size(*size); !ok) return fail(ok.error());
  // unique drops only neighbouring duplicates, so the sort must come first: source b with images c
  // and b becomes b, b, c and then b, c.
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

}  // namespace bm
