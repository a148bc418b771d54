// Fuzzes the strict JSON reader against the JSON library's own parser: a
// text the reader takes must be one the library takes, giving the same
// value with the same kinds of numbers; a text the reader refuses must be
// one the library refuses too, unless the reader names a repeated key (the
// library keeps the last) or the text holds a NUL byte (the library ends its
// input there).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tuq/base/json.hpp"

namespace {

using tuq::json::Json;

// Compared with a stack of its own: the texts may nest thousands deep.
bool same(const Json& a, const Json& b) {
  std::vector<std::pair<const Json*, const Json*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case Json::value_t::array:
        if (x->size() != y->size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i)
          pending.emplace_back(&(*x)[i], &(*y)[i]);
        break;
      case Json::value_t::object: {
        if (x->size() != y->size()) return false;
        for (auto it = x->begin(), jt = y->begin(); it != x->end(); ++it, ++jt) {
          if (it.key() != jt.key()) return false;
          pending.emplace_back(&*it, &*jt);
        }
        break;
      }
      case Json::value_t::number_float: {
        const double p = x->get<double>(), q = y->get<double>();
        if (p != q || std::signbit(p) != std::signbit(q)) return false;
        break;
      }
      default:
        if (*x != *y) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = tuq::json::parse(text);
  const bool has_nul = text.find('\0') != std::string_view::npos;
  if (has_nul) {
    if (ours.ok()) std::abort();
    return 0;
  }
  const Json theirs = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (ours.ok()) {
    if (theirs.is_discarded() || !same(*ours, theirs)) std::abort();
    return 0;
  }
  const std::string& message = ours.error().message;
  if (message.rfind("duplicate field `", 0) == 0) {
    if (theirs.is_discarded()) std::abort();
    return 0;
  }
  static const std::string kSyntax = "不是合法的 JSON（第 ";
  if (message.rfind(kSyntax, 0) != 0) std::abort();
  const auto at = std::strtoull(message.c_str() + kSyntax.size(), nullptr, 10);
  if (message != tuq::json::invalid_json_text(at)) std::abort();
  if (at < 1 || at > size + 1) std::abort();
  if (!theirs.is_discarded()) std::abort();
  return 0;
}
