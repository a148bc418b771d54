#pragma once
// An answer written straight as compact JSON text, for answers too large to
// build as a tree first (the entry list). The text is byte for byte what
// nlohmann's writer would have dumped from the tree: strings that every JSON
// writer leaves as they are (well-formed UTF-8 without a control character,
// a quote or a backslash) are copied, and any other goes through nlohmann's
// writer, which alone decides on escapes and replaces ill-formed UTF-8. The
// text may hold entry values: each buffer it outgrows is wiped before it is
// freed, and so is whatever is left when it goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tuq/base/wipe.hpp"

namespace tuq::commands::detail {

// Whether a JSON writer writes the text as it is between its quotes.
bool writes_as_itself(std::string_view text);

class JsonText {
 public:
  // Writes into `room`, a buffer that may hold an earlier text: it is
  // wiped first and its capacity kept.
  explicit JsonText(WipingString room = {});
  ~JsonText();
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;

  // Makes room for `size` bytes in all, so a good guess never grows.
  void reserve(std::size_t size);
  // A fixed piece of JSON: punctuation or a key already quoted, e.g. `"uuid":`.
  void raw(std::string_view json) {
    make_room(json.size());
    text_.str().append(json);
  }
  void string(std::string_view text) {
    if (!writes_as_itself(text)) return escaped(text);
    make_room(text.size() + 2);
    std::string& out = text_.str();
    out.push_back('"');
    out.append(text);
    out.push_back('"');
  }
  void integer(std::int64_t n);
  void boolean(bool b) { raw(b ? std::string_view("true") : std::string_view("false")); }
  void null() { raw("null"); }

  // Bytes written so far.
  std::size_t size() const { return text_.str().size(); }

  // The text written; the writer is empty afterwards.
  WipingString take();

 private:
  class Escaper;

  void make_room(std::size_t more) {
    const std::string& out = text_.str();
    if (out.size() + more > out.capacity()) grow(more);
  }
  // Moves the text to a buffer with room for `more` bytes past its end and
  // wipes the one it leaves.
  void grow(std::size_t more);
  void escaped(std::string_view text);

  WipingString text_;
  std::unique_ptr<Escaper> escaper_;
};

}  // namespace tuq::commands::detail
