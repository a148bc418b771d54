// paste::parse: one pasted text, line by line, into one entry.

#include <exception>
#include <string>

#include "paste_internal.hpp"
#include "tuq/base/text.hpp"
#include "tuq/entry/paste.hpp"

namespace tuq::entry::paste {

// `value` is a second copy of what went into the entry and may be a password, so it is wiped
// separately.
Placed::~Placed() {
  tuq::wipe(value);
}

Unplaced::~Unplaced() {
  tuq::wipe(line);
}

namespace {

using detail::kNone;

// A multi-line value being collected: the notes, or the body field.
struct Capture {
  bool open = false;
  std::optional<std::string_view> key;  // the body field's key; none: the notes
  std::string_view label;               // label text of the line that opened it
  std::string text;
};

// Takes the lines in order through line(), then finish() once, which moves the result out.
// Leftovers and remembered labels are views into the pasted text, so that text must outlive the
// parser.
class Parser {
 public:
  Parser(EntryKind kind, std::string_view uuid) : kind_(kind) {
    result_.payload.uuid = std::string(uuid);
    result_.payload.kind = kind;
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  // close_capture already wipes collected text in the normal course; this covers a capture still
  // open when an exception ends the parse.
  ~Parser() { tuq::wipe(capture_.text); }

  void line(std::string_view raw) {
    const std::string_view line = text::trim(raw);
    if (line.empty()) {
      // Keeps paragraph breaks inside notes or a body: "a", an empty line and "b" are collected as
      // "a\n\nb". Outside a capture, empty lines are dropped.
      if (capture_.open) capture_.text.push_back('\n');
      return;
    }
    const auto split = split_once_separator(line);
    std::int8_t code = kNone;
    if (split) {
      const detail::Targets* targets = detail::find_label(split->first);
      // Counted before the code for this parser's kind is looked at, so labels that only other
      // kinds know still feed the suggested kind.
      tally_.add(targets);
      if (targets) code = (*targets)[kind_.position()];
    }
    if (code == kNone) {
      if (capture_.open) {
        if (!capture_.text.empty()) capture_.text.push_back('\n');
        capture_.text.append(line);
      } else {
        // Held back until finish(), because a title label further down takes precedence over an
        // unlabelled line.
        leftovers_.push_back(line);
      }
      return;
    }
    // Any label this kind knows ends the open capture, another notes label included. Text is
    // committed here before labelled() can open a new capture over it.
    close_capture();
    labelled(line, split->first, text::trim(split->second), code);
  }

  PasteResult finish() {
    // The last capture has no following label to end it, so it is committed here. After that the
    // first suitable leftover may fill an empty title, and the others go to the notes.
    close_capture();
    EntryPayload& p = result_.payload;
    for (std::string_view l : leftovers_) {
      if (p.title.empty() && is_title_candidate(l)) {
        p.title = std::string(l);
      } else {
        extra_.lines.emplace_back(l);
      }
    }
    detail::finish_entry(result_, extra_.lines);
    result_.suggested_kind = tally_.best();
    return std::move(result_);
  }

 private:
  void labelled(std::string_view line, std::string_view label, std::string_view value,
                std::int8_t code) {
    EntryPayload& p = result_.payload;
    // Title, category and tags take the last value given, and the replaced one goes to the notes.
    // Ordinary fields do the reverse and keep the first.
    switch (code) {
      case detail::kTitle:
        keep_replaced(title_label_, p.title, value);
        p.title = std::string(value);
        title_label_ = label;
        return;
      case detail::kCategory:
        if (p.category) keep_replaced(category_label_, *p.category, value);
        p.category = std::string(value);
        category_label_ = label;
        return;
      case detail::kTags: {
        std::vector<std::string> tags = split_tags(value);
        // Compares the split tags, so "a,b" followed by "a/b" counts as no change, while "b,a"
        // does. The raw text is what gets kept.
        if (tags != p.tags) keep_replaced(tags_label_, tags_value_, value);
        p.tags = std::move(tags);
        tags_label_ = label;
        tags_value_ = value;
        return;
      }
      case detail::kNotes:
        open_capture(std::nullopt, label, value);
        return;
      default:
        break;
    }
    const auto row = static_cast<std::size_t>(code - detail::kFieldBase);
    const FieldDef& def = kind_.fields()[row];
    if (def.key == "body") {
      open_capture(def.key, label, value);
      return;
    }
    // Checked before the duplicate test and without setting the field's bit, so a refused value
    // doesn't block a valid one on a later line.
    if (auto refusal = detail::check_trimmed(kind_, def.label, def.ty, def.key, value)) {
      result_.unplaced.emplace_back(std::string(line), std::move(*refusal));
      return;
    }
    const std::uint32_t bit = 1u << row;
    if (placed_mask_ & bit) {
      // The first value stays; the later one is kept in the notes.
      extra_.lines.push_back(detail::join3(label, ": ", value));
      extra_.lines.back().append(detail::kAlreadyFilled);
      return;
    }
    placed_mask_ |= bit;
    if (def.ty == FieldType::Bool) {
      // Store what the check read, not a second, narrower reading of the text.
      p.fields.insert_or_assign(std::string(def.key),
                                FieldValue::boolean(detail::yes_no_word(value).value_or(false)));
    } else {
      p.set_field(kind_, def.key, value);
    }
    result_.placed.emplace_back(std::string(def.key), std::string(def.label), std::string(value));
  }

  // A value about to be replaced is kept in the notes, as duplicates are.
  void keep_replaced(std::string_view label, std::string_view old_value,
                     std::string_view new_value) {
    // Nothing is noted for a first value, where the old one is blank, or for an exact repeat.
    if (text::is_blank(old_value) || old_value == new_value) return;
    extra_.lines.push_back(detail::join3(label, ": ", old_value));
    extra_.lines.back().append(detail::kAlreadyFilled);
  }

  void open_capture(std::optional<std::string_view> key, std::string_view label,
                    std::string_view value) {
    capture_.open = true;
    capture_.key = key;
    capture_.label = label;
    capture_.text.assign(value);
  }

  void close_capture() {
    if (!capture_.open) return;
    capture_.open = false;
    if (capture_.key) {
      const std::string_view body = text::trim(capture_.text);
      if (!body.empty()) {
        auto it = result_.payload.fields.find(std::string(*capture_.key));
        // The old body is saved under the label that opened it, so this must run before
        // body_label_ is updated and before the commit below. Notes need no such step because they
        // are appended to.
        if (it != result_.payload.fields.end()) keep_replaced(body_label_, it->second.str(), body);
        body_label_ = capture_.label;
      }
    }
    commit_continuation(result_.payload, kind_, capture_.key, capture_.text, result_.placed);
    detail::wipe_used(capture_.text);
  }

  EntryKind kind_;
  PasteResult result_;
  detail::ScratchLines extra_;
  std::vector<std::string_view> leftovers_;
  // Bit r is set once row r of the kind's field table has a value.
  std::uint32_t placed_mask_ = 0;
  Capture capture_;
  detail::KindTally tally_;
  // Labels (and the tags text) of the lines that set what a later line may
  // replace, so the replaced value can be kept in the notes.
  std::string_view title_label_;
  std::string_view category_label_;
  std::string_view tags_label_;
  std::string_view tags_value_;
  std::string_view body_label_;
};

}  // namespace

Result<PasteResult, crypto::CryptoError> parse(EntryKind kind, std::string_view uuid,
                                               std::string_view text) {
  try {
    Parser parser(kind, uuid);
    detail::for_each_line(text, [&](std::string_view l) { parser.line(l); });
    return parser.finish();
  } catch (const std::exception& e) {
    // Only resource exhaustion gets here; it must not cross the library.
    return fail(crypto::CryptoError::payload(e.what()));
  }
}

void commit_continuation(EntryPayload& payload, EntryKind kind,
                         std::optional<std::string_view> target, std::string_view captured,
                         std::vector<Placed>& placed) {
  // Blank text is ignored, so an empty "备注:" line changes nothing. Notes are appended and leave no
  // record in `placed`; a field is set and recorded there, with its key as label if the kind has
  // no definition for it.
  const std::string_view t = text::trim(captured);
  if (t.empty()) return;
  if (!target) {
    if (!payload.notes.empty()) payload.notes.push_back('\n');
    payload.notes.append(t);
    return;
  }
  payload.set_field(kind, *target, t);
  const FieldDef* def = kind.field_def(*target);
  placed.emplace_back(std::string(*target), std::string(def ? def->label : *target),
                      std::string(t));
}

void push_line(std::string& text, std::string_view line) {
  if (!text.empty()) text.push_back('\n');
  text.append(line);
}

namespace detail {

void finish_entry(PasteResult& result, const std::vector<std::string>& extra_lines) {
  EntryPayload& p = result.payload;
  for (const std::string& l : extra_lines)
    push_line(p.notes, l);
  for (const Unplaced& u : result.unplaced) {
    // Builds "line（reason）", the ending is_kept_secret_line looks for; changing either side alone
    // would break that match.
    WipingString l(join3(u.line, "（", u.reason));
    l.str().append("）");
    push_line(p.notes, l.str());
  }
  // Runs after the notes are complete, so normalize() sees the final entry.
  if (!p.normalize().ok()) {
    p.title.clear();
    result.needs_title = true;
  }
}

}  // namespace detail

// Uses the same split and tally as the parser, but needs no kind to start from and places nothing.
// A tie or a text without known field labels gives none.
std::optional<EntryKind> guess_kind(std::string_view text) {
  detail::KindTally tally;
  detail::for_each_line(text, [&](std::string_view raw) {
    const auto split = split_once_separator(text::trim(raw));
    if (!split) return;
    tally.add(detail::find_label(split->first));
  });
  return tally.best();
}

}  // namespace tuq::entry::paste
