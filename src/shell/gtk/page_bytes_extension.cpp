// Loaded into every web process of the shell's web context: hands raw-byte
// answers to the page as ArrayBuffers filled from a memory file that the
// shell passes with a user message, instead of a network load that moves
// them in small pieces.
//
// The page's bridge defines __BRINDLEMOOR_BYTES__(token, buffer); the shell's
// reply names the token.
//
// The other way, __BRINDLEMOOR_PUT__(text or typed array) puts a large
// argument, or raw bytes sent beside the arguments, into a memory file that
// goes to the shell ahead of the message naming its token: a long string
// through the script message is copied and converted several times.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <JavaScriptCore/JSBase.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

namespace {

// The main frame's script context of the page's current document.
constexpr const char* kContextKey = "bm-main-world";

WebKitWebExtension* the_extension = nullptr;  // set once, at load

bool write_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// __BRINDLEMOOR_PUT__(value): the token of a memory file holding the text as
// UTF-8, or a typed array's bytes as they are, already on its way to the
// shell; null when none could be made.
char* put_argument(JSCValue* value, gpointer data) {
  WebKitWebPage* page = webkit_web_extension_get_page(the_extension, *static_cast<guint64*>(data));
  if (!page) return nullptr;
  bool written = false;
  int fd = -1;
  if (jsc_value_is_typed_array(value)) {
    const auto* bytes = static_cast<const char*>(jsc_value_typed_array_get_data(value, nullptr));
    const size_t size = jsc_value_typed_array_get_size(value);
    fd = ::memfd_create("bm-argument", MFD_CLOEXEC);
    written = fd >= 0 && (size == 0 || (bytes && write_all(fd, bytes, size)));
  } else if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    fd = text ? ::memfd_create("bm-argument", MFD_CLOEXEC) : -1;
    written = fd >= 0 && write_all(fd, text, std::strlen(text));
    g_free(text);
  }
  if (!written) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  char* token = g_uuid_string_random();
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // owns the fd
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new_with_fd_list("bm-argument", g_variant_new_string(token), fds),
      nullptr, nullptr, nullptr);
  g_object_unref(fds);
  return token;
}

void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                       gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* page_id = new guint64(webkit_web_page_get_id(page));
  JSCValue* put = jsc_value_new_function(
      context, "__BRINDLEMOOR_PUT__", G_CALLBACK(put_argument), page_id,
      [](gpointer p) { delete static_cast<guint64*>(p); }, G_TYPE_STRING, 1, JSC_TYPE_VALUE);
  jsc_context_set_value(context, "__BRINDLEMOOR_PUT__", put);
  g_object_unref(put);
  g_object_set_data_full(G_OBJECT(page), kContextKey, context, g_object_unref);
}

// An opening replaces the page's document: the old image's memory, freed
// into the allocator's heap, still counts against this process, and the
// heap keeps it for reuse rather than giving it back. A second after an
// answer, when the page has dropped what it replaced, the heap's free pages
// go back to the system. One trim pending at most. The page's own garbage
// (the pixels of images it replaced) is freed only by the script engine's
// collector: it is told then that a large graph was let go, which brings the
// next collection forward.
constexpr guint kTrimDelayMs = 1000;
guint trim_timer = 0;
guint trims_done = 0;
guint64 trim_page = 0;

void collect_soon(guint64 page_id) {
  WebKitWebPage* page = webkit_web_extension_get_page(the_extension, page_id);
  if (!page) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context) JSGarbageCollect(context);
}

void trim_soon(WebKitWebPage* page) {
  trim_page = webkit_web_page_get_id(page);
  if (trim_timer != 0) return;
  trim_timer = g_timeout_add(
      kTrimDelayMs,
      [](gpointer) -> gboolean {
        trim_timer = 0;
        collect_soon(trim_page);
        const gint64 start = g_get_monotonic_time();
        ::malloc_trim(0);
        g_debug("heap trimmed (%u) in %.1f ms", ++trims_done,
                static_cast<double>(g_get_monotonic_time() - start) / 1000.0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Reads the whole file into the buffer's memory. (JSC refuses ArrayBuffers
// over outside memory, so the bytes are copied once, here.)
bool fill(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "bm-bytes") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  if (!params || !fds || !context || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")))
    return TRUE;
  const char* token = nullptr;
  guint64 size = 0;
  g_variant_get(params, "(&st)", &token, &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  // A buffer the page is done with, when it has the length: its memory is
  // already in place, where a new one would fault in page by page.
  JSCValue* buffer = nullptr;
  JSCValue* spare = jsc_context_get_value(context, "__BRINDLEMOOR_SPARE__");
  if (jsc_value_is_function(spare)) {
    buffer = jsc_value_function_call(spare, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
    if (buffer && !jsc_value_is_array_buffer(buffer)) g_clear_object(&buffer);
  }
  g_object_unref(spare);
  JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
  if (!buffer)
    buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(size),
                                        G_TYPE_NONE);
  gsize length = 0;
  auto* data = buffer && jsc_value_is_array_buffer(buffer)
                   ? static_cast<uint8_t*>(jsc_value_array_buffer_get_data(buffer, &length))
                   : nullptr;
  bool filled = length == size && (size == 0 || (data && fill(fd, data, size)));
  ::close(fd);
  // Done with the file: the shell may write its next answer into it.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new("bm-bytes-read", g_variant_new_string(token)), nullptr, nullptr,
      nullptr);
  JSCValue* deliver = jsc_context_get_value(context, "__BRINDLEMOOR_BYTES__");
  if (filled && jsc_value_is_function(deliver)) {
    JSCValue* result =
        jsc_value_function_call(deliver, G_TYPE_STRING, token, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(deliver);
  if (buffer) g_object_unref(buffer);
  g_object_unref(constructor);
  if (filled) trim_soon(page);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  // Tells the shell this page can take answers this way.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("bm-bytes-ready", nullptr),
                                       nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  the_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_cleared), nullptr);
}
