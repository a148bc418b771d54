/*
 * Turns an entry payload into what is displayed: a status badge, a subtitle, a website line and
 * the full detail record. The badge follows the entry's kind, and for a game also the caller's
 * clock: temporary_ban_until reads the end of the ban and timed_ban_badge weighs it against
 * now_ms. Subtitle and website both go through plain_first_line, which accepts text values only.
 * to_detail carries secret values too, so it puts notes, field values and old passwords in
 * WipingString. No state is kept between calls.
 */
#include "tuq/commands/entry_view.hpp"

#include <array>

#include "tuq/base/text.hpp"

namespace tuq::commands {
namespace {

using entry::EntryKind;
using entry::EntryPayload;

EntryStatusDto badge(std::string kind, std::string label,
                     std::optional<std::int64_t> until = std::nullopt) {
  return EntryStatusDto{std::move(kind), std::move(label), until};
}

std::optional<EntryStatusDto> valid_until(const EntryPayload& payload, std::string_view key) {
  std::optional<std::string> date = payload.text(key);
  if (!date) return std::nullopt;
  // The date goes into the label as stored text and `until` stays empty; only the temporary ban
  // badge carries an end time.
  return badge("valid_until", "有效至 " + *date);
}

std::optional<EntryStatusDto> game_status(const EntryPayload& payload, std::int64_t now_ms) {
  // A missing ban_status compares unequal to any string, so such a game falls through and ends as
  // "normal".
  if (payload.text("ban_status") == "permanent") return badge("permanent_ban", "永久封禁");
  return timed_ban_badge(temporary_ban_until(payload), now_ms);
}

// The first line of a plain text field, trimmed; none when the field holds
// no such value or the line is empty.
std::optional<std::string> plain_first_line(const EntryPayload& payload, std::string_view key) {
  std::optional<entry::FieldValue> value = payload.field(key);
  if (!value || !value->is_text()) return std::nullopt;
  std::string_view line = value->str();
  line = line.substr(0, line.find('\n'));
  line = text::trim(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

bool has_web_scheme(std::string_view line) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (line.size() >= scheme.size() && text::ascii_lower(line.substr(0, scheme.size())) == scheme)
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> temporary_ban_until(const EntryPayload& payload) {
  if (payload.kind != EntryKind::Game || payload.text("ban_status") != "temporary") {
    return std::nullopt;
  }
  const std::optional<std::string> until_text = payload.text("ban_until");
  return until_text ? text::parse_i64(*until_text) : std::nullopt;
}

EntryStatusDto timed_ban_badge(std::optional<std::int64_t> until, std::int64_t now_ms) {
  // The end is exclusive: with until 1000 the ban shows at 999 and is gone at 1000. No end at all
  // also reads as normal.
  if (until && now_ms < *until) return badge("temporary_ban", "临时封禁", until);
  return badge("normal", "正常");
}

std::optional<EntryStatusDto> entry_status(const EntryPayload& payload, std::int64_t now_ms) {
  switch (payload.kind.value()) {
    case EntryKind::Game:
      return game_status(payload, now_ms);
    case EntryKind::Cdkey:
      // Order matters: redeemed hides an expiry date, and an expiry date hides "available".
      if (payload.bool_field("redeemed")) return badge("redeemed", "已兑换");
      if (auto until = valid_until(payload, "expires_at")) return until;
      return badge("available", "未兑换");
    case EntryKind::Identity:
      return valid_until(payload, "valid_until");
    case EntryKind::Api:
      return valid_until(payload, "expires_at");
    default:
      return std::nullopt;
  }
}

std::optional<std::string> entry_subtitle(const EntryPayload& payload) {
  if (payload.kind != EntryKind::Game) return std::nullopt;
  return plain_first_line(payload, "account");
}

std::optional<std::string> entry_website(const EntryPayload& payload) {
  for (std::string_view key : {"url", "urls", "console_url", "endpoint"}) {
    std::optional<std::string> line = plain_first_line(payload, key);
    if (line && has_web_scheme(*line)) return line;
  }
  return std::nullopt;
}

std::string first_line_of(std::string_view search_text) {
  std::string_view line = search_text.substr(0, search_text.find('\n'));
  // Drops the '\r' only when a newline cut the line: "a\r\nb" gives "a", while a lone "a\r" stays
  // whole.
  if (line.size() < search_text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

EntryDetail to_detail(const EntryPayload& payload, std::int64_t version,
                      std::int64_t created_fallback, std::int64_t updated_at) {
  EntryDetail detail;
  detail.uuid = payload.uuid;
  detail.kind = std::string(payload.kind.key());
  detail.title = payload.title;
  detail.category = payload.category;
  detail.tags = payload.tags;
  detail.notes = WipingString(payload.notes);
  detail.favorite = payload.favorite;
  for (const entry::PasswordHistoryEntry& old : payload.password_history) {
    // Null when the kind defines no such field; the old password is then kept under a generic
    // label.
    const entry::FieldDef* def = payload.kind.field_def(old.field_key);
    detail.password_history.push_back(
        PasswordHistoryDto{old.field_key, def ? std::string(def->label) : std::string("密码"),
                           WipingString(old.value), old.changed_at});
  }
  // Walks the kind's definitions, so a field without a value still appears, as empty text.
  for (const entry::FieldDef& def : payload.kind.fields()) {
    std::optional<entry::FieldValue> value = payload.field(def.key);
    // Either side is enough: a secret value stays marked even where the definition has another
    // type.
    const bool secret = def.ty == entry::FieldType::Secret || (value && value->is_secret());
    detail.fields.push_back(FieldDto{
        std::string(def.key), std::string(def.label), std::string(entry::field_type_key(def.ty)),
        WipingString(value ? value->as_text() : std::string()), secret});
  }
  // Zero or a negative time counts as unset.
  detail.created_at = payload.created_at >= 1 ? payload.created_at : created_fallback;
  detail.updated_at = updated_at;
  detail.version = version;
  return detail;
}

}  // namespace tuq::commands
