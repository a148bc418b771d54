// Label vocabulary of the paste parser: separators, label normalisation, the
// common synonyms and the per-kind alias table, resolved through one index
// that is built once.

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "paste_internal.hpp"
#include "tuq/base/text.hpp"
#include "tuq/entry/paste.hpp"

namespace tuq::entry::paste {

namespace {

using detail::Targets;

// Valid for every kind, other included, in this order of precedence.
constexpr std::string_view kTitleWords[] = {"标题", "名称",    "名字",  "title",
                                            "name", "subject", "标题名"};
constexpr std::string_view kCategoryWords[] = {"分类", "类别", "category", "group", "folder"};
constexpr std::string_view kNotesWords[] = {"备注",  "说明",    "注释",  "note",
                                            "notes", "comment", "remark"};
// A word in one of these four lists beats the same word in a kind's field table or alias row,
// because build_vocabulary adds them first. For a bank entry "name" therefore resolves to the
// title, although the account_name row lists it too.
constexpr std::string_view kTagsWords[] = {"标签", "tag", "tags", "label"};

// Extra labels for one field of one kind. `key` has to match a key in that kind's field table
// exactly, or building the vocabulary aborts the program on first use; the aliases themselves are
// normalised before they are stored, so case, spaces and hyphens in them don't matter.
struct AliasRow {
  EntryKind kind;
  std::string_view key;
  std::array<std::string_view, 8> aliases;  // unused slots stay empty
};

// clang-format off
constexpr AliasRow kAliases[] = {
    {EntryKind::Login, "username", {"用户名", "账号", "账号名", "登录名", "登陆名", "user", "user name"}},
    {EntryKind::Server, "username", {"用户名", "账号", "用户", "user", "user name"}},
    {EntryKind::Website, "username", {"用户名", "账号", "登录名", "user", "user name"}},
    {EntryKind::Login, "password", {"密码", "口令", "登录密码", "pass", "passwd", "pwd"}},
    {EntryKind::Server, "password", {"密码", "口令", "登录密码", "pass", "passwd", "pwd"}},
    {EntryKind::Game, "password", {"密码", "口令", "登录密码", "pass", "passwd", "pwd"}},
    {EntryKind::Payment, "password", {"密码", "口令", "登录密码", "pass", "passwd", "pwd"}},
    {EntryKind::Social, "password", {"密码", "口令", "登录密码", "pass", "passwd", "pwd"}},
    {EntryKind::Email, "password", {"密码", "授权码", "口令", "pass", "passwd", "pwd", "token"}},
    {EntryKind::Website, "password", {"密码", "口令", "pass", "passwd", "pwd"}},
    {EntryKind::Login, "urls", {"网址", "链接", "地址", "url", "link", "site"}},
    {EntryKind::Login, "totp_secret", {"totp", "totp密钥", "otp", "动态码", "二次验证", "两步验证"}},
    {EntryKind::Server, "host", {"主机", "主机名", "地址", "服务器", "服务器地址", "ip", "hostname", "server"}},
    {EntryKind::Server, "port", {"端口", "port"}},
    {EntryKind::Server, "protocol", {"协议", "protocol", "type"}},
    {EntryKind::Server, "auth_type", {"认证方式", "认证", "登录方式", "auth"}},
    {EntryKind::Server, "private_key", {"私钥", "密钥", "private key", "key"}},
    {EntryKind::Server, "passphrase", {"私钥口令", "密钥口令", "passphrase"}},
    {EntryKind::Server, "jump_host", {"跳板机", "跳板", "jump host", "bastion"}},
    {EntryKind::Server, "console_url", {"控制台", "控制台地址", "console"}},
    {EntryKind::Bank, "bank_name", {"银行", "开户行", "所属银行", "bank"}},
    {EntryKind::Bank, "account_name", {"开户人", "姓名", "持卡人", "户名", "name"}},
    {EntryKind::Bank, "account_no", {"银行账号", "账号", "账户", "account"}},
    {EntryKind::Bank, "card_no", {"卡号", "银行卡号", "card", "card no", "card number"}},
    {EntryKind::Bank, "pin", {"取款密码", "交易密码", "pin"}},
    {EntryKind::Bank, "branch", {"开户网点", "网点", "支行", "branch"}},
    {EntryKind::Bank, "phone", {"预留手机号", "手机号", "手机", "电话", "phone", "mobile"}},
    {EntryKind::Game, "account", {"账号", "游戏账号", "account"}},
    {EntryKind::Game, "transaction_password", {"交易密码", "二级密码", "安全密码", "transaction password"}},
    {EntryKind::Game, "email", {"绑定邮箱", "邮箱", "email"}},
    {EntryKind::Game, "phone", {"绑定手机", "手机号", "手机", "phone"}},
    {EntryKind::Game, "region", {"区服", "大区", "服务器", "region", "server"}},
    {EntryKind::Game, "character_id", {"角色", "角色id", "角色名", "character"}},
    {EntryKind::Game, "bind_info", {"密保", "绑定信息", "安全码", "bind"}},
    {EntryKind::Email, "address", {"邮箱", "邮箱地址", "邮件地址", "email", "e-mail", "mail", "address"}},
    {EntryKind::Email, "phone", {"绑定手机", "手机号", "手机", "phone", "mobile"}},
    {EntryKind::Email, "recovery_email", {"备用邮箱", "备用邮件", "恢复邮箱", "recovery email"}},
    {EntryKind::Website, "url", {"网址", "地址", "链接", "url", "link", "site", "website"}},
    {EntryKind::Website, "otp", {"二次验证", "两步验证", "otp", "验证码"}},
    {EntryKind::Website, "register_email", {"注册邮箱", "邮箱", "email"}},
    {EntryKind::Cdkey, "key", {"cdkey", "cd key", "激活码", "序列号", "兑换码", "key", "code"}},
    {EntryKind::Cdkey, "product", {"产品", "游戏", "游戏名", "product"}},
    {EntryKind::Cdkey, "platform", {"平台", "platform"}},
    {EntryKind::Cdkey, "redeemed", {"已兑换", "是否已兑换", "兑换状态", "redeemed"}},
    {EntryKind::Cdkey, "redeemed_at", {"兑换时间", "兑换于", "redeemed at"}},
    {EntryKind::Cdkey, "bound_account", {"绑定账号", "绑定帐号", "bound account"}},
    {EntryKind::Cdkey, "expires_at", {"有效期", "到期时间", "expires"}},
    {EntryKind::Note, "body", {"内容", "正文", "body", "content"}},
    {EntryKind::Payment, "account", {"账号", "手机号", "支付账号", "account"}},
    {EntryKind::Payment, "payment_password", {"支付密码", "交易密码", "payment password"}},
    {EntryKind::Social, "account", {"账号", "用户名", "社交账号", "account", "username"}},
    {EntryKind::Social, "uid", {"uid", "用户id", "用户编号"}},
    {EntryKind::Identity, "document_no", {"证件号", "证件号码", "身份证号", "护照号", "document number"}},
    {EntryKind::Wifi, "password", {"wifi密码", "无线密码", "密码", "password"}},
    {EntryKind::Wifi, "router_address", {"路由器地址", "网关", "管理地址", "router"}},
    {EntryKind::Wallet, "mnemonic", {"助记词", "seed", "seed phrase", "mnemonic"}},
    {EntryKind::Api, "access_key_id", {"access key", "access key id", "ak", "app key"}},
    {EntryKind::Api, "secret_access_key", {"secret key", "secret access key", "sk", "app secret"}},
};
// clang-format on
static_assert(std::size(kAliases) == 58);

// Bullet, heading and quote marks that may stand before a label. normalize_label and
// normalized_longer_than both strip them through this one test; if the two disagreed, the length
// check could reject a label that normalises to a known word.
bool is_leading_mark(char32_t c) {
  switch (c) {
    case U'#':
    case U'*':
    case U'-':
    case U'>':
    case U'\u00B7':
    case U'\u2022':
    case U'\uFF0A':
      return true;
    default:
      return false;
  }
}

// Byte length of the separator starting at `i`, or 0. All separators begin
// with a lead byte, so a byte scan finds the same places as a scalar scan.
std::size_t separator_at(std::string_view s, std::size_t i) {
  switch (s[i]) {
    case ':':
    case '\t':
      return 1;
    // "=>" has to be taken as one separator of two bytes. With a length of 1, "user=>bob" would
    // give the value ">bob" instead of "bob".
    case '=':
      return (i + 1 < s.size() && s[i + 1] == '>') ? 2 : 1;
    // Other full-width marks share this lead byte ("，" is EF BC 8C), so all three bytes are
    // compared. Near the end of the line substr returns a shorter view, which compares unequal
    // rather than reading past the end.
    case '\xEF':  // "：" EF BC 9A, "＝" EF BC 9D
      if (s.substr(i, 3) == "\xEF\xBC\x9A" || s.substr(i, 3) == "\xEF\xBC\x9D") return 3;
      return 0;
    case '\xE2':  // "→" E2 86 92
      return s.substr(i, 3) == "\xE2\x86\x92" ? 3 : 0;
    default:
      return 0;
  }
}

// `is_transparent`, together with std::equal_to<> in the map type, lets find() take a string_view
// directly, so a lookup builds no temporary std::string from pasted text.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Vocabulary {
  // Normalised word to one target code per kind position. A word known to one kind has a row for
  // all of them, with kNone in the slots of kinds that don't know it.
  std::unordered_map<std::string, Targets, StringHash, std::equal_to<>> index;
  std::size_t longest = 0;          // bytes: no longer normalised label can match
  std::size_t longest_scalars = 0;  // the same in scalars
};

// Fills the index kind by kind. Within a kind the order of the add calls is the precedence: common
// words, then field keys and labels, then aliases. The order of the kinds has no effect, since
// each writes only its own slot.
Vocabulary build_vocabulary() {
  Vocabulary v;
  auto add = [&](std::size_t pos, std::string_view word, std::int8_t code) {
    // Words go through the same normalisation as pasted labels, so both sides meet in one form:
    // "user name" is stored as "username" and matches "User_Name" in the text.
    std::string n = normalize_label(word);
    if (n.empty()) return;
    v.longest = std::max(v.longest, n.size());
    v.longest_scalars = std::max(v.longest_scalars, text::scalar_count(n));
    // The array must be filled explicitly: a zeroed one would read as kTitle (0) for every kind
    // instead of kNone (-1).
    Targets blank;
    blank.fill(detail::kNone);
    // try_emplace leaves an existing row alone, so a word shared by several kinds keeps the slots
    // that earlier kinds filled; `blank` is used only for a word seen for the first time.
    auto& targets = v.index.try_emplace(std::move(n), blank).first->second;
    // First match wins: keep what an earlier step already gave this kind.
    if (targets[pos] == detail::kNone) targets[pos] = code;
  };
  for (EntryKind kind : EntryKind::ALL) {
    const std::size_t pos = kind.position();
    for (auto w : kTitleWords)
      add(pos, w, detail::kTitle);
    for (auto w : kCategoryWords)
      add(pos, w, detail::kCategory);
    for (auto w : kNotesWords)
      add(pos, w, detail::kNotes);
    for (auto w : kTagsWords)
      add(pos, w, detail::kTags);
    const auto rows = kind.fields();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Row 0 becomes code 4, row 1 code 5 and so on. KindTally and the parser turn the row back
      // into a bit of a 32-bit mask, so a kind's table must not grow past 32 rows.
      const auto code = static_cast<std::int8_t>(detail::kFieldBase + r);
      add(pos, rows[r].key, code);
      add(pos, rows[r].label, code);
    }
    for (const AliasRow& row : kAliases) {
      if (row.kind != kind) continue;
      std::size_t r = 0;
      // Linear search for the row that the alias names; `r` ends at rows.size() when the key is
      // not in this kind's table.
      while (r < rows.size() && rows[r].key != row.key)
        ++r;
      if (r == rows.size()) {
        // Static tables: only a programming error can get here.
        std::fputs("别名表里的 key 必须在这个类型的字段表里\n", stderr);
        std::abort();
      }
      for (auto alias : row.aliases) {
        if (!alias.empty()) add(pos, alias, static_cast<std::int8_t>(detail::kFieldBase + r));
      }
    }
  }
  return v;
}

// The local static is initialised once, even when several threads make the first call together. It
// is never changed afterwards, so the Targets pointers handed out by the find functions stay valid
// until static destruction.
const Vocabulary& vocabulary() {
  static const Vocabulary v = build_vocabulary();
  return v;
}

}  // namespace

namespace detail {

const Targets* find_normalized(std::string_view normalized) {
  const Vocabulary& v = vocabulary();
  // Expects text already in normalize_label form. Anything longer in bytes than the longest stored
  // word can't match, so it is turned away before it is hashed.
  if (normalized.empty() || normalized.size() > v.longest) return nullptr;
  auto it = v.index.find(normalized);
  return it == v.index.end() ? nullptr : &it->second;
}

// The scalar count runs on the raw label first, so a long value is never lower-cased or copied
// just to fail the lookup. When that check is not sure, the byte limit in find_normalized still
// applies to the normalised text.
const Targets* find_label(std::string_view label) {
  if (normalized_longer_than(label, vocabulary().longest_scalars)) return nullptr;
  WipingString n(normalize_label(label));
  return find_normalized(n.str());
}

// kNone covers two cases: no kind knows the label, or only other kinds do. Callers that need to
// tell them apart use find_label, as the parser does for its tally.
std::int8_t lookup_code(EntryKind kind, std::string_view label) {
  const Targets* t = find_label(label);
  return t ? (*t)[kind.position()] : kNone;
}

bool normalized_longer_than(std::string_view label, std::size_t limit) {
  // Only the start needs trimming, because white space further on is skipped by the counting loop
  // anyway.
  const std::string_view s = text::trim_start(label);
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    // decode_at advances `next`, not `pos`, so the first scalar that is not a mark is left for the
    // counting loop. Marks after a space are not leading: in "# #tag" only the first "#" is
    // dropped, here and in normalize_label alike.
    if (!is_leading_mark(text::decode_at(s, next))) break;
    pos = next;
  }
  std::size_t kept = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    // A real U+FFFD in the text is three bytes long in UTF-8, so the step length tells it from the
    // replacement returned for an ill-formed byte.
    const char32_t c = text::decode_at(s, pos);
    // Ill-formed bytes may join into one scalar once the white space between
    // them is dropped; past one, the count proves nothing.
    if (c == 0xFFFD && pos - at != 3) return false;
    // Must drop the same scalars as the last loop of normalize_label. Counting one that
    // normalisation removes could push a valid label over the limit: with limit 3, "a-b c" keeps
    // three scalars and is still looked up.
    if (c == U'-' || c == U'.' || c == U'_' || text::is_white_space(c)) continue;
    if (++kept > limit) return true;
  }
  return false;
}

LabelTarget to_target(EntryKind kind, std::int8_t code) {
  switch (code) {
    case kTitle:
      return {LabelTarget::Title, {}, {}};
    case kCategory:
      return {LabelTarget::Category, {}, {}};
    case kNotes:
      return {LabelTarget::Notes, {}, {}};
    case kTags:
      return {LabelTarget::Tags, {}, {}};
    default: {
      // Code 6 gives row 2. The range is not checked: kNone would become -5 and, once cast, an
      // enormous index.
      const FieldDef& def = kind.fields()[static_cast<std::size_t>(code - kFieldBase)];
      return LabelTarget::field(def.key, def.label);
    }
  }
}

std::optional<EntryKind> KindTally::best() const {
  int best = 0;
  int holders = 0;
  std::size_t best_pos = 0;
  for (std::size_t p = 0; p < masks_.size(); ++p) {
    // The score is the number of different fields seen, since a repeated label sets the same bit
    // again. Title, category, notes and tags set no bit and so favour no kind.
    const int score = std::popcount(masks_[p]);
    if (score > best) {
      best = score;
      holders = 1;
      best_pos = p;
    } else if (score == best) {
      // Scores 1, 3, 3, 2 end with best 3 and two holders, hence no suggestion; a later 4 would
      // reset the count to one. Kinds with score 0 are counted while best is 0, which the test for
      // best == 0 below covers.
      ++holders;
    }
  }
  // Two kinds sharing the top score is no suggestion at all.
  if (best == 0 || holders != 1) return std::nullopt;
  // The masks are indexed by EntryKind::position(), so this cast relies on positions and
  // EntryKind::Value numbers being the same.
  return EntryKind(static_cast<EntryKind::Value>(best_pos));
}

std::string join3(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  // Reserving the full length keeps the appends from reallocating, which would leave a partial
  // copy of the text in freed memory.
  out.reserve(a.size() + b.size() + c.size());
  out.append(a);
  out.append(b);
  out.append(c);
  return out;
}

}  // namespace detail

// Both halves are views into `line` and live no longer than its text. Only the first separator
// splits, so "密码: a=b" gives "密码" and " a=b". The value may be empty in this form, and neither
// half is trimmed.
std::optional<std::pair<std::string_view, std::string_view>> split_once_separator(
    std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::size_t len = separator_at(line, i);
    if (len == 0) continue;
    const std::string_view label = line.substr(0, i);
    if (!text::is_blank(label)) return std::pair{label, line.substr(i + len)};
    break;  // the earliest separator decides; a blank label falls to the double space
  }
  // Fallback for aligned columns such as "用户名  bob". It is stricter than a real separator, since
  // two spaces also turn up in prose: the label must be short and a value must follow.
  const std::size_t gap = line.find("  ");
  if (gap == std::string_view::npos) return std::nullopt;
  const std::string_view label = line.substr(0, gap);
  const std::string_view value = text::trim_start(line.substr(gap + 2));
  // 20 scalars take at most 80 bytes; the byte test keeps long lines cheap.
  if (label.size() > 80 || text::scalar_count(label) > 20) return std::nullopt;
  if (text::is_blank(label) || value.empty()) return std::nullopt;
  return std::pair{label, value};
}

// Trims, strips the leading marks, lower-cases, then removes hyphens, dots, underscores and white
// space: "- User_Name " becomes "username". The result may be empty, which find_normalized treats
// as unknown.
std::string normalize_label(std::string_view label) {
  std::string_view s = text::trim(label);
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_leading_mark(text::decode_at(s, next))) break;
    pos = next;
  }
  s = text::trim(s.substr(pos));
  std::string lower = text::to_lower(s);
  std::string out;
  out.reserve(lower.size());
  std::size_t p = 0;
  while (p < lower.size()) {
    const std::size_t start = p;
    const char32_t c = text::decode_at(lower, p);
    if (c == U'-' || c == U'.' || c == U'_' || text::is_white_space(c)) continue;
    // Copies the original bytes instead of encoding `c` again, so an ill-formed byte stays as it
    // was and doesn't turn into U+FFFD.
    out.append(lower, start, p - start);
  }
  // A label may be part of a pasted value (the nested-label check).
  tuq::wipe(lower);
  return out;
}

std::optional<LabelTarget> lookup(EntryKind kind, std::string_view label) {
  const std::int8_t code = detail::lookup_code(kind, label);
  if (code == detail::kNone) return std::nullopt;
  return detail::to_target(kind, code);
}

// Recognises a notes line that was written for a repeated or refused secret value. Both parts must
// hold: one of the known endings, and a label before it that names a Secret field of this kind.
// The endings must stay in step with those the parser and finish_entry append.
bool is_kept_secret_line(EntryKind kind, std::string_view line) {
  // The endings a paste or an import gives such lines: repeated, or refused
  // by one of the checks a secret value can fail.
  auto ends_in = [line](std::string_view reason) {
    // "（" and "）" take three bytes each, hence the 6; the strict comparison also demands some text
    // before the bracket. kAlreadyFilled carries its own brackets and is therefore compared
    // directly below.
    return line.size() > reason.size() + 6 && line.ends_with("）") &&
           line.substr(0, line.size() - 3).ends_with(reason) &&
           line.substr(0, line.size() - 3 - reason.size()).ends_with("（");
  };
  if (!line.ends_with(detail::kAlreadyFilled) && !ends_in(detail::kPlaceholderReason) &&
      !ends_in(detail::kNestedLabelReason)) {
    return false;
  }
  auto names_secret = [kind](std::string_view label) {
    const auto target = lookup(kind, label);
    if (!target || target->tag != LabelTarget::Field) return false;
    const FieldDef* def = kind.field_def(target->key);
    return def != nullptr && def->ty == FieldType::Secret;
  };
  if (const auto split = split_once_separator(line); split && names_secret(split->first))
    return true;
  // A column's line is its header, ": " and the value, and a header may hold
  // a separator of its own that the label lookup reads past ("取\t款密码"):
  // any header before a ": " that names a secret field keeps the line out.
  for (std::size_t at = line.find(": "); at != std::string_view::npos;
       at = line.find(": ", at + 2)) {
    // The whole prefix is looked up, not just the piece since the previous ": ". For "a: b: c" the
    // tries are "a" and then "a: b".
    if (names_secret(line.substr(0, at))) return true;
  }
  return false;
}

// Empty pieces are dropped and duplicates are kept: "a,, b/c" gives a, b, c. A tab is trimmed from
// the ends of a piece but doesn't divide it.
std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> tags;
  auto take = [&](std::string_view piece) {
    piece = text::trim(piece);
    if (!piece.empty()) tags.emplace_back(piece);
  };
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = text::decode_at(text, pos);
    switch (c) {
      case U',':
      case U'\uFF0C':
      case U';':
      case U'\uFF1B':
      case U'/':
      case U'|':
      case U' ':
        // `at` is where the delimiter starts and `pos` is just past it, so three-byte delimiters
        // such as "，" are cut out whole.
        take(text.substr(start, at - start));
        start = pos;
        break;
      default:
        break;
    }
  }
  take(text.substr(start));
  return tags;
}

bool is_title_candidate(std::string_view line) {
  // 60 scalars take at most 240 bytes, so longer lines are refused without being decoded. A line
  // that splits is refused below even when its label is unknown, which keeps a bare URL, with its
  // colon, from becoming the title.
  if (line.size() > 60 * 4 || text::scalar_count(line) > 60) return false;
  return !split_once_separator(line).has_value();
}

}  // namespace tuq::entry::paste
