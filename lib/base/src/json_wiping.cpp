#include "tuq/base/json_wiping.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <ostream>
#include <streambuf>
#include <vector>

namespace tuq::json {

namespace {

template <class J>
void wipe_all(J& root) {
  std::vector<J*> pending{&root};
  while (!pending.empty()) {
    J* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      wipe(v->template get_ref<std::string&>());
    } else if (v->is_structured()) {
      for (auto& child : *v)
        pending.push_back(&child);
    }
  }
}

// Collects the writer's output. A std::string that grows by appends frees
// each smaller buffer with a prefix of the text in it; this one wipes the old
// buffer first.
class WipingSink : public std::streambuf {
 public:
  explicit WipingSink(std::string& out) : out_(out) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    append(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  void append(const char* s, std::size_t n) {
    if (out_.size() + n > out_.capacity()) {
      std::string bigger;
      bigger.reserve(std::max<std::size_t>({256, out_.capacity() * 2, out_.size() + n}));
      bigger.assign(out_);
      wipe(out_);
      out_.swap(bigger);
    }
    out_.append(s, n);
  }
  std::string& out_;
};

// The library's own text names the offending byte and its index inside the
// value, which may be a password.
std::string describe(const Json::exception& e) {
  if (e.id == 316) return "含有不是 UTF-8 的字节";
  return "JSON 写出错误 " + std::to_string(e.id);
}

template <class J>
Result<WipingString, std::string> write_all(const J& v, typename J::error_handler_t bad_utf8) {
  WipingString text;
  try {
    WipingSink sink(text.str());
    std::ostream os(&sink);
    os.exceptions(std::ios::badbit);  // a failed write must not end in a cut-off text
    nlohmann::detail::serializer<J> writer(nlohmann::detail::output_adapter<char>(os), ' ',
                                           bad_utf8);
    writer.dump(v, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
  } catch (const Json::exception& e) {
    return fail(describe(e));
  } catch (const std::bad_alloc&) {
    // Not a fault of the value: the caller's out-of-memory handling says so.
    throw;
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  return text;
}

}  // namespace

void wipe_strings(Json& v) {
  wipe_all(v);
}
void wipe_strings(OrderedJson& v) {
  wipe_all(v);
}

Result<WipingString, std::string> write_wiping(const Json& v) {
  return write_all(v, Json::error_handler_t::strict);
}
Result<WipingString, std::string> write_wiping(const OrderedJson& v) {
  return write_all(v, OrderedJson::error_handler_t::strict);
}
Result<WipingString, std::string> write_wiping_replacing(const Json& v) {
  return write_all(v, Json::error_handler_t::replace);
}
Result<WipingString, std::string> write_wiping_replacing(const OrderedJson& v) {
  return write_all(v, OrderedJson::error_handler_t::replace);
}

}  // namespace tuq::json
