/*
 * Answers the web view's requests for two custom URI schemes, one for the app's own assets and one
 * for recordings on disk. Registration hands each handler the same configuration pointer; a
 * handler either finishes the request with an error or builds headers and a body stream and passes
 * both to a shared finishing step. Assets are served from memory, while recordings are read piece
 * by piece through a small GIO stream type that owns the file descriptor. A separate helper writes
 * the loopback server's port into a content security policy.
 */
#include "shell/gtk/schemes.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "shell/gtk/local_files.hpp"

// A GInputStream over [offset, offset + length) of a file descriptor, so a
// Range answer streams from the file instead of being copied into memory.
struct BmRangeStream {
  // Must stay the first member: GObject casts between this struct and its parent by address.
  GInputStream parent;
  // Owned by the stream; -1 when there is none or it is already closed.
  int fd;
  guint64 offset;
  guint64 remaining;
};
struct BmRangeStreamClass {
  GInputStreamClass parent_class;
};
// Declares the class_init and init functions as static at global scope, so their definitions below
// stand outside the anonymous namespaces.
G_DEFINE_TYPE(BmRangeStream, bm_range_stream, G_TYPE_INPUT_STREAM)

namespace {

// Reads at an explicit offset, so the descriptor's own position doesn't matter. With offset 100
// and remaining 100, a read of 64 bytes leaves 164 and 36, the next yields at most 36, and then 0
// marks the end of the stream.
gssize range_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                         GError** error) {
  auto* self = reinterpret_cast<BmRangeStream*>(stream);
  gsize want = static_cast<gsize>(std::min<guint64>(count, self->remaining));
  if (want == 0) return 0;
  for (;;) {
    ssize_t n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because the calls that build the error may change errno.
      int code = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "%s", g_strerror(code));
      return -1;
    }
    self->offset += static_cast<guint64>(n);
    self->remaining -= static_cast<guint64>(n);
    return n;
  }
}

// Runs on an explicit close and again from finalize; resetting the descriptor to -1 keeps the
// second run from closing a number the process has since reused.
gboolean range_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<BmRangeStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void range_stream_finalize(GObject* object) {
  range_stream_close(G_INPUT_STREAM(object), nullptr, nullptr);
  G_OBJECT_CLASS(bm_range_stream_parent_class)->finalize(object);
}

}  // namespace

static void bm_range_stream_class_init(BmRangeStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = range_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = range_stream_close;
  G_OBJECT_CLASS(klass)->finalize = range_stream_finalize;
}

static void bm_range_stream_init(BmRangeStream* self) {
  // GObject zero-fills new instances and 0 is a valid descriptor, so without this a stream dropped
  // before it got its file would close descriptor 0.
  self->fd = -1;
}

namespace bm::shell::gtk {

namespace {

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Consumes the caller's reference to the stream as well as the headers; the response holds its own
// reference for as long as WebKit reads.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
            SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_app(WebKitURISchemeRequest* request, void* data) {
  const auto* config = static_cast<const SchemeConfig*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // The slash is part of the test, so a longer host that merely begins with the app's origin
  // doesn't match.
  if (!uri.starts_with(std::string(kAppOrigin) + "/")) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "Not Found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset = config->assets ? config->assets(path ? path : "") : std::nullopt;
  if (!asset) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "Not Found");
    return;
  }
  // Moved to the heap so that the GBytes can use the memory without a copy; its free function
  // deletes the vector once the last reference, held by the stream, is gone.
  auto* bytes = new std::vector<uint8_t>(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); },
      bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  gint64 length = static_cast<gint64>(g_bytes_get_size(body));
  g_bytes_unref(body);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->media_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              config->content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  finish(request, stream, length, 200, headers);
}

void serve_file(WebKitURISchemeRequest* request, void* data) {
  const auto* config = static_cast<const SchemeConfig*>(data);
  auto file = open_recording(webkit_uri_scheme_request_get_uri(request), config->recordings);
  if (!file) {
    if (file.error() == Refusal::Forbidden) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "Forbidden");
    } else {
      finish_error(request, G_IO_ERROR_NOT_FOUND, "Not Found");
    }
    return;
  }
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header =
      request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  // Without a Range header this gives status 200 and the whole file.
  RangeAnswer range = answer_range(
      range_header ? std::optional<std::string_view>(range_header) : std::nullopt, file->size);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Content-Type", file->media_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  // A page of another origin can read these headers from script only when they are named here.
  soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                              "Content-Range, Accept-Ranges, Content-Length");
  if (!range.content_range.empty())
    soup_message_headers_append(headers, "Content-Range", range.content_range.c_str());
  auto* stream = static_cast<BmRangeStream*>(g_object_new(bm_range_stream_get_type(), nullptr));
  soup_message_headers_append(headers, "Content-Length", fmt::format("{}", range.length).c_str());
  // Ownership passes to the stream here; otherwise the descriptor would be closed when `file` goes
  // out of scope, before WebKit has read the body.
  stream->fd = file->fd.release();
  stream->offset = range.first;
  stream->remaining = range.length;
  finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(range.length), range.status, headers);
}

}  // namespace

std::string policy_for_port(std::string_view policy, uint16_t port) {
  const std::string origin = fmt::format("http://127.0.0.1:{}", port);
  std::string out;
  for (size_t at = 0;;) {
    const size_t found = policy.find(kLoopbackOriginSource, at);
    out.append(policy.substr(at, found == std::string_view::npos ? found : found - at));
    if (found == std::string_view::npos) return out;
    out += origin;
    at = found + kLoopbackOriginSource.size();
  }
}

// The handlers keep the bare `config` pointer and no destroy function is given, so it must outlive
// every request the context can make. The const_cast only fits the C signature; the handlers cast
// it back to const.
void register_schemes(WebKitWebContext* context, const SchemeConfig* config) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAppScheme, kFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_app,
                                         const_cast<SchemeConfig*>(config), nullptr);
  webkit_web_context_register_uri_scheme(context, kFileScheme, serve_file,
                                         const_cast<SchemeConfig*>(config), nullptr);
}

}  // namespace bm::shell::gtk
