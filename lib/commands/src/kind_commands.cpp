/*
 * Turns the built-in entry kinds and their field definitions into plain DTOs, adding a display
 * label for each kind from a fixed table.
 */
#include "tuq/commands/kind_commands.hpp"

#include <array>

namespace tuq::commands {

std::string_view kind_label(entry::EntryKind kind) {
  // Indexed by position (declaration order), not by listing order.
  static constexpr std::array<std::string_view, 15> kLabels = {
      "登录口令", "银行信息",       "支付账户", "服务器连接", "游戏账号",
      "邮箱账号", "网站账号",       "CDKEY",    "安全笔记",   "社交账号",
      "身份证件", "Wi-Fi / 路由器", "数字钱包", "API 密钥",   "其他"};
  // position() must stay below 15 and follow the table's order: position 0 gives "登录口令", position
  // 14 "其他". A kind added or moved needs the same change in the table.
  return kLabels[kind.position()];
}

std::vector<KindDto> entry_kinds() {
  std::vector<KindDto> kinds;
  kinds.reserve(entry::EntryKind::ALL.size());
  for (entry::EntryKind kind : entry::EntryKind::ALL) {
    KindDto dto{std::string(kind.key()), std::string(kind_label(kind)), {}};
    for (const entry::FieldDef& def : kind.fields()) {
      dto.fields.push_back(FieldDefDto{std::string(def.key), std::string(def.label),
                                       std::string(entry::field_type_key(def.ty)), def.searchable});
    }
    kinds.push_back(std::move(dto));
  }
  return kinds;
}

}  // namespace tuq::commands
