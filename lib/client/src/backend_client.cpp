#include "tuq/client/backend_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "answer_reading.hpp"
#include "tuq/base/clean_unwind.hpp"
#include "tuq/base/json.hpp"
#include "tuq/base/json_release.hpp"
#include "tuq/base/json_wiping.hpp"
#include "tuq/base/version.hpp"
#include "tuq/client/account_wire.hpp"
#include "tuq/client/ca_bundle.hpp"
#include "tuq/client/http.hpp"
#include "tuq/client/sync_wire.hpp"
#include "tuq/client/tls_settings.hpp"

namespace tuq::client {

using Json = nlohmann::json;
using store::sync::SyncError;

namespace {

constexpr std::string_view kNotLoggedIn = "还没有登录";
constexpr std::string_view kBadToken = "令牌里有不合法的字符";
constexpr std::string_view kBadVersion = "客户端版本含有不合法字符";

// A header value must not carry control bytes other than TAB.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// "Bearer {token}", refused before anything is sent when there is no token
// or it would make an invalid header value.
HttpResult<WipingString> bearer_value(const std::optional<WipingString>& token) {
  if (!token) return fail(HttpError::transport(std::string(kNotLoggedIn)));
  WipingString value("Bearer " + token->str());
  if (!valid_header_value(value.str())) return fail(HttpError::transport(std::string(kBadToken)));
  return value;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Owns a curl_slist; the bearer header sits in one, so its bytes are wiped
// before the list is freed.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* n = list_; n != nullptr; n = n->next) {
      if (n->data != nullptr) wipe_bytes(n->data, std::char_traits<char>::length(n->data));
    }
    curl_slist_free_all(list_);
  }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

HttpResult<void> global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return fail(HttpError::transport(curl_easy_strerror(code)));
  return {};
}

// The body of an answer as it arrives, wiping every buffer it lets go of
// (answers carry tokens and sealed keys). A declared length within the cap
// is reserved at once; a body without one arrives in pieces that are never
// copied while it grows, and are joined once it is whole. Either way the
// body holds about its own size, never a doubled buffer.
class Received {
 public:
  Received(CURL* curl, std::size_t limit) : curl_(curl), limit_(limit) {}

  bool too_large() const { return too_large_; }
  bool out_of_memory() const { return out_of_memory_; }

  // Refusing a block (returning less than it) ends the transfer at once. No
  // exception may cross curl's C frames: running out of memory is noted and
  // raised again once the transfer has ended.
  static size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* in = static_cast<Received*>(user);
    const std::size_t n = size * count;
    if (n > in->limit_ - in->size_) {
      in->too_large_ = true;
      return 0;
    }
    try {
      in->append(reinterpret_cast<const std::uint8_t*>(data), n);
    } catch (const std::bad_alloc&) {
      in->out_of_memory_ = true;
      return 0;
    }
    return n;
  }

  // The whole body, in one buffer.
  WipingBytes take() {
    if (!pieces_.empty()) {
      std::vector<std::uint8_t>& out = whole_.bytes();
      out.reserve(size_);
      for (WipingBytes& piece : pieces_) {
        out.insert(out.end(), piece.bytes().begin(), piece.bytes().end());
        piece = WipingBytes();  // wiped and freed as soon as it is copied
      }
      pieces_.clear();
    }
    return std::move(whole_);
  }

 private:
  static constexpr std::size_t kFirstPiece = 16 * 1024;
  static constexpr std::size_t kLargestPiece = 1024 * 1024;

  void append(const std::uint8_t* data, std::size_t n) {
    if (!looked_at_length_) {
      looked_at_length_ = true;
      curl_off_t declared = -1;
      if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
          declared >= 0 && static_cast<std::uint64_t>(declared) <= limit_) {
        whole_.bytes().reserve(static_cast<std::size_t>(declared));
        declared_ = true;
      }
    }
    size_ += n;
    // More than it declared: what is left goes on in pieces.
    if (declared_ && pieces_.empty()) {
      std::vector<std::uint8_t>& out = whole_.bytes();
      const std::size_t fits = std::min(n, out.capacity() - out.size());
      out.insert(out.end(), data, data + fits);
      data += fits;
      n -= fits;
      if (n == 0) return;
      pieces_.push_back(std::move(whole_));
      whole_ = WipingBytes();
    }
    while (n > 0) {
      if (pieces_.empty() || pieces_.back().bytes().size() == pieces_.back().bytes().capacity()) {
        const std::size_t last = pieces_.empty() ? 0 : pieces_.back().bytes().capacity();
        std::vector<std::uint8_t> piece;
        piece.reserve(std::clamp(last * 2, kFirstPiece, kLargestPiece));
        pieces_.emplace_back(std::move(piece));
      }
      std::vector<std::uint8_t>& piece = pieces_.back().bytes();
      const std::size_t fits = std::min(n, piece.capacity() - piece.size());
      piece.insert(piece.end(), data, data + fits);
      data += fits;
      n -= fits;
    }
  }

  CURL* curl_;
  std::size_t limit_;
  std::size_t size_ = 0;
  bool too_large_ = false;
  bool out_of_memory_ = false;
  bool looked_at_length_ = false;
  bool declared_ = false;
  WipingBytes whole_;
  std::vector<WipingBytes> pieces_;
};

HttpError answer_too_large(std::size_t limit) {
  return HttpError::decode("回答超过了 " + std::to_string(limit) + " 字节的上限");
}

enum class Method { Get, Post, Delete };

// A received answer. The body may hold a token, so it wipes itself.
struct Response {
  std::uint16_t status = 0;
  WipingBytes body;
  bool success() const { return status >= 200 && status <= 299; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(body.bytes().data()), body.bytes().size()};
  }
  // Wipes the body and gives its memory back.
  void drop_body() { body = WipingBytes(); }
};

// The answer handling shared by every endpoint but push. Once the body is
// parsed, its text is dropped before the values are read out of the tree,
// so that a large page is held twice at most, never three times.
template <class F>
auto expect_success(Response& r, F read) {
  return answer::expect_success(r.status, r.text(), std::move(read), [&r] { r.drop_body(); });
}

using answer::any_json;

}  // namespace

struct BackendClient::Impl {
  std::string base_url;
  std::string version;
  std::optional<WipingString> token;
  std::optional<std::string> ca_pem;
  std::chrono::milliseconds timeout;
  std::size_t max_answer_bytes = kMaxAnswerBytes;
  CurlHandle curl;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::string_view roots() const {
    return ca_pem ? std::string_view(*ca_pem) : builtin_ca_bundle();
  }

  // `cap`: the most this endpoint's answer may hold (max_answer_bytes
  // lowers it further). `once`: a request that changes the account goes out
  // on a connection of its own, closed afterwards: libcurl re-sends a
  // request by itself when a reused connection turns out dead before the
  // answer, and the server may already have carried out the first one.
  HttpResult<Response> send(Method method, std::string_view path, const Json* body, bool bearer,
                            std::size_t cap = kMaxSmallAnswerBytes, bool once = false);
};

HttpResult<Response> BackendClient::Impl::send(Method method, std::string_view path,
                                               const Json* body, bool bearer, std::size_t cap,
                                               bool once) {
  HeaderList headers;
  if (bearer) {
    TUQ_TRY(WipingString value, bearer_value(token));
    WipingString line("Authorization: " + value.str());
    if (!headers.append(line.str())) throw memory::OutOfMemory();
  }
  WipingString payload;
  if (body != nullptr) {
    auto written = json::write_wiping(*body);
    if (!written) return fail(HttpError::transport(written.error()));
    payload = std::move(written).value();
  }

  const bool ok =
      headers.append(version.empty() ? "x-quenlet-version;" : "x-quenlet-version: " + version) &&
      headers.append("x-quenlet-platform: " + std::string(http::kPlatform)) &&
      headers.append("Expect:") &&
      (method != Method::Post ||
       headers.append(body != nullptr ? "Content-Type: application/json" : "Content-Type:"));
  // curl's own allocation failed: no reason to try the server offline.
  if (!ok) throw memory::OutOfMemory();

  CURL* c = curl.get();
  curl_easy_reset(c);
  errbuf[0] = '\0';
  const std::string url = base_url + std::string(path);
  const std::size_t limit = std::min(cap, max_answer_bytes);
  Received received(c, limit);

  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Only a TLS connection reads the roots, and libcurl copies and compares
  // the whole bundle for every request it is given: a plain-HTTP server (a
  // local one, tests) is spared that. Any other URL gets them.
  if (rc == CURLE_OK && !url.starts_with("http://")) rc = apply_tls_settings(c, roots());
  set(CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  set(CURLOPT_USERAGENT, version::kUserAgent.data());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_WRITEFUNCTION, &Received::collect);
  set(CURLOPT_WRITEDATA, &received);
  // A declared length past the limit is refused before any of it is read.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  if (once) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  switch (method) {
    case Method::Get:
      set(CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.str().size()));
      set(CURLOPT_POSTFIELDS, payload.str().c_str());
      break;
    case Method::Delete:
      set(CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  if (rc == CURLE_OK) rc = curl_easy_perform(c);
  // Nothing of this request may linger in the handle.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  if (rc != CURLE_OK) {
    if (received.out_of_memory()) throw memory::OutOfMemory();
    if (received.too_large() || rc == CURLE_FILESIZE_EXCEEDED) {
      return fail(answer_too_large(limit));
    }
    const std::string library = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    return fail(HttpError::transport(transport_text(rc, library)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  Response r;
  r.status = static_cast<std::uint16_t>(status);
  r.body = received.take();
  return r;
}

BackendClient::BackendClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BackendClient::BackendClient(BackendClient&&) noexcept = default;
BackendClient& BackendClient::operator=(BackendClient&&) noexcept = default;
BackendClient::~BackendClient() = default;

HttpResult<BackendClient> BackendClient::new_with_version(std::string_view base_url,
                                                          std::string_view version,
                                                          BackendOptions options) {
  if (!valid_header_value(version)) return fail(HttpError::decode(std::string(kBadVersion)));
  TUQ_TRY_VOID(global_init());
  auto impl = std::make_unique<Impl>();
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return fail(HttpError::transport(curl_easy_strerror(CURLE_FAILED_INIT)));
  impl->version = std::string(version);
  impl->ca_pem = std::move(options.ca_pem);
  impl->timeout = options.timeout;
  impl->max_answer_bytes = options.max_answer_bytes;
  std::string_view url = base_url;
  while (!url.empty() && url.back() == '/')
    url.remove_suffix(1);
  impl->base_url = std::string(url);
  return BackendClient(std::move(impl));
}

const std::string& BackendClient::base_url() const {
  return impl_->base_url;
}

void BackendClient::set_token(std::optional<std::string_view> token) {
  impl_->token.reset();
  // An empty token is no token: it must not go out as "Bearer ".
  if (token && !token->empty()) impl_->token.emplace(std::string(*token));
}

std::optional<std::string_view> BackendClient::token() const {
  if (!impl_->token) return std::nullopt;
  return std::string_view(impl_->token->str());
}

HttpResult<WipingString> BackendClient::auth_headers() const {
  return bearer_value(impl_->token);
}

HttpError BackendClient::error_from_parts(std::uint16_t status, std::string_view body) {
  ErrorBody parsed;
  if (auto b = read_error_body(body)) parsed = std::move(*b);
  if (parsed.error.empty()) parsed.error = "unknown";
  std::string message = status_message(parsed.error, parsed.message);
  return HttpError::status(status, std::move(parsed.error), std::move(message));
}

HttpResult<AuthResponse> BackendClient::post_json_public(std::string_view path,
                                                         const nlohmann::json& body) {
  TUQ_TRY(Response r, impl_->send(Method::Post, path, &body, false));
  return expect_success(r, wire::read_auth_response);
}

HttpResult<AuthResponse> BackendClient::register_account(const RegisterRequest& request,
                                                         const DeviceInfo& device) {
  Json body = wire::register_body(request, device);
  // Request bodies go as the answers do: without allocating.
  const json::Released let_go_body(body);
  auto sent = impl_->send(Method::Post, "/v1/register", &body, false, kMaxSmallAnswerBytes, true);
  json::wipe_strings(body);
  TUQ_TRY(Response r, std::move(sent));
  TUQ_TRY(AuthResponse a, expect_success(r, wire::read_auth_response));
  set_token(a.token.str());
  return a;
}

HttpResult<AuthResponse> BackendClient::login(std::string_view login_name,
                                              std::string_view auth_hash,
                                              const DeviceInfo& device) {
  Json body = wire::login_body(login_name, auth_hash, device);
  // Request bodies go as the answers do: without allocating.
  const json::Released let_go_body(body);
  auto answer = post_json_public("/v1/login", body);
  json::wipe_strings(body);
  TUQ_TRY(AuthResponse a, std::move(answer));
  set_token(a.token.str());
  return a;
}

HttpResult<std::string> BackendClient::recovery_salt(std::optional<std::string_view> login_name) {
  std::string path = "/v1/recovery/code";
  if (login_name) path += "?login_name=" + http::urlencode(*login_name);
  TUQ_TRY(Response r, impl_->send(Method::Get, path, nullptr, false));
  return expect_success(r, wire::read_recovery_salt);
}

HttpResult<std::int64_t> BackendClient::put_recovery(std::string_view proof,
                                                     std::string_view rec_salt,
                                                     std::string_view rec_commit) {
  Json body = wire::put_recovery_body(proof, rec_salt, rec_commit);
  // Request bodies go as the answers do: without allocating.
  const json::Released let_go_body(body);
  auto sent = impl_->send(Method::Post, "/v1/recovery", &body, true, kMaxSmallAnswerBytes, true);
  json::wipe_strings(body);
  TUQ_TRY(Response r, std::move(sent));
  return expect_success(r, wire::read_key_version);
}

HttpResult<RecoveryRedemption> BackendClient::redeem_recovery(std::string_view login_name,
                                                              std::string_view proof,
                                                              const DeviceInfo& device) {
  Json body = wire::redeem_recovery_body(login_name, proof, device);
  // Request bodies go as the answers do: without allocating.
  const json::Released let_go_body(body);
  auto sent = impl_->send(Method::Post, "/v1/recovery/redeem", &body, false);
  json::wipe_strings(body);
  TUQ_TRY(Response r, std::move(sent));
  return expect_success(r, [&](const Json& v) { return wire::read_redemption(v, proof); });
}

HttpResult<void> BackendClient::change_auth(const ChangeAuthRequest& request) {
  Json body = wire::change_auth_body(request);
  // Request bodies go as the answers do: without allocating.
  const json::Released let_go_body(body);
  auto sent =
      impl_->send(Method::Post, "/v1/change-auth", &body, false, kMaxSmallAnswerBytes, true);
  json::wipe_strings(body);
  TUQ_TRY(Response r, std::move(sent));
  TUQ_TRY_VOID(expect_success(r, any_json));
  return {};
}

HttpResult<void> BackendClient::complete_recovery(const CompleteRecoveryRequest& request) {
  Json body = wire::complete_recovery_body(request);
  // Request bodies go as the answers do: without allocating.
  const json::Released let_go_body(body);
  auto sent =
      impl_->send(Method::Post, "/v1/complete-recovery", &body, true, kMaxSmallAnswerBytes, true);
  json::wipe_strings(body);
  TUQ_TRY(Response r, std::move(sent));
  TUQ_TRY_VOID(expect_success(r, any_json));
  return {};
}

HttpResult<std::vector<DeviceView>> BackendClient::devices() {
  TUQ_TRY(Response r, impl_->send(Method::Get, "/v1/devices", nullptr, true));
  return expect_success(r, wire::read_device_views);
}

HttpResult<void> BackendClient::revoke_device(std::int64_t device_id) {
  TUQ_TRY(Response r,
          impl_->send(Method::Delete, "/v1/devices/" + std::to_string(device_id), nullptr, true));
  TUQ_TRY_VOID(expect_success(r, any_json));
  return {};
}

HttpResult<void> BackendClient::logout() {
  TUQ_TRY(Response r, impl_->send(Method::Post, "/v1/logout", nullptr, true));
  if (!r.success()) return fail(error_from_parts(r.status, r.text()));
  impl_->token.reset();
  return {};
}

HttpResult<UpdatePolicy> BackendClient::update_policy(std::string_view running_version) {
  const std::string path = "/v1/client/update-policy?platform=" + std::string(http::kPlatform) +
                           "&arch=x86_64&version=" + std::string(running_version);
  TUQ_TRY(Response r, impl_->send(Method::Get, path, nullptr, false));
  return expect_success(r, UpdatePolicy::from_json);
}

Result<store::sync::StateResponse, SyncError> BackendClient::state() {
  auto sent = impl_->send(Method::Get, "/v1/state", nullptr, true);
  if (!sent) return fail(sync_error_from(sent.error()));
  auto r = expect_success(*sent, wire::read_state_response);
  if (!r) return fail(sync_error_from(r.error()));
  return std::move(*r);
}

Result<store::sync::PullResponse, SyncError> BackendClient::pull(std::int64_t since,
                                                                 std::uint32_t limit) {
  Json body = wire::pull_body(since, limit);
  // Request bodies go as the answers do: without allocating.
  const json::Released let_go_body(body);
  auto sent = impl_->send(Method::Post, "/v1/records/pull", &body, true, kMaxAnswerBytes);
  if (!sent) return fail(sync_error_from(sent.error()));
  if (answer::is_success(sent->status)) {
    if (auto fits = answer::fits_in_a_tree(sent->text()); !fits) {
      return fail(sync_error_from(HttpError::decode(fits.error().message)));
    }
  }
  // A page holds no more records than it was asked for; more are refused
  // before any of them is read.
  auto r = expect_success(*sent, [limit](Json& v) -> json::ReadResult<store::sync::PullResponse> {
    const auto records = v.is_object() ? v.find("records") : v.end();
    if (records != v.end() && records->is_array() && records->size() > limit) {
      return fail(json::ReadError{"一页里有 " + std::to_string(records->size()) +
                                  " 条记录，比要的 " + std::to_string(limit) + " 条多"});
    }
    return wire::take_pull_response(v);
  });
  if (!r) return fail(sync_error_from(r.error()));
  return std::move(*r);
}

Result<store::sync::PushResponse, SyncError> BackendClient::push(
    std::vector<store::sync::RecordChange> changes) {
  Json body = wire::push_body(changes);
  // Request bodies go as the answers do: without allocating.
  const json::Released let_go_body(body);
  auto sent = impl_->send(Method::Post, "/v1/records/push", &body, true, kMaxAnswerBytes);
  if (!sent) return fail(sync_error_from(sent.error()));
  return answer::push_answer(sent->status, sent->text(), changes.size());
}

}  // namespace tuq::client
