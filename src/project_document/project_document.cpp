/*
 * Checks a project document against the editor's rules and gathers the identifiers it refers to.
 * The rules are templates over two views, TreeValue and IndexedValue, so a parsed tree and an
 * indexed text get the same checks and the same messages. project_rules drives them in a fixed
 * order, version, source, annotations, crop, output size, and stops at the first failure. Each
 * image annotation adds its ID to one shared list, which is sorted and stripped of repeats at the
 * end. Text read through a view may live in the caller's scratch buffer, so it has to be used or
 * copied before that buffer is read into again.
 */
#include "project_document/project_document.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/ids.hpp"

namespace bm {
namespace {

// The editor's limits, as doubles because crop and output sizes may be
// fractions.
constexpr double kEditorMaxPixels = 64'000'000;
constexpr double kEditorMaxSide = 16'384;

// Matched exactly, including case. validate_annotation has extra rules for "text" and "image", so
// renaming either here means changing it there too.
constexpr std::array<std::string_view, 10> kTools = {
    "arrow", "rectangle", "ellipse", "pen", "text", "highlight", "blur", "redact", "step", "image"};

// Finite, |value| <= 1,000,000: every number a project holds.
bool within_bounds(double value) {
  return std::isfinite(value) && std::fabs(value) <= 1'000'000;
}

// The validator reads a document through one of two views with the same
// operations: a tree of values, or the index over a text being saved.
class TreeValue {
 public:
  // Keeps a pointer, not a copy: the tree must outlive the view and every view made from it.
  explicit TreeValue(const Json& value) : v_(&value) {}
  bool is_object() const { return v_->is_object(); }
  bool is_array() const { return v_->is_array(); }
  bool is_string() const { return v_->is_string(); }
  bool is_number() const { return v_->is_number(); }
  bool is_integer() const { return v_->is_number_integer(); }
  bool is_null() const { return v_->is_null(); }
  // Empty means the key is absent; a key holding null still gives a view, on which is_null() is
  // true.
  std::optional<TreeValue> member(std::string_view key) const {
    auto it = v_->find(key);
    if (it == v_->end()) return std::nullopt;
    return TreeValue(*it);
  }
  // The tree already holds decoded text, so the scratch buffer goes unused; the parameter only
  // keeps the signature the same as IndexedValue's. The rules ask is_string() before calling this.
  std::string_view string(std::string&) const { return v_->get_ref<const std::string&>(); }
  double number() const { return v_->get<double>(); }
  bool within_bounds() const { return bm::within_bounds(number()); }
  int64_t integer() const { return v_->get<int64_t>(); }
  size_t size() const { return v_->size(); }
  // Stops at the first item that f refuses and hands back its error, which is how the first
  // failing rule reaches the caller.
  template <class F>
  Status each(F f) const {
    for (const Json& item : *v_)
      if (auto ok = f(TreeValue(item)); !ok) return ok;
    return {};
  }

 private:
  const Json* v_;
};

// A position in the index's token list. A container's first child sits right after it, and a
// token's next leads past everything nested in it. In {"a":[1,2],"b":3} the object is token 0, "a"
// is 1, its array 2, the numbers 3 and 4, and "b" is 5, so the array's next is 5.
class IndexedValue {
 public:
  IndexedValue(const JsonIndex& index, uint32_t at) : ix_(&index), at_(at) {}
  bool is_object() const { return kind() == JsonToken::Kind::Object; }
  bool is_array() const { return kind() == JsonToken::Kind::Array; }
  bool is_string() const { return kind() == JsonToken::Kind::String; }
  bool is_number() const { return is_integer() || kind() == JsonToken::Kind::Float; }
  bool is_integer() const { return kind() == JsonToken::Kind::Integer; }
  bool is_null() const { return kind() == JsonToken::Kind::Null; }
  // Keys are unique in an indexed text, so the first match is the one.
  std::optional<IndexedValue> member(std::string_view key) const {
    if (!is_object()) return std::nullopt;
    std::string scratch;
    uint32_t k = at_ + 1;
    // Key and value are neighbours, so the value is at k + 1 and the following key is where that
    // value's next points. Stepping from the key's own next would not skip the value.
    for (uint32_t i = 0; i < (*ix_)[at_].count; ++i, k = (*ix_)[k + 1].next)
      if (ix_->string(k, scratch) == key) return IndexedValue(*ix_, k + 1);
    return std::nullopt;
  }
  // An escaped text is decoded into scratch and the view points there, so the next call with the
  // same scratch ends its use.
  std::string_view string(std::string& scratch) const { return ix_->string(at_, scratch); }
  double number() const { return ix_->number(at_); }
  // A plain number of at most six whole digits is within the bounds: its
  // text tells, as for most coordinates.
  bool within_bounds() const {
    const std::string_view bytes = ix_->bytes(at_);
    const size_t sign = bytes[0] == '-' ? 1 : 0;
    // For -123456.7 the point is at 7, less 1 for the sign, giving 6 whole digits, so the number
    // is accepted unread. 1000000 has 7 digits and takes the full comparison, which it passes
    // because the bound is inclusive. Without a point, the whole text length counts.
    const size_t whole = std::min(bytes.find('.'), bytes.size()) - sign;
    if (!(*ix_)[at_].slow && whole <= 6) return true;
    return bm::within_bounds(number());
  }
  // As the tree's get<int64_t>() within its range; the one rule asking only
  // tells 1 from every other integer.
  int64_t integer() const {
    const std::string_view bytes = ix_->bytes(at_);
    int64_t value = 0;
    // from_chars leaves value untouched when the number does not fit, so an oversized integer
    // comes back as 0 and cannot be mistaken for 1.
    std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    return value;
  }
  size_t size() const { return (*ix_)[at_].count; }
  template <class F>
  Status each(F f) const {
    uint32_t k = at_ + 1;
    for (uint32_t i = 0; i < (*ix_)[at_].count; ++i, k = (*ix_)[k].next)
      if (auto ok = f(IndexedValue(*ix_, k)); !ok) return ok;
    return {};
  }

 private:
  JsonToken::Kind kind() const { return (*ix_)[at_].kind; }
  const JsonIndex* ix_;
  uint32_t at_;
};

// Any code point U+0000..U+001F or U+007F..U+009F (C1 controls are two
// bytes in UTF-8: C2 80..C2 9F).
bool has_control(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // The second byte only counts after C2: C2 85 is a control, while C3 80 is a letter and C2 A0
    // a no-break space, and both must pass.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

template <class V>
Result<double> project_number(const V& value, std::string_view name) {
  // The kind is tested first because within_bounds reads the value as a number.
  if (value.is_number() && value.within_bounds()) return value.number();
  return fail("Invalid " + std::string(name));
}

// A coordinate's value is not needed, only that it is a project number.
template <class V>
Status point_field(const V& point, std::string_view key) {
  auto v = point.member(key);
  if (!v) return fail("Invalid annotation point");
  if (!v->is_number() || !v->within_bounds()) return fail("Invalid annotation coordinate");
  return {};
}

// Both coordinates are required; other keys in the point are ignored.
template <class V>
Status annotation_point(const V& value) {
  if (!value.is_object()) return fail("Invalid annotation point");
  if (auto ok = point_field(value, "x"); !ok) return ok;
  return point_field(value, "y");
}

// An absent key and a bad value get different messages: missing is used whole, while name is
// completed to "Invalid {name}" by project_number.
template <class V>
Result<double> required_number(const V& object, std::string_view key, std::string_view missing,
                               std::string_view name) {
  auto v = object.member(key);
  if (!v) return fail(std::string(missing));
  return project_number(*v, name);
}

// The order of the checks decides which message a document with several faults gets. An ID joins
// refs only after the whole annotation has passed.
template <class V>
Status validate_annotation(const V& a, std::vector<std::string>& refs) {
  if (!a.is_object()) return fail("Invalid annotation");
  std::string scratch;
  auto id = a.member("id");
  // The length is counted in bytes of the decoded text, 1 to 128.
  if (!id || !id->is_string() || id->string(scratch).empty() || id->string(scratch).size() > 128)
    return fail("Invalid annotation ID");
  auto tool_value = a.member("tool");
  if (!tool_value || !tool_value->is_string()) return fail("Invalid annotation tool");
  // Copied because the tool is needed again for the font size rule, after scratch has been reused
  // for the color.
  const std::string tool(tool_value->string(scratch));
  if (std::find(kTools.begin(), kTools.end(), tool) == kTools.end())
    return fail("Unsupported annotation tool");
  const bool image = tool == "image";
  // Both points are required for every tool, including those that also use the points list.
  for (auto [key, missing] : {std::pair{"start", "Missing annotation start"},
                              std::pair{"end", "Missing annotation end"}}) {
    auto p = a.member(key);
    if (!p) return fail(missing);
    if (auto ok = annotation_point(*p); !ok) return ok;
  }
  auto points = a.member("points");
  if (!points || !points->is_array()) return fail("Invalid annotation points");
  // Checked before the points are visited, so an overlong list is refused without walking it.
  if (points->size() > kMaxAnnotationPoints) return fail("Too many annotation points");
  if (auto ok = points->each([](const V& p) { return annotation_point(p); }); !ok) return ok;
  auto color = a.member("color");
  if (!color || !color->is_string()) return fail("Invalid annotation color");
  const std::string_view c = color->string(scratch);
  // Only image annotations may leave the color empty, but the key must be there for them too.
  if (c.size() > 64 || (c.empty() && !image) || has_control(c))
    return fail("Invalid annotation color");
  auto width = required_number(a, "width", "Missing annotation width", "annotation width");
  if (!width) return fail(width.error());
  auto font =
      required_number(a, "fontSize", "Missing annotation font size", "annotation font size");
  if (!font) return fail(font.error());
  auto opacity = required_number(a, "opacity", "Missing annotation opacity", "annotation opacity");
  if (!opacity) return fail(opacity.error());
  // A font size of 0 is accepted except for text, which needs at least 1.
  if (*width < 0 || *width > 10'000 || *font < 0 || *font > 1'000 ||
      (tool == "text" && *font < 1) || *opacity < 0 || *opacity > 1)
    return fail("Invalid annotation style");
  auto text = a.member("text");
  if (!text || !text->is_string()) return fail("Invalid annotation text");
  // Every tool must carry a text, which may be empty; the limit is in bytes.
  if (text->string(scratch).size() > 100'000) return fail("Annotation text is too long");
  if (image) {
    auto image_id = a.member("imageId");
    if (!image_id || !image_id->is_string()) return fail("Image annotation missing image ID");
    const std::string_view referenced = image_id->string(scratch);
    if (!is_canonical_id(referenced)) return fail("Invalid image ID");
    // Stored as a string of its own, since the view may point into scratch, which ends with this
    // call.
    refs.emplace_back(referenced);
  }
  return {};
}

// Reads the named keys of a rectangle-like object as project numbers.
template <size_t N, class V>
Result<std::array<double, N>> numbers(const V& value, const std::array<const char*, N>& keys,
                                      std::string_view message) {
  if (!value.is_object()) return fail(std::string(message));
  std::array<double, N> out{};
  for (size_t i = 0; i < N; ++i) {
    auto v = value.member(keys[i]);
    if (!v) return fail(std::string(message));
    // Dropping the first 8 characters turns "Invalid crop" into "crop", and project_number puts
    // the word back. A message passed here must therefore start with "Invalid ".
    auto n = project_number(*v, message.substr(8));  // "Invalid " + name
    if (!n) return fail(n.error());
    out[i] = *n;
  }
  return out;
}

// Null means no crop. x and y only have to be project numbers and may be negative; width and
// height may be fractions but must be above zero.
template <class V>
Status crop_rule(const V& value) {
  if (value.is_null()) return {};
  auto n = numbers<4>(value, {"x", "y", "width", "height"}, "Invalid crop");
  if (!n) return fail(n.error());
  const double w = (*n)[2], h = (*n)[3];
  // Both limits matter: 16,384 by 16,384 fits the side limit but is over 268 million pixels. At
  // full width the height can reach 3,906, as 16,384 * 3,906 is 63,995,904.
  if (!(w > 0 && w <= kEditorMaxSide && h > 0 && h <= kEditorMaxSide && w * h <= kEditorMaxPixels))
    return fail("Invalid crop dimensions");
  return {};
}

template <class V>
Status output_size_rule(const V& value) {
  if (value.is_null()) return {};
  auto n = numbers<2>(value, {"width", "height"}, "Invalid output size");
  if (!n) return fail(n.error());
  const double w = (*n)[0], h = (*n)[1];
  // Unlike a crop, an output side must be at least 1, so 0.5 is refused here.
  if (!(w >= 1 && w <= kEditorMaxSide && h >= 1 && h <= kEditorMaxSide &&
        w * h <= kEditorMaxPixels))
    return fail("Invalid output size dimensions");
  return {};
}

// A key that no rule names is passed over without an error. crop and outputSize may be absent;
// version, sourceId and annotations may not.
template <class V>
Result<std::vector<std::string>> project_rules(const V& document) {
  if (!document.is_object()) return fail("Invalid project");
  std::string scratch;
  auto version = document.member("version");
  // The kind is checked before integer() is called, so a version given as the string "1" is
  // unsupported.
  if (!version || !version->is_integer() || version->integer() != 1)
    return fail("Unsupported project version");
  auto source = document.member("sourceId");
  if (!source || !source->is_string()) return fail("Missing source ID");
  if (!is_canonical_id(source->string(scratch))) return fail("Invalid source ID");
  auto annotations = document.member("annotations");
  if (!annotations || !annotations->is_array()) return fail("Invalid annotations");
  if (annotations->size() > kMaxAnnotations) return fail("Too many annotations");
  // The source's ID goes in first, so a valid project returns at least one identifier.
  std::vector<std::string> refs{std::string(source->string(scratch))};
  if (auto ok = annotations->each([&](const V& a) { return validate_annotation(a, refs); }); !ok)
    return fail(ok.error());
  if (auto crop = document.member("crop"))
    if (auto ok = crop_rule(*crop); !ok) return fail(ok.error());
  if (auto size = document.member("outputSize"))
    if (auto ok = output_size_rule(*size); !ok) return fail(ok.error());
  // unique only removes equal neighbours, so the sort has to come first: b, a, b becomes a, b, b
  // and then a, b.
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

}  // namespace

Result<double> check_project_number(const Json& value, std::string_view name) {
  return project_number(TreeValue(value), name);
}

Status validate_annotation_point(const Json& value) {
  return annotation_point(TreeValue(value));
}

Status validate_crop(const Json& value) {
  return crop_rule(TreeValue(value));
}

Status validate_output_size(const Json& value) {
  return output_size_rule(TreeValue(value));
}

Result<std::vector<std::string>> validate_project(const Json& document) {
  return project_rules(TreeValue(document));
}

// Token 0 is the document's root value.
Result<std::vector<std::string>> validate_project(const JsonIndex& document) {
  return project_rules(IndexedValue(document, 0));
}

}  // namespace bm
