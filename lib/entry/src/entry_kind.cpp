/*
 * Holds the fixed tables that describe each entry kind and the lookups over them. A kind is
 * handled as a position: the same number indexes the key list and the table of fields and titles,
 * so both must keep the order in which the kinds are declared. Text enters through a lenient
 * reader that falls back to login or a strict one that reports an error, and key() turns a kind
 * back into text. Everything handed out is a view or pointer into constant tables that live as
 * long as the program, so callers neither copy nor free it.
 */
#include "tuq/entry/entry_kind.hpp"

#include <ostream>

namespace tuq::entry {

namespace {

// Keys in position (declaration) order.
constexpr std::string_view kKeys[] = {
    "login", "bank",   "payment",  "server", "game",   "email", "website", "cdkey",
    "note",  "social", "identity", "wifi",   "wallet", "api",   "other",
};
// This catches a missing or extra key, but not two keys that changed places: that would still
// compile and give both kinds the wrong key.
static_assert(std::size(kKeys) == 15);

// The table import marks a filled field with bit 1u << row in a 32-bit mask, so no field list may
// grow past 32 rows. The longest, for games, has 12.
constexpr FieldDef kLoginFields[] = {
    {"username", "用户名", FieldType::Text, true},
    {"password", "密码", FieldType::Secret, false},
    {"urls", "网址", FieldType::Multiline, true},
    {"totp_secret", "TOTP 密钥", FieldType::Secret, false},
};

// A field's type belongs to its row, not to its key: phone is Secret here but Text for payment,
// game, email and social entries.
constexpr FieldDef kBankFields[] = {
    {"bank_name", "开户行", FieldType::Text, true},
    {"account_name", "开户人", FieldType::Text, true},
    {"account_no", "银行账号", FieldType::Secret, false},
    {"card_no", "卡号", FieldType::Secret, false},
    {"pin", "取款密码", FieldType::Secret, false},
    {"branch", "开户网点", FieldType::Text, true},
    {"phone", "预留手机号", FieldType::Secret, false},
};

constexpr FieldDef kPaymentFields[] = {
    {"account", "账号 / 手机号", FieldType::Text, true},
    {"password", "登录密码", FieldType::Secret, false},
    {"payment_password", "支付密码", FieldType::Secret, false},
    {"phone", "绑定手机", FieldType::Text, true},
    {"email", "绑定邮箱", FieldType::Text, true},
    {"real_name", "实名姓名", FieldType::Text, true},
};

// The paste check picks its shape rules by key, so renaming port or console_url would silently
// drop their checks. private_key is Multiline, so a line break alone does not get its table row
// refused, as it would under a Text column.
constexpr FieldDef kServerFields[] = {
    {"host", "主机 / IP", FieldType::Text, true},
    {"port", "端口", FieldType::Text, true},
    {"protocol", "协议", FieldType::Text, true},
    {"username", "用户名", FieldType::Text, true},
    {"password", "密码", FieldType::Secret, false},
    {"auth_type", "认证方式", FieldType::Text, true},
    {"private_key", "私钥", FieldType::Multiline, false},
    {"passphrase", "私钥口令", FieldType::Secret, false},
    {"jump_host", "跳板机", FieldType::Text, true},
    {"console_url", "控制台地址", FieldType::Text, true},
};

constexpr FieldDef kGameFields[] = {
    {"account", "账号", FieldType::Text, true},
    {"password", "登录密码", FieldType::Secret, false},
    {"transaction_password", "交易密码", FieldType::Secret, false},
    {"email", "绑定邮箱", FieldType::Text, true},
    {"phone", "绑定手机", FieldType::Text, true},
    {"region", "区服", FieldType::Text, true},
    {"character_id", "角色 ID", FieldType::Text, true},
    {"bind_info", "绑定信息（密保等）", FieldType::Multiline, false},
    {"ban_status", "封禁状态", FieldType::Text, false},
    {"ban_duration", "封禁时长", FieldType::Text, false},
    {"ban_unit", "封禁单位", FieldType::Text, false},
    {"ban_until", "预计解封时间", FieldType::Text, false},
};

// The key address also appears for identity and wallet entries; the paste check treats it as an
// e-mail address for this kind only.
constexpr FieldDef kEmailFields[] = {
    {"address", "邮箱地址", FieldType::Text, true},
    {"password", "密码 / 授权码", FieldType::Secret, false},
    {"phone", "绑定手机", FieldType::Text, true},
    {"recovery_email", "备用邮箱", FieldType::Text, true},
};

constexpr FieldDef kWebsiteFields[] = {
    {"url", "网址", FieldType::Text, true},
    {"username", "用户名", FieldType::Text, true},
    {"password", "密码", FieldType::Secret, false},
    {"otp", "二次验证", FieldType::Secret, false},
    {"register_email", "注册邮箱", FieldType::Text, true},
};

// redeemed is the only Bool field in these tables. A pasted answer for it must be readable as yes
// or no, and a table import stores the boolean, not the pasted words.
constexpr FieldDef kCdkeyFields[] = {
    {"key", "CDKEY", FieldType::Secret, false},
    {"product", "产品 / 游戏", FieldType::Text, true},
    {"platform", "平台", FieldType::Text, true},
    {"redeemed", "是否已兑换", FieldType::Bool, false},
    {"redeemed_at", "兑换时间", FieldType::Text, false},
    {"bound_account", "绑定账号", FieldType::Text, true},
    {"expires_at", "有效期", FieldType::Text, false},
};

constexpr FieldDef kNoteFields[] = {
    {"body", "内容", FieldType::Multiline, false},
};

constexpr FieldDef kSocialFields[] = {
    {"account", "账号 / 用户名", FieldType::Text, true},
    {"password", "登录密码", FieldType::Secret, false},
    {"phone", "绑定手机", FieldType::Text, true},
    {"email", "绑定邮箱", FieldType::Text, true},
    {"nickname", "昵称", FieldType::Text, true},
    {"uid", "UID", FieldType::Text, true},
    {"recovery_codes", "恢复代码", FieldType::Secret, false},
};

constexpr FieldDef kIdentityFields[] = {
    {"document_type", "证件类型", FieldType::Text, true},
    {"name", "姓名", FieldType::Text, true},
    {"document_no", "证件号码", FieldType::Secret, false},
    {"birth_date", "出生日期", FieldType::Text, false},
    {"issuer", "签发机关", FieldType::Text, true},
    {"valid_from", "有效期起", FieldType::Text, false},
    {"valid_until", "有效期止", FieldType::Text, false},
    {"nationality", "国籍 / 地区", FieldType::Text, true},
    {"address", "证件地址", FieldType::Text, false},
};

constexpr FieldDef kWifiFields[] = {
    {"password", "Wi-Fi 密码", FieldType::Secret, false},
    {"security", "安全类型", FieldType::Text, true},
    {"router_address", "路由器地址", FieldType::Text, true},
    {"admin_username", "管理账号", FieldType::Text, true},
    {"admin_password", "管理密码", FieldType::Secret, false},
    {"broadband_account", "宽带账号", FieldType::Text, true},
    {"broadband_password", "宽带密码", FieldType::Secret, false},
};

constexpr FieldDef kWalletFields[] = {
    {"wallet_type", "钱包类型", FieldType::Text, true},
    {"network", "网络 / 链", FieldType::Text, true},
    {"address", "钱包地址", FieldType::Text, true},
    {"mnemonic", "助记词", FieldType::Secret, false},
    {"private_key", "私钥", FieldType::Secret, false},
    {"keystore_password", "Keystore 密码", FieldType::Secret, false},
    {"exchange_account", "交易平台账号", FieldType::Text, true},
};

constexpr FieldDef kApiFields[] = {
    {"access_key_id", "Access Key ID", FieldType::Secret, false},
    {"secret_access_key", "Secret Access Key", FieldType::Secret, false},
    {"api_token", "API Token", FieldType::Secret, false},
    {"endpoint", "接口地址", FieldType::Text, true},
    {"environment", "环境", FieldType::Text, true},
    {"scope", "权限范围", FieldType::Text, true},
    {"expires_at", "到期时间", FieldType::Text, false},
};

// These are field keys, not labels or values. None of the title lists names a Secret field; keep
// it that way, or a password could end up in a title.
constexpr std::string_view kLoginTitles[] = {"url", "urls", "username"};
constexpr std::string_view kBankTitles[] = {"bank_name", "account_name"};
constexpr std::string_view kPaymentTitles[] = {"account", "real_name"};
constexpr std::string_view kServerTitles[] = {"host", "console_url"};
constexpr std::string_view kGameTitles[] = {"account"};
constexpr std::string_view kEmailTitles[] = {"address"};
constexpr std::string_view kWebsiteTitles[] = {"url", "urls", "username"};
constexpr std::string_view kCdkeyTitles[] = {"product", "platform"};
// body is Multiline, so text taken from it for a title can contain line breaks.
constexpr std::string_view kNoteTitles[] = {"body"};
constexpr std::string_view kSocialTitles[] = {"account", "nickname", "uid"};
constexpr std::string_view kIdentityTitles[] = {"name", "document_type"};
constexpr std::string_view kWifiTitles[] = {"router_address", "admin_username"};
constexpr std::string_view kWalletTitles[] = {"address", "network"};
constexpr std::string_view kApiTitles[] = {"endpoint", "environment"};

// Both spans only point at the arrays above and own nothing. Those arrays have static storage, so
// the spans cannot dangle.
struct KindTables {
  std::span<const FieldDef> fields;
  std::span<const std::string_view> titles;
};

// Indexed by position.
const KindTables kTables[] = {
    {kLoginFields, kLoginTitles},
    {kBankFields, kBankTitles},
    {kPaymentFields, kPaymentTitles},
    {kServerFields, kServerTitles},
    {kGameFields, kGameTitles},
    {kEmailFields, kEmailTitles},
    {kWebsiteFields, kWebsiteTitles},
    {kCdkeyFields, kCdkeyTitles},
    {kNoteFields, kNoteTitles},
    {kSocialFields, kSocialTitles},
    {kIdentityFields, kIdentityTitles},
    {kWifiFields, kWifiTitles},
    {kWalletFields, kWalletTitles},
    {kApiFields, kApiTitles},
    {{}, {}},
};
// The last row, for "other", is deliberately empty but must stay: without it, position 14 would
// read past the end of the table.
static_assert(std::size(kTables) == 15);

}  // namespace

std::string_view field_type_key(FieldType ty) {
  switch (ty) {
    case FieldType::Text:
      return "text";
    case FieldType::Secret:
      return "secret";
    case FieldType::Multiline:
      return "multiline";
    case FieldType::Bool:
      return "bool";
  }
  // Reached only for a value that no case names, such as a bad cast. Leaving out a default label
  // lets the compiler warn when a new type is not handled above.
  return "text";
}

// Matching is exact and case-sensitive: "wifi" gives position 11, while "WiFi" or an empty string
// gives Login. The caller cannot tell that fallback from a real "login"; use from_key where
// unknown text must be noticed.
EntryKind EntryKind::parse(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (kKeys[i] == text) return EntryKind(static_cast<Value>(i));
  }
  return EntryKind::Login;
}

// The same exact match as parse, but unknown text becomes a read error instead of Login.
json::ReadResult<EntryKind> EntryKind::from_key(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (kKeys[i] == text) return EntryKind(static_cast<Value>(i));
  }
  // For "foo" the message reads: unknown variant `foo`, expected one of `login`, `bank` and so on
  // through `other`. Building it from kKeys keeps it in step with the accepted keys.
  std::string msg = "unknown variant `" + std::string(text) + "`, expected one of ";
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (i) msg += ", ";
    msg += "`";
    msg += kKeys[i];
    msg += "`";
  }
  return fail(json::ReadError{std::move(msg)});
}

// Since the keys are distinct, from_key applied to this result gives the same kind back.
std::string_view EntryKind::key() const {
  return kKeys[position()];
}

std::span<const FieldDef> EntryKind::fields() const {
  return kTables[position()].fields;
}

// Returns null when this kind has no such field, which is the case for every key of "other", so
// callers must test the pointer. "address" is found for Email but not for Login.
const FieldDef* EntryKind::field_def(std::string_view key) const {
  for (const FieldDef& def : fields()) {
    if (def.key == key) return &def;
  }
  return nullptr;
}

// Empty for "other", so a caller needs its own fallback when no candidate yields a title.
std::span<const std::string_view> EntryKind::title_candidates() const {
  return kTables[position()].titles;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the key in failure
// messages instead of raw bytes.
void PrintTo(EntryKind k, std::ostream* os) {
  *os << k.key();
}

}  // namespace tuq::entry
