#include "json_text.hpp"

#include <algorithm>
#include <charconv>
#include <new>

#include <nlohmann/json.hpp>

namespace tuq::commands::detail {
namespace {

using nlohmann::ordered_json;
using Serializer = nlohmann::detail::serializer<ordered_json>;

// Appends to a string, wiping each buffer it leaves behind when it grows.
class WipingAppend final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit WipingAppend(std::string& out) : out_(out) {}

  void write_character(char c) override {
    make_room(1);
    out_.push_back(c);
  }
  void write_characters(const char* s, std::size_t length) override {
    make_room(length);
    out_.append(s, length);
  }

  void reserve(std::size_t size) {
    if (size > out_.capacity()) grow(size);
  }

 private:
  void make_room(std::size_t more) {
    if (out_.size() + more > out_.capacity())
      grow(std::max(out_.capacity() * 2, out_.size() + more));
  }
  void grow(std::size_t capacity) {
    std::string bigger;
    bigger.reserve(capacity);
    bigger.append(out_);
    wipe(out_);
    out_.swap(bigger);
  }

  std::string& out_;
};

// Printable ASCII other than the quote and the backslash is written as
// itself by every JSON writer; anything else goes to the serializer, which
// alone decides on escapes and ill-formed UTF-8.
bool writes_as_itself(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7e || b == '"' || b == '\\') return false;
  }
  return true;
}

}  // namespace

class JsonText::Writer {
 public:
  Writer()
      : sink_(std::make_shared<WipingAppend>(text_.str())),
        scratch_(std::string()),
        serializer_(new (serializer_space_)
                        Serializer(sink_, ' ', ordered_json::error_handler_t::replace)) {}
  ~Writer() {
    // The serializer keeps the last piece it escaped in a buffer of its own.
    serializer_->~Serializer();
    wipe_bytes(serializer_space_, sizeof serializer_space_);
    wipe(scratch_.get_ref<std::string&>());
  }

  void reserve(std::size_t size) { sink_->reserve(size); }
  void raw(std::string_view json) { sink_->write_characters(json.data(), json.size()); }
  void string(std::string_view text) {
    if (writes_as_itself(text)) {
      sink_->write_character('"');
      sink_->write_characters(text.data(), text.size());
      sink_->write_character('"');
      return;
    }
    std::string& s = scratch_.get_ref<std::string&>();
    // Shorter text overwrites the start, the rest is wiped at the end.
    s.assign(text);
    serializer_->dump(scratch_, false, false, 0);
  }
  WipingString take() {
    WipingString out(std::move(text_.str()));
    text_.str().clear();
    return out;
  }

 private:
  WipingString text_;
  std::shared_ptr<WipingAppend> sink_;
  ordered_json scratch_;
  alignas(Serializer) unsigned char serializer_space_[sizeof(Serializer)];
  Serializer* serializer_;
};

JsonText::JsonText() : writer_(std::make_unique<Writer>()) {}

JsonText::~JsonText() = default;

void JsonText::reserve(std::size_t size) {
  writer_->reserve(size);
}

void JsonText::raw(std::string_view json) {
  writer_->raw(json);
}

void JsonText::string(std::string_view text) {
  writer_->string(text);
}

void JsonText::integer(std::int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  writer_->raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

WipingString JsonText::take() {
  return writer_->take();
}

}  // namespace tuq::commands::detail
