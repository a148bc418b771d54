/*
 * Makes one pass over the listing, cutting it into tokens and numbering the distinct words, then
 * writes the words followed by one array a row. Tokens are views into the caller's text and are
 * copied out undecoded, so that text must stay alive and unchanged during the call. The reader
 * accepts just one spelling: whitespace between tokens, a reordered key or an empty array gives
 * nullopt, and output starts only once the whole input has been read.
 */
#include "shell/compact_listing.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tuq/base/wipe.hpp"

namespace tuq::desktop {
namespace {

// Reads the JSON text of one row at a time, token by token, in the order
// the command writes them; any other shape stops it.
class RowReader {
 public:
  explicit RowReader(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ == text_.size(); }

  // Moves forward only on a match, so a caller can try one alternative after another at the same
  // place, as boolean() does. Near the end substr gives a shorter piece, which simply fails to
  // match.
  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  // A string token, quotes and escapes as written.
  std::optional<std::string_view> string() {
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    for (std::size_t i = at_ + 1; i < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '\\') {
        // Steps over the character after the backslash, so an escaped quote does not end the
        // token: "a\"b" is taken whole, up to its last quote.
        ++i;
      } else if (c == '"') {
        return take(i + 1);
      } else if (c < 0x20) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string_view> string_or_null() {
    if (literal("null")) return std::string_view("null");
    return string();
  }

  std::optional<bool> boolean() {
    if (literal("true")) return true;
    if (literal("false")) return false;
    return std::nullopt;
  }

  // An integer token: an optional minus and digits, no leading zero.
  std::optional<std::string_view> integer() {
    std::size_t i = at_;
    if (i < text_.size() && text_[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9')
      ++i;
    // Refuses a bare "-" (no digits) and "012" (leading zero), while "0" and "-5" pass. Of "1.5"
    // only the 1 is taken, and the row then fails at the dot, where the next key is expected.
    if (i == digits || (text_[digits] == '0' && i - digits > 1)) return std::nullopt;
    return take(i);
  }

  // A status, {"kind":…,"label":…,"until":…}, or null; its text as written.
  std::optional<std::string_view> status() {
    if (literal("null")) return std::string_view("null");
    const std::size_t begin = at_;
    if (!literal(R"({"kind":)") || !string() || !literal(R"(,"label":)") || !string() ||
        !literal(R"(,"until":)")) {
      return std::nullopt;
    }
    // A failure here leaves the position in the middle of the status; that does no harm because
    // the caller gives up the whole listing.
    if (!literal("null") && !integer()) return std::nullopt;
    if (!literal("}")) return std::nullopt;
    return text_.substr(begin, at_ - begin);
  }

 private:
  // The one place where a token's end becomes the new position; end is never past the text, which
  // keeps at_ valid for substr.
  std::string_view take(std::size_t end) {
    const std::string_view token = text_.substr(at_, end - at_);
    at_ = end;
    return token;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

struct Row {
  std::string_view uuid, kind, kind_label, title, subtitle, website;
  bool favorite = false;
  std::string_view status, sync_state;
  bool deleted = false;
  std::string_view created_at, updated_at;
};

std::optional<Row> read_row(RowReader& in) {
  Row r;
  std::optional<std::string_view> token;
  std::optional<bool> flag;
// One step of a row: the key with its punctuation must match exactly, then READ takes the value. A
// mismatch returns from read_row itself, so the order of these steps is the order of keys
// accepted.
#define TUQ_READ(KEY, FIELD, READ)                \
  if (!in.literal(KEY) || !(token = in.READ())) { \
    return std::nullopt;                          \
  }                                               \
  r.FIELD = *token;
  TUQ_READ(R"({"uuid":)", uuid, string)
  TUQ_READ(R"(,"kind":)", kind, string)
  TUQ_READ(R"(,"kind_label":)", kind_label, string)
  TUQ_READ(R"(,"title":)", title, string)
  TUQ_READ(R"(,"subtitle":)", subtitle, string_or_null)
  TUQ_READ(R"(,"website":)", website, string_or_null)
  if (!in.literal(R"(,"favorite":)") || !(flag = in.boolean())) return std::nullopt;
  r.favorite = *flag;
  TUQ_READ(R"(,"status":)", status, status)
  TUQ_READ(R"(,"sync_state":)", sync_state, string)
  if (!in.literal(R"(,"deleted":)") || !(flag = in.boolean())) return std::nullopt;
  r.deleted = *flag;
  TUQ_READ(R"(,"created_at":)", created_at, integer)
  TUQ_READ(R"(,"updated_at":)", updated_at, integer)
#undef TUQ_READ
  if (!in.literal("}")) return std::nullopt;
  return r;
}

// The text being written holds entry values: a buffer it outgrows is wiped
// before it goes back to the heap.
void append_wiping(std::string& out, std::string_view piece) {
  // A plain append would reallocate by itself and free the old buffer unwiped. With capacity 100,
  // size 90 and a piece of 20, only 10 bytes are free, so a buffer of at least 200 is made; the
  // old one is wiped before the swap and freed at the end of the block.
  if (out.capacity() - out.size() < piece.size()) {
    std::string bigger;
    bigger.reserve(std::max(out.capacity() * 2, out.size() + piece.size()));
    bigger.assign(out);
    wipe(out);
    out.swap(bigger);
  }
  out.append(piece);
}

}  // namespace

std::optional<std::string> compact_listing(std::string_view listing) {
  RowReader in(listing);
  if (!in.literal("[")) return std::nullopt;
  // The rows as their tokens first, the words numbered as they come: the
  // words go before the rows in the compact form.
  std::vector<Row> rows;
  // The keys are tokens with their quotes, compared byte for byte, so the same text escaped in two
  // ways counts as two words.
  std::unordered_map<std::string_view, std::size_t> word_numbers;
  std::vector<std::string_view> words;
  const auto number = [&](std::string_view word) {
    // The number offered is the size before the push, which is the index the new word then gets; a
    // known word keeps its first number.
    auto [it, fresh] = word_numbers.try_emplace(word, words.size());
    if (fresh) words.push_back(word);
    return it->second;
  };
  struct Numbers {
    std::size_t kind, kind_label, sync_state;
  };
  std::vector<Numbers> numbers;
  for (;;) {
    auto row = read_row(in);
    if (!row) return std::nullopt;
    // Braces evaluate left to right, so a first row with three different words gets 0, 1 and 2.
    // All three fields share one table, and a text found in two of them gets one number.
    numbers.push_back({number(row->kind), number(row->kind_label), number(row->sync_state)});
    rows.push_back(*row);
    if (in.literal("]")) break;
    // After a comma another row must follow, so a trailing comma fails in the next read_row.
    if (!in.literal(",")) return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;

  std::string out;
  // Every row loses its keys, far more than its numbers take: the compact
  // form is shorter than the listing, and written into room made once.
  out.reserve(listing.size());
  // Opens the outer array and the words together. One row could come out as
  // [["k","l","s"],["u",0,1,"t",null,null,1,null,2,0,5,6]].
  append_wiping(out, "[[");
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) append_wiping(out, ",");
    append_wiping(out, words[i]);
  }
  append_wiping(out, "]");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const Numbers& n = numbers[i];
    // Named strings, because pieces holds views: a temporary would be gone before the loop below
    // reads it.
    const std::string kind = std::to_string(n.kind);
    const std::string kind_label = std::to_string(n.kind_label);
    const std::string sync_state = std::to_string(n.sync_state);
    const std::string_view pieces[] = {",[",
                                       r.uuid,
                                       ",",
                                       kind,
                                       ",",
                                       kind_label,
                                       ",",
                                       r.title,
                                       ",",
                                       r.subtitle,
                                       ",",
                                       r.website,
                                       r.favorite ? ",1," : ",0,",
                                       r.status,
                                       ",",
                                       sync_state,
                                       r.deleted ? ",1," : ",0,",
                                       r.created_at,
                                       ",",
                                       r.updated_at,
                                       "]"};
    for (const std::string_view piece : pieces)
      append_wiping(out, piece);
  }
  append_wiping(out, "]");
  return out;
}

}  // namespace tuq::desktop
