// Loaded into every web process of the shell's web context: hands raw-byte
// answers to the page as ArrayBuffers over the bytes of a memfd the shell
// passes with a user message, without copying them through a network load.
//
// The page's bridge defines __BRINDLEMOOR_BYTES__(token, buffer); the shell's
// reply names the token.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

namespace {

struct Mapping {
  void* data;
  size_t size;
};

void release(void* user_data) {
  auto* mapping = static_cast<Mapping*>(user_data);
  if (mapping->size > 0) {
    ::munmap(mapping->data, mapping->size);
  } else {
    g_free(mapping->data);
  }
  delete mapping;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "bm-bytes") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !fds || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)"))) return TRUE;
  const char* token = nullptr;
  guint64 size = 0;
  g_variant_get(params, "(&st)", &token, &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  // A private mapping: the page may write into its buffer without touching
  // the shell's copy.
  auto* mapping = new Mapping{nullptr, static_cast<size_t>(size)};
  mapping->data = size > 0 ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0)
                           : g_malloc(1);
  ::close(fd);
  if (mapping->data == MAP_FAILED) {
    delete mapping;
    return TRUE;
  }
  JSCContext* context = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
  JSCValue* buffer = jsc_value_new_array_buffer(context, mapping->data, mapping->size, release,
                                                mapping);
  JSCValue* deliver = jsc_context_get_value(context, "__BRINDLEMOOR_BYTES__");
  if (buffer && jsc_value_is_function(deliver)) {
    JSCValue* result = jsc_value_function_call(deliver, G_TYPE_STRING, token, JSC_TYPE_VALUE,
                                               buffer, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(deliver);
  if (buffer) g_object_unref(buffer);
  g_object_unref(context);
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
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
