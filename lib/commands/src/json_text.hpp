#pragma once
// An answer written straight as compact JSON text, for answers too large to
// build as a tree first (the entry list). Strings go through the same writer
// as every other answer (nlohmann's, replacing ill-formed UTF-8), so the text
// is byte for byte what the tree would have dumped. The text may hold entry
// values: each buffer it outgrows is wiped before it is freed, and so is
// whatever is left when it goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tuq/base/wipe.hpp"

namespace tuq::commands::detail {

class JsonText {
 public:
  JsonText();
  ~JsonText();
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;

  // Makes room for `size` bytes in all, so a good guess never grows.
  void reserve(std::size_t size);
  // A fixed piece of JSON: punctuation or a key already quoted, e.g. `"uuid":`.
  void raw(std::string_view json);
  void string(std::string_view text);
  void integer(std::int64_t n);
  void boolean(bool b) { raw(b ? std::string_view("true") : std::string_view("false")); }
  void null() { raw("null"); }

  // The text written; the writer is empty afterwards.
  WipingString take();

 private:
  class Writer;
  std::unique_ptr<Writer> writer_;
};

}  // namespace tuq::commands::detail
