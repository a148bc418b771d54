#pragma once
// The listing is the one answer the page asks for again and again, and at
// tens of thousands of entries it is tens of megabytes: every key in the
// search box asks for the whole vault (for the counts) and for the matches.
// Carrying that text through the web view's messages costs several times
// what the page's own parse does, so the page keeps the last listing it was
// sent whole (the reference, parsed once into its rows) and later listings
// come as pieces of it: the same listing again, or the runs of its rows that
// the new listing repeats, with the rows that differ written out. The host
// script builds the listing from copies of the reference's rows and the rows
// written out, parsing only those: what the page's promise settles with is
// the value the command wrote, and no listing's text is put together again.
//
// The text the page is handed is the command's in ASCII (ascii_json): the
// same value to its parse, and a string the web view keeps and carries in
// 8 bits where the listing's Chinese would take it to 16.
//
// Forms of a resolved listing on its way to the page (any other reply is the
// JSON text as it is; no JSON text starts with "#"):
//   "#R" ID "#" TEXT     TEXT, which the page keeps as reference ID
//   "#C" ID "#" COMPACT  the same, TEXT in its compact form
//                        (compact_listing.hpp), sent whenever every row
//                        has the command's shape
//   "#=" ID              the text of reference ID itself
//   "#S" ID "#" PIECES   "[" + the pieces joined by "," + "]": PIECES is a
//                        JSON array of [FROM, TO], the reference's rows
//                        FROM up to TO (row indices, TO excluded), and of
//                        strings, rows written out
// Each request for a listing says which reference the page holds (0 for
// none). The host answers in pieces only of that one, and a text sent whole
// becomes the reference only when the page asked holding the current one or
// none, so the page never meets an ID it was not sent. IDs are never used
// twice.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tuq::desktop {

// The command whose answers are reused.
inline constexpr std::string_view kReusedAnswers = "list_entries";

// Answers smaller than this go as they are: carrying them costs little.
inline constexpr std::size_t kSmallestReusedAnswer = 64 * 1024;

// `text`, a JSON text in well-formed UTF-8, with every character beyond
// ASCII written as a JSON escape of its code (two, a surrogate pair, beyond
// U+FFFF): a JSON
// reader reads the same value from it. Non-ASCII bytes stand only inside
// strings in a JSON text, so each can be escaped where it stands.
void append_ascii_json(std::string& out, std::string_view text);
std::string ascii_json(std::string_view text);

class AnswerReuse {
 public:
  // Answers smaller than `smallest` bytes go as they are (the fuzz target
  // reuses any size).
  explicit AnswerReuse(std::size_t smallest = kSmallestReusedAnswer);
  ~AnswerReuse();
  AnswerReuse(const AnswerReuse&) = delete;
  AnswerReuse& operator=(const AnswerReuse&) = delete;

  // What goes to the page for the resolved listing `answer`, asked for while
  // the page held reference `held` (0 for none).
  std::string encode(std::string answer, std::uint64_t held);

  // Lets the reference go (wiped): the vault was locked, or the page that
  // held it went.
  void forget();

  // The reference the host would answer in pieces of; 0 for none.
  std::uint64_t reference_id() const;

 private:
  class Reference;
  std::string pieces_of(const std::string& answer);

  std::size_t smallest_;
  std::unique_ptr<Reference> reference_;
  std::uint64_t last_id_ = 0;
};

}  // namespace tuq::desktop
