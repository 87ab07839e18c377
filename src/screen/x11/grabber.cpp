#include "screen/x11/grabber.hpp"

#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "screen/convert.hpp"

namespace bm::screen::x11 {

namespace {

// Depth 24 in 32-bit little-endian words: bytes B, G, R, padding.
Status check_bgrx(const XImage& image) {
  if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
      image.green_mask == 0xFF00 && image.blue_mask == 0xFF) {
    return {};
  }
  return fail(fmt::format("Unsupported X pixel format (depth {}, {} bits per pixel)", image.depth,
                          image.bits_per_pixel));
}

// The image's pixels into `out` at (dx, dy), in `out`'s order.
Status copy_pixels(const XImage& image, const MutablePixelView& out, uint32_t dx, uint32_t dy) {
  if (auto ok = check_bgrx(image); !ok) return ok;
  const auto* src = reinterpret_cast<const uint8_t*>(image.data);
  const auto src_stride = static_cast<size_t>(image.bytes_per_line);
  const auto width = static_cast<uint32_t>(image.width);
  const auto height = static_cast<uint32_t>(image.height);
  uint8_t* dst = out.row(dy) + size_t{dx} * 4;
  if (out.order == PixelOrder::Rgba) {
    bgrx_to_rgba_screen({src, src_stride, dst, out.stride, width, height});
  } else {
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(dst + y * out.stride, src + y * src_stride, size_t{width} * 4);
  }
  return {};
}

void fill_black(const MutablePixelView& out) {
  // Opaque black in RGBA; in BGRX the fourth byte is unused.
  const uint8_t black[4] = {0, 0, 0, 255};
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x) std::memcpy(out.row(y) + size_t{x} * 4, black, 4);
}

bool inside(const Rect& area, const Rect& root) {
  return intersect(area, root) == area;
}

// Rows [top, bottom) of a frame that must be read again.
struct RowSpan {
  uint32_t top = 0;
  uint32_t bottom = 0;
};

// Sorted and merged, nearby spans joined: a round trip costs more than
// copying a few dozen extra rows.
std::vector<RowSpan> merge_spans(std::vector<RowSpan> spans) {
  constexpr uint32_t kJoinGap = 32;
  constexpr size_t kMaxSpans = 8;
  std::sort(spans.begin(), spans.end(),
            [](const RowSpan& a, const RowSpan& b) { return a.top < b.top; });
  std::vector<RowSpan> merged;
  for (const RowSpan& s : spans) {
    if (s.top >= s.bottom) continue;
    if (!merged.empty() && s.top <= merged.back().bottom + kJoinGap) {
      merged.back().bottom = std::max(merged.back().bottom, s.bottom);
    } else {
      merged.push_back(s);
    }
  }
  if (merged.size() > kMaxSpans) merged = {{merged.front().top, merged.back().bottom}};
  return merged;
}

}  // namespace

Grabber::Grabber(Connection& c, bool use_shm)
    : c_(c), use_shm_(use_shm && XShmQueryExtension(c.get())) {}

// Made on the first grab that can use it: the server tracks damage for as
// long as it exists.
void Grabber::watch_damage() {
  damage_watched_ = true;
  int error_base = 0;
  if (!XDamageQueryExtension(c_.get(), &damage_event_base_, &error_base)) return;
  c_.trap();
  damage_ = XDamageCreate(c_.get(), c_.root(), XDamageReportNonEmpty);
  damaged_ = XFixesCreateRegion(c_.get(), nullptr, 0);
  c_.sync();
  if (c_.untrap()) {
    if (damage_) XDamageDestroy(c_.get(), damage_);
    if (damaged_) XFixesDestroyRegion(c_.get(), damaged_);
    damage_ = damaged_ = 0;
  }
}

Grabber::~Grabber() {
  if (damage_) XDamageDestroy(c_.get(), damage_);
  if (damaged_) XFixesDestroyRegion(c_.get(), damaged_);
  release_image();
  release_segment(retired_);
  release_segment(segment_);
}

Status Grabber::read_root() {
  ::Window root = 0;
  int rx = 0, ry = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  c_.trap();
  bool ok = XGetGeometry(c_.get(), c_.root(), &root, &rx, &ry, &width, &height, &border, &depth);
  if (auto error = c_.untrap()) return fail(*error);
  if (!ok) return fail("The size of the X screen could not be read");
  root_ = Rect{0, 0, width, height};
  return {};
}

// Runs grab(root) with the root's size as known, reading it first when the
// area reaches past it, and once more (then grabbing again) when the grab
// fails: a screen that shrank makes the server refuse the old area.
template <class Grab>
Status Grabber::with_root(const Rect& area, Grab grab) {
  const bool fresh = !root_ || !inside(area, *root_);
  if (fresh) {
    if (auto ok = read_root(); !ok) return ok;
  }
  Status grabbed = grab(*root_);
  if (grabbed || fresh) return grabbed;
  const Rect known = *root_;
  if (auto ok = read_root(); !ok) return ok;
  if (*root_ == known) return grabbed;
  return grab(*root_);
}

Status Grabber::grab(const Rect& area, RgbaBitmap& out) {
  kept_area_.reset();  // the segment is about to hold another picture
  out.width = area.width;
  out.height = area.height;
  out.pixels.resize(size_t{area.width} * area.height * 4);
  return with_root(area,
                   [&](const Rect& root) { return grab_into_view(area, root, view_of(out)); });
}

Status Grabber::grab_bgrx(const Rect& area, BgrxFrame& out) {
  const uint32_t drawn_top = out.drawn_top, drawn_bottom = out.drawn_bottom;
  out.drawn_top = out.drawn_bottom = 0;
  return with_root(area, [&](const Rect& root) -> Status {
    if (use_shm_ && inside(area, root)) {
      auto image = shm_grab_changes(area, drawn_top, drawn_bottom);
      if (!image) return fail(std::move(image.error()));
      if (*image) {
        if (auto ok = check_bgrx(**image); !ok) return ok;
        out.view = {reinterpret_cast<uint8_t*>((*image)->data),
                    static_cast<size_t>((*image)->bytes_per_line), area.width, area.height,
                    PixelOrder::Bgrx};
        return {};
      }
    }
    // Partly off the screen, or no shared memory: a copy of our own, made
    // aside so that a failure leaves the previous frame as it was.
    kept_area_.reset();
    std::vector<uint8_t> pixels(size_t{area.width} * area.height * 4);
    const MutablePixelView view{pixels.data(), size_t{area.width} * 4, area.width, area.height,
                                PixelOrder::Bgrx};
    if (auto ok = grab_into_view(area, root, view); !ok) return ok;
    out.owned = std::move(pixels);
    out.view = {out.owned.data(), view.stride, view.width, view.height, PixelOrder::Bgrx};
    return {};
  });
}

Status Grabber::grab_into_view(const Rect& area, const Rect& root, const MutablePixelView& out) {
  const Rect part = intersect(area, root);
  if (part != area) fill_black(out);
  if (part.empty()) return {};
  const auto dx = static_cast<uint32_t>(int64_t{part.x} - area.x);
  const auto dy = static_cast<uint32_t>(int64_t{part.y} - area.y);
  if (use_shm_) {
    auto image = shm_grab(part);
    if (!image) return fail(std::move(image.error()));
    if (*image) return copy_pixels(**image, out, dx, dy);
    // Shared memory did not work out: XGetImage from now on.
  }
  c_.trap();
  XImage* image =
      XGetImage(c_.get(), c_.root(), part.x, part.y, part.width, part.height, AllPlanes, ZPixmap);
  auto error = c_.untrap();
  auto destroy = [](XImage* i) { XDestroyImage(i); };  // a macro, not a function
  std::unique_ptr<XImage, decltype(destroy)> owned(image, destroy);
  if (error) return fail(*error);
  if (!image) return fail("XGetImage failed");
  return copy_pixels(*image, out, dx, dy);
}

Result<XImage*> Grabber::shm_grab_changes(const Rect& area, uint32_t drawn_top,
                                          uint32_t drawn_bottom) {
  if (!damage_watched_) watch_damage();
  const bool update =
      damage_ && kept_area_ == area && image_ && grabs_since_whole_ < kWholeGrabEvery;
  kept_area_.reset();
  // Only the damage itself is read; its notices would pile up unread.
  XEvent event;
  while (damage_ && XCheckTypedEvent(c_.get(), damage_event_base_ + XDamageNotify, &event)) {
  }
  // Damage is taken before the server copies: a change after that shows in
  // the next grab's damage, and a change in between in both.
  if (!update) {
    if (damage_) XDamageSubtract(c_.get(), damage_, None, None);
    auto image = shm_grab(area);
    if (image && *image && damage_) {
      kept_area_ = area;
      grabs_since_whole_ = 0;
    }
    return image;
  }
  c_.trap();
  XDamageSubtract(c_.get(), damage_, None, damaged_);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(c_.get(), damaged_, &count);
  if (auto error = c_.untrap()) {
    if (rects) XFree(rects);
    return fail(*error);
  }
  std::vector<RowSpan> spans{{drawn_top, std::min(drawn_bottom, area.height)}};
  for (int i = 0; i < count; ++i) {
    const Rect r{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
    const Rect part = intersect(r, area);
    if (part.empty()) continue;
    const auto top = static_cast<uint32_t>(int64_t{part.y} - area.y);
    spans.push_back({top, top + part.height});
  }
  if (rects) XFree(rects);
  for (const RowSpan& s : merge_spans(std::move(spans))) {
    if (auto ok = grab_rows(area, s.top, s.bottom); !ok) return fail(std::move(ok.error()));
  }
  kept_area_ = area;
  ++grabs_since_whole_;
  return image_;
}

// Rows [top, bottom) of `area` into their place in the segment: the image is
// narrowed to those rows for the request (the server writes whole rows of
// the image's width, so the segment's row stride holds).
Status Grabber::grab_rows(const Rect& area, uint32_t top, uint32_t bottom) {
  char* const data = image_->data;
  const int height = image_->height;
  image_->data = data + static_cast<size_t>(image_->bytes_per_line) * top;
  image_->height = static_cast<int>(bottom - top);
  c_.trap();
  bool ok = XShmGetImage(c_.get(), c_.root(), image_, area.x,
                         static_cast<int>(int64_t{area.y} + top), AllPlanes);
  auto error = c_.untrap();
  image_->data = data;
  image_->height = height;
  if (error) return fail(*error);
  if (!ok) return fail("XShmGetImage failed");
  return {};
}

Result<XImage*> Grabber::shm_grab(const Rect& part) {
  auto image = shm_image(part.width, part.height);
  if (!image || !*image) return image;
  c_.trap();
  bool ok = XShmGetImage(c_.get(), c_.root(), *image, part.x, part.y, AllPlanes);
  if (auto error = c_.untrap()) return fail(*error);
  if (!ok) return fail("XShmGetImage failed");
  release_segment(retired_);
  return image;
}

// An image over the shared segment, or null after shared memory was given up.
Result<XImage*> Grabber::shm_image(uint32_t width, uint32_t height) {
  if (image_ && static_cast<uint32_t>(image_->width) == width &&
      static_cast<uint32_t>(image_->height) == height) {
    return image_;
  }
  release_image();
  int screen = DefaultScreen(c_.get());
  image_ = XShmCreateImage(c_.get(), DefaultVisual(c_.get(), screen),
                           static_cast<unsigned>(DefaultDepth(c_.get(), screen)), ZPixmap, nullptr,
                           &segment_, width, height);
  if (!image_) return fail("XShmCreateImage failed");
  size_t size = static_cast<size_t>(image_->bytes_per_line) * height;
  if (size > segment_size_ && !attach_segment(size)) {
    release_image();
    use_shm_ = false;
    return nullptr;
  }
  image_->data = segment_.shmaddr;
  return image_;
}

bool Grabber::attach_segment(size_t size) {
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  XShmSegmentInfo segment{};
  segment.shmid = id;
  segment.shmaddr = static_cast<char*>(address);
  segment.readOnly = False;
  c_.trap();
  XShmAttach(c_.get(), &segment);
  c_.sync();
  bool attached = !c_.untrap();
  // Marked for removal now, the segment goes away once both sides detach,
  // even if this process dies.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(address);
    return false;
  }
  // The old segment may still hold a frame handed out: kept until the next
  // grab succeeds.
  release_segment(retired_);
  retired_ = segment_;
  segment_ = segment;
  segment_size_ = size;
  return true;
}

void Grabber::release_segment(XShmSegmentInfo& segment) {
  if (!segment.shmaddr) return;
  XShmDetach(c_.get(), &segment);
  c_.sync();
  shmdt(segment.shmaddr);
  segment = {};
}

void Grabber::release_image() {
  if (!image_) return;
  image_->data = nullptr;  // the segment is not the image's to free
  XDestroyImage(image_);
  image_ = nullptr;
}

}  // namespace bm::screen::x11
