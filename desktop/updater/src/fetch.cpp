/*
 * Downloads one address into memory with libcurl and gives back either the whole body or an error.
 * The address is checked before curl is touched, then the options are set, the transfer runs and
 * its outcome is sorted into too large, transport failure or bad status. The body collects in a
 * Sink on the stack of fetch, which the write callback fills and which enforces the size cap.
 */
#include "fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "tuq/base/version.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/ca_bundle.hpp"
#include "tuq/client/http.hpp"
#include "tuq/client/tls_settings.hpp"

namespace tuq::desktop::update::detail {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::vector<std::uint8_t> body;
  std::uint64_t max_bytes = 0;
  bool too_large = false;
};

// Answering fewer bytes than were offered makes curl abort the transfer. With a cap of 10 and 8
// bytes held, 2 more are accepted (10 is not over 10), while 3 more are refused whole.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // curl stops with CURLE_WRITE_ERROR
  }
  sink->body.insert(sink->body.end(), data, data + n);
  return n;
}

bool global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  // The result stays in a static, so a failed initialisation is not tried again and later calls
  // fail too.
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code == CURLE_OK;
}

// An address goes to curl exactly as given: no spaces or control bytes.
bool has_space_or_control(std::string_view url) {
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
  // count as control bytes.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

UpdateError failed(std::string_view what, std::string_view why) {
  return UpdateError(std::string(what) + "失败：" + std::string(why));
}

}  // namespace

bool allowed_url(std::string_view url) {
  // The same rule as the server address: https, or http to 127.0.0.1.
  return !has_space_or_control(url) && client::normalize_server_url(url).ok();
}

UpdateResult<std::vector<std::uint8_t>> fetch(const FetchRequest& request) {
  if (!allowed_url(request.url)) {
    return fail(failed(request.what, "地址必须是 https（本地开发可以是 http://127.0.0.1）"));
  }
  if (!global_init()) return fail(failed(request.what, "网络库初始化失败"));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(failed(request.what, "网络库初始化失败"));

  const std::string accept = "Accept: " + request.accept;
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept.c_str()));
  if (!headers) return fail(failed(request.what, "out of memory"));

  char errbuf[CURL_ERROR_SIZE] = {};
  Sink sink;
  sink.max_bytes = request.max_bytes;

  CURL* c = curl.get();
  CURLcode rc = CURLE_OK;
  // Once an option fails the later ones are skipped, so rc keeps the first error and the transfer
  // is not started.
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // A total timeout of zero means no overall limit; only the stall rule below then ends a slow
  // transfer.
  if (request.total_timeout.count() > 0) {
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  } else {
    // A stalled download ends after a minute below 1 KiB/s.
    set(CURLOPT_LOW_SPEED_LIMIT, 1024L);
    set(CURLOPT_LOW_SPEED_TIME, 60L);
  }
  if (rc == CURLE_OK) rc = client::apply_tls_settings(c, client::builtin_ca_bundle());
  set(CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  set(CURLOPT_USERAGENT, version::kUserAgent.data());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  set(CURLOPT_WRITEFUNCTION, &collect);
  set(CURLOPT_WRITEDATA, &sink);
  if (rc == CURLE_OK) rc = curl_easy_perform(c);
  // Must come before the general check: a refusal by collect reaches us as a mere write error, and
  // the flag tells it apart. CURLE_FILESIZE_EXCEEDED covers a size curl itself finds over the
  // limit.
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail(UpdateError(request.too_large));
  if (rc != CURLE_OK) {
    // errbuf is still empty when curl wrote no details, so the generic text for the code stands
    // in.
    return fail(failed(request.what, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // curl counts a 404 as a successful transfer here, so without this check an error page would be
  // returned as the content.
  if (status < 200 || status > 299) {
    return fail(failed(request.what, "服务器返回 " + std::to_string(status)));
  }
  // The move is needed because a member of a local is not moved implicitly; without it the whole
  // body would be copied.
  return std::move(sink.body);
}

}  // namespace tuq::desktop::update::detail
