/*
 * Turns failed requests into Chinese explanations for people. libcurl codes go through a switch
 * and server error codes through a table, and the original words follow the explanation in
 * brackets. A code that neither knows falls back to the original words alone. The display text
 * then adds a prefix that tells a failed connection, a refusal and an unreadable answer apart.
 */
#include "tuq/client/http_error.hpp"

#include <curl/curl.h>

#include <array>
#include <utility>

namespace tuq::client {

std::string HttpError::display() const {
  switch (kind_) {
    case Kind::Transport:
      return "连不上服务器：" + message_;
    case Kind::Status:
      return "服务器返回 " + std::to_string(status_) + "（" + error_ + "）：" + message_;
    case Kind::Decode:
      return "服务器的回答看不懂：" + message_;
  }
  // Reached only if the kind holds a value outside its enumerators.
  return {};
}

namespace {

// "{said}（{library}）", or `said` alone when the library said nothing.
std::string with_words(std::string_view said, std::string_view library) {
  std::string text(said);
  if (!library.empty()) {
    text += "（";
    text += library;
    text += "）";
  }
  return text;
}

// A text that already holds a character outside ASCII is taken to be the
// server's own words for people; only English ones are explained.
bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// An empty result means that the code has no explanation here, and transport_text relies on that
// to fall back. The views point at string literals, so they stay valid.
std::string_view transport_cause(int code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "服务器太久没有回答，可能是网络太慢或服务器太忙。请稍后再试";
    case CURLE_COULDNT_CONNECT:
      return "服务器拒绝了连接，或者它没有在运行。请检查服务端地址和网络，稍后再试";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "找不到服务器的地址（域名解析失败）。请检查网络连接和服务端地址";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "找不到代理服务器的地址。请检查代理设置和网络连接";
    case CURLE_GOT_NOTHING:
      return "服务器没有回答就断开了连接。请稍后再试";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "和服务器的连接中途断了（被重置）。请检查网络后再试";
    case CURLE_PARTIAL_FILE:
      return "服务器的回答没有传完，连接就断了。请稍后再试";
    // These certificate failures share one text because the advice is the same for each of them.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
      return "服务器的证书没有通过验证，为了保护你的数据，连接已经中止。请检查服务端地址是否正确；"
             "在公司网络或代理后面时，请问一下网络管理员";
    case CURLE_SSL_CONNECT_ERROR:
      return "和服务器建立加密连接失败。请检查服务端地址和网络后再试";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "服务端地址的格式不对。请在设置里检查服务端地址";
    case CURLE_WEIRD_SERVER_REPLY:
      return "对方的回答不像这个服务器的。请检查服务端地址";
    case CURLE_OUT_OF_MEMORY:
      return "内存不够，请求没能发出。关掉一些别的程序后再试";
    // A new case needs a text that is not empty, or it would be treated like an unknown code.
    default:
      return {};
  }
}

// Pairs a server error code with its explanation. Lookup takes the first exact match, case
// included, so a duplicate code further down would never be used.
struct CodeText {
  std::string_view code;
  std::string_view text;
};

// The error codes of the account, recovery and device endpoints.
constexpr std::array kStatusTexts{
    CodeText{"bad_credentials", "账号名或密码不正确。请检查后再试"},
    CodeText{"invalid_recovery",
             "恢复码不对，服务器没有接受。请对照抄下的恢复码再输一次；密码在别的设备上改过之后，"
             "旧的恢复码就不能用了"},
    CodeText{"unauthorized", "登录状态已失效（令牌过期，或这台设备已被移除）。请重新登录"},
    CodeText{"recovery_token_required", "这一步要先用恢复码打开密码库。请从“用恢复码找回”重新开始"},
    CodeText{"login_taken", "这个账号名已经被注册了。请换一个账号名，或者直接用它登录"},
    CodeText{"invalid_login_name", "账号名不能用。请换一个账号名"},
    CodeText{"not_found",
             "服务器上没有找到要用的资料（比如这个账号还没有恢复资料，或这台设备已经被移除）"},
    CodeText{"storage_failed", "服务器自己出了故障，这次的改动它没能保存。请稍后再试"},
};

}  // namespace

// A timeout with the library text "Timeout was reached" gives the timeout explanation followed by
// those words in brackets; an unlisted code gives the library text unchanged.
std::string transport_text(int curl_code, std::string_view library_text) {
  const std::string_view cause = transport_cause(curl_code);
  if (cause.empty()) return std::string(library_text);
  return with_words(cause, library_text);
}

// A message with any character outside ASCII is returned as it is, even for a known code. An empty
// message counts as ASCII, so a known code then gives its explanation without brackets, and an
// unknown one gives an empty string.
std::string status_message(std::string_view code, std::string_view message) {
  if (!is_ascii(message)) return std::string(message);
  for (const CodeText& known : kStatusTexts) {
    if (known.code == code) return with_words(known.text, message);
  }
  return std::string(message);
}

}  // namespace tuq::client
