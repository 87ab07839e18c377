#include "screen/x11/grabber.hpp"

#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <memory>

#include "screen/convert.hpp"

namespace bm::screen::x11 {

namespace {

// Depth 24 in 32-bit little-endian words: bytes B, G, R, padding.
bool is_bgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

Status copy_pixels(const XImage& image, RgbaBitmap& out, uint32_t dx, uint32_t dy) {
  if (!is_bgrx(image)) {
    return fail(fmt::format("Unsupported X pixel format (depth {}, {} bits per pixel)", image.depth,
                            image.bits_per_pixel));
  }
  size_t dst_stride = size_t{out.width} * 4;
  bgrx_to_rgba({reinterpret_cast<const uint8_t*>(image.data),
                static_cast<size_t>(image.bytes_per_line),
                out.pixels.data() + size_t{dy} * dst_stride + size_t{dx} * 4, dst_stride,
                static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height)});
  return {};
}

void fill_black(RgbaBitmap& out) {
  const uint8_t black[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < out.pixels.size(); i += 4) std::memcpy(&out.pixels[i], black, 4);
}

}  // namespace

Grabber::Grabber(Connection& c, bool use_shm)
    : c_(c), use_shm_(use_shm && XShmQueryExtension(c.get())) {}

Grabber::~Grabber() {
  release_image();
  release_segment();
}

Status Grabber::grab(const Rect& area, RgbaBitmap& out) {
  ::Window root = 0;
  int rx = 0, ry = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  c_.trap();
  bool ok = XGetGeometry(c_.get(), c_.root(), &root, &rx, &ry, &width, &height, &border, &depth);
  if (auto error = c_.untrap()) return fail(*error);
  if (!ok) return fail("The size of the X screen could not be read");

  out.width = area.width;
  out.height = area.height;
  out.pixels.resize(size_t{area.width} * area.height * 4);
  Rect part = intersect(area, Rect{0, 0, width, height});
  if (part != area) fill_black(out);
  if (part.empty()) return {};
  return grab_part(part, out, static_cast<uint32_t>(int64_t{part.x} - area.x),
                   static_cast<uint32_t>(int64_t{part.y} - area.y));
}

Status Grabber::grab_part(const Rect& part, RgbaBitmap& out, uint32_t dx, uint32_t dy) {
  if (use_shm_) {
    auto image = shm_image(part.width, part.height);
    if (!image) return fail(std::move(image.error()));
    if (*image) {
      c_.trap();
      bool ok = XShmGetImage(c_.get(), c_.root(), *image, part.x, part.y, AllPlanes);
      if (auto error = c_.untrap()) return fail(*error);
      if (!ok) return fail("XShmGetImage failed");
      return copy_pixels(**image, out, dx, dy);
    }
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
  release_segment();
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  segment_.shmid = id;
  segment_.shmaddr = static_cast<char*>(address);
  segment_.readOnly = False;
  c_.trap();
  XShmAttach(c_.get(), &segment_);
  c_.sync();
  bool attached = !c_.untrap();
  // Marked for removal now, the segment goes away once both sides detach,
  // even if this process dies.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(address);
    segment_ = {};
    return false;
  }
  segment_size_ = size;
  return true;
}

void Grabber::release_segment() {
  if (segment_size_ == 0) return;
  XShmDetach(c_.get(), &segment_);
  c_.sync();
  shmdt(segment_.shmaddr);
  segment_ = {};
  segment_size_ = 0;
}

void Grabber::release_image() {
  if (!image_) return;
  image_->data = nullptr;  // the segment is not the image's to free
  XDestroyImage(image_);
  image_ = nullptr;
}

}  // namespace bm::screen::x11
