/*
 * Runs one blocking HTTPS GET through a libcurl easy handle and streams the body to the caller's
 * callbacks. http_get checks the address and the process-wide cancel flag, sets the limits on the
 * handle and performs the transfer, during which libcurl calls on_write for body data and
 * on_progress for the cancel check. A Transfer on http_get's stack carries the callbacks, the byte
 * count and the first error text between them. When no body data arrives, http_get applies the
 * status check and the head callback itself afterwards.
 */
#include "desktop_update/http.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/paths.hpp"

namespace bm {

namespace {

// Nothing in this file clears the flag, so one cancel holds for the rest of the process.
std::atomic<bool> g_cancelled{false};

// A nonzero result makes libcurl abort the transfer. libcurl also calls this while no data flows,
// so a stalled download still notices the cancel.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return g_cancelled.load() ? 1 : 0;
}

void global_init() {
  // Both is_https_url and http_get may be the first user of libcurl, possibly on different
  // threads, so the global setup runs under call_once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The callback pointers borrow http_get's arguments, which works because the transfer ends before
// http_get returns. A non-empty error means that on_write stopped the transfer.
struct Transfer {
  CURL* curl = nullptr;
  const std::function<Status(const HttpHead&)>* on_head = nullptr;
  const std::function<Status(std::span<const uint8_t>)>* on_body = nullptr;
  uint64_t max_bytes = 0;
  uint64_t received = 0;
  bool head_seen = false;
  HttpHead head;
  std::string error;
};

HttpHead read_head(CURL* curl) {
  HttpHead head;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
  // libcurl reports -1 for an unknown size; content_length then stays empty, which keeps it
  // distinct from an announced size of 0.
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0)
    head.content_length = static_cast<uint64_t>(length);
  return head;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->head_seen) {
    t->head_seen = true;
    t->head = read_head(t->curl);
    // A body of a refused status is never handed on.
    if (t->head.status < 200 || t->head.status > 299) {
      t->error = fmt::format("status {}", t->head.status);
      return CURL_WRITEFUNC_ERROR;
    }
    if (auto ok = (*t->on_head)(t->head); !ok) {
      t->error = ok.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // Keeps received <= max_bytes, so the subtraction can't wrap. With a cap of 100 and 90 received,
  // a piece of 11 is refused because 11 > 10. This also covers answers that announce no size.
  if (n > t->max_bytes - t->received) {
    t->error = "the answer is larger than allowed";
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  if (auto ok = (*t->on_body)(std::span(reinterpret_cast<const uint8_t*>(data), n)); !ok) {
    t->error = ok.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

void cancel_http_transfers() {
  g_cancelled.store(true);
}

bool is_https_url(const std::string& url) {
  global_init();
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // The flag lets the parser accept schemes this libcurl can't transfer, leaving the decision to
  // the comparison below.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME))
    return false;
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  // Compared before curl_free, because the view points into the string libcurl allocated.
  const bool https = std::string_view(scheme) == "https";
  curl_free(scheme);
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  const bool has_host = host[0] != '\0';
  curl_free(host);
  return https && has_host;
}

Result<HttpHead> http_get(const HttpGet& request,
                          const std::function<Status(const HttpHead&)>& on_head,
                          const std::function<Status(std::span<const uint8_t>)>& on_body) {
  global_init();
  if (!is_https_url(request.url)) return fail("not an https address");
  // Refuses a new transfer up front; a cancel arriving after this test is picked up by
  // on_progress.
  if (g_cancelled.load()) return fail("the program is ending");
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return fail("no transfer handle");
  CURL* c = curl.get();
  // libcurl keeps the pointer to this list without copying it, so the list must live until the
  // transfer is done.
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  const std::string agent = std::string("brindlemoor-capture-updater/") + kAppVersion;
  Transfer t;
  t.curl = c;
  t.on_head = &on_head;
  t.on_body = &on_body;
  t.max_bytes = request.max_bytes;

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // HTTPS for the first request and for every redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.low_speed_bytes > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.low_speed_window.count()));
  }
  // A larger announced size is refused before any body byte.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  // Progress reporting is off by default; without this line on_progress would not be called and a
  // cancel could not stop a running transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    // The text from on_write names the real cause, while libcurl would only report a write error.
    if (!t.error.empty()) return fail(t.error);
    return fail(curl_easy_strerror(code));
  }
  if (!t.head_seen) {
    // An empty body: the callbacks never ran.
    t.head = read_head(c);
    if (t.head.status < 200 || t.head.status > 299)
      return fail(fmt::format("status {}", t.head.status));
    // A 204 has no content to announce, so on_head is skipped and the caller sees the status in
    // the result. An empty 200 still passes through on_head, which may refuse it.
    if (t.head.status != 204)
      if (auto ok = on_head(t.head); !ok) return fail(ok.error());
  }
  return t.head;
}

}  // namespace bm
