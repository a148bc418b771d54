// The rows of the command table. Each handler only reads its bound keys and
// calls the command function of the same name; the binding is the
// dispatcher's, from the row.
#include "tuq/commands/command_table.hpp"

#include <array>

#include "answer.hpp"
#include "tuq/commands/account_commands.hpp"
#include "tuq/commands/bind.hpp"
#include "tuq/commands/entry_commands.hpp"
#include "tuq/commands/kind_commands.hpp"
#include "tuq/commands/paste_commands.hpp"
#include "tuq/commands/status.hpp"
#include "tuq/commands/sync_commands.hpp"

namespace tuq::commands {
namespace {

using client::CommandResult;
using detail::answered;
using detail::to_answer;
using A = ArgType;
using Answer = CommandResult<OrderedJson>;

// Keys are checked in the order listed, which decides the one reported when several are wrong. A
// handler must read the same spelling with the accessor that fits the type, such as text() for
// Text and opt_text() for OptText; a mismatch compiles and fails only when the command runs.
constexpr ArgSpec kUrl[] = {{"url", A::Text}};
// Shared by login and remember_password: a change here changes what both accept.
constexpr ArgSpec kNamePassword[] = {{"loginName", A::Text}, {"password", A::Text}};
constexpr ArgSpec kRegister[] = {
    {"loginName", A::Text}, {"password", A::Text}, {"recoveryCode", A::Text}};
// With all three optional, list_entries also runs on empty arguments, and an absent
// include_deleted is then taken as false.
constexpr ArgSpec kListEntries[] = {
    {"keyword", A::OptText}, {"kind", A::OptText}, {"include_deleted", A::OptBool}};
constexpr ArgSpec kUuid[] = {{"uuid", A::Text}};
// Only kind and title are required. Without uuid, save_entry makes up a new one; without
// opened_version it skips the check for a stale editor. On an existing entry saved that way, an
// absent category, tags or notes clears the stored value, while absent fields leave the stored
// ones alone.
constexpr ArgSpec kSaveEntry[] = {{"uuid", A::OptText},      {"kind", A::Text},
                                  {"title", A::Text},        {"category", A::OptText},
                                  {"tags", A::OptTextList},  {"notes", A::OptText},
                                  {"fields", A::OptTextMap}, {"opened_version", A::OptI64}};
constexpr ArgSpec kFavorite[] = {{"uuid", A::Text}, {"favorite", A::Bool}};
constexpr ArgSpec kKindText[] = {{"kind", A::Text}, {"text", A::Text}};
// Any shape of report is bound, null included; only a missing key is refused.
constexpr ArgSpec kReport[] = {{"report", A::Any}};
// Binding refuses negative numbers and fractions but sets no upper limit below that of u64.
constexpr ArgSpec kSeconds[] = {{"seconds", A::U64}};
constexpr ArgSpec kChangePassword[] = {{"old_password", A::Text}, {"new_password", A::Text}};
// Keys are matched by exact spelling: login_name here and the loginName of kNamePassword are
// different keys.
constexpr ArgSpec kRecoveryOpen[] = {{"login_name", A::Text}, {"recovery_code", A::Text}};
constexpr ArgSpec kNewPassword[] = {{"new_password", A::Text}};
// 70000 is refused while binding; an absent length reaches generate_password as an empty optional.
constexpr ArgSpec kLength[] = {{"length", A::OptU16}};
constexpr ArgSpec kDeviceId[] = {{"device_id", A::I64}};
// use_local is a required Bool, so a missing or null choice is refused instead of being read as
// false.
constexpr ArgSpec kResolve[] = {{"uuid", A::Text}, {"use_local", A::Bool}};

using Ctx = const Context&;
using Args = const BoundArgs&;

// The size must follow the rows: one row too many does not compile, but one too few leaves an
// empty row at the end. The last two places of a row are the handlers run and write. dispatch
// prefers write when it is set, which is why list_entries can leave run null.
const std::array<CommandSpec, 38> kCommands = {{
    {"app_version", false, {}, [](Ctx, Args) -> Answer { return to_answer(app_version()); }},
    {"status", true, {}, [](Ctx c, Args) { return answered(status(c)); }},
    {"lock", true, {}, [](Ctx c, Args) { return answered(lock(c)); }},
    {"set_server_url", true, kUrl,
     [](Ctx c, Args a) { return answered(set_server_url(c, a.text("url"))); }},
    {"pause_online",
     true,
     {},
     [](Ctx c, Args) -> Answer {
       pause_online(c);
       // A command without a result answers JSON null. The stated return type turns this plain
       // value into a successful Answer.
       return OrderedJson(nullptr);
     }},
    {"register", true, kRegister,
     [](Ctx c, Args a) {
       // All three arguments have the same type, so a swapped pair would still compile: keep the
       // order of register_account's parameters.
       return answered(
           register_account(c, a.text("loginName"), a.text("password"), a.text("recoveryCode")));
     }},
    {"login", true, kNamePassword,
     [](Ctx c, Args a) { return answered(login(c, a.text("loginName"), a.text("password"))); }},
    {"remember_password", false, kNamePassword,
     [](Ctx c, Args a) {
       return answered(remember_password(c, a.text("loginName"), a.text("password")));
     }},
    {"forget_password",
     false,
     {},
     [](Ctx c, Args) -> Answer { return to_answer(forget_password(c)); }},
    {"remembered_login",
     false,
     {},
     [](Ctx c, Args) -> Answer { return to_answer(remembered_login(c)); }},
    {"login_with_remembered",
     true,
     {},
     [](Ctx c, Args) { return answered(login_with_remembered(c)); }},
    {"list_entries", true, kListEntries, nullptr,
     [](Ctx c, Args a) {
       // This handler returns finished JSON text, which dispatch moves into the reply without
       // building or writing a tree. The optional texts are views into the bound arguments, which
       // dispatch keeps until the handler has returned.
       return list_entries_json(c, a.opt_text("keyword"), a.opt_text("kind"),
                                a.opt_boolean("include_deleted"));
     }},
    {"get_entry", true, kUuid,
     [](Ctx c, Args a) { return answered(get_entry(c, a.text("uuid"))); }},
    {"save_entry", true, kSaveEntry,
     [](Ctx c, Args a) {
       // The values are matched to EntryEdit's members by position, so their order must follow the
       // struct. The optional texts, the list and the map are borrowed from `a` and not copied;
       // the edit must not be kept beyond this call.
       const EntryEdit edit{a.opt_text("uuid"),       a.text("kind"),
                            a.text("title"),          a.opt_text("category"),
                            a.opt_text_list("tags"),  a.opt_text("notes"),
                            a.opt_text_map("fields"), a.opt_i64("opened_version")};
       return answered(save_entry(c, edit));
     }},
    {"set_entry_favorite", true, kFavorite,
     [](Ctx c, Args a) {
       return answered(set_entry_favorite(c, a.text("uuid"), a.boolean("favorite")));
     }},
    {"delete_entry", true, kUuid,
     [](Ctx c, Args a) { return answered(delete_entry(c, a.text("uuid"))); }},
    {"entry_kinds", false, {}, [](Ctx, Args) -> Answer { return to_answer(entry_kinds()); }},
    {"parse_paste", false, kKindText,
     [](Ctx, Args a) { return answered(parse_paste(a.text("kind"), a.text("text"))); }},
    {"parse_import", false, kKindText,
     [](Ctx, Args a) { return answered(parse_import(a.text("kind"), a.text("text"))); }},
    {"report_self_test", false, kReport,
     [](Ctx, Args a) -> Answer {
       // Reads the bound copy of the report, since the strings in the original arguments are
       // already wiped at this point.
       report_self_test(a.any("report"));
       return OrderedJson(nullptr);
     }},
    {"flow_test_plan", false, {}, [](Ctx c, Args) { return answered(flow_test_plan(c)); }},
    {"sync_now", true, {}, [](Ctx c, Args) { return answered(sync_now(c)); }},
    {"rebuild_indexes", true, {}, [](Ctx c, Args) { return answered(rebuild_indexes(c)); }},
    {"set_poll_interval", true, kSeconds,
     [](Ctx c, Args a) { return answered(set_poll_interval(c, a.u64("seconds"))); }},
    {"change_password", true, kChangePassword,
     [](Ctx c, Args a) {
       return answered(change_password(c, a.text("old_password"), a.text("new_password")));
     }},
    {"open_vault_with_recovery", true, kRecoveryOpen,
     [](Ctx c, Args a) {
       return answered(open_vault_with_recovery(c, a.text("login_name"), a.text("recovery_code")));
     }},
    {"complete_recovery", true, kNewPassword,
     [](Ctx c, Args a) { return answered(complete_recovery(c, a.text("new_password"))); }},
    {"regenerate_recovery", true, {}, [](Ctx c, Args) { return answered(regenerate_recovery(c)); }},
    {"waiting_recovery_code",
     true,
     {},
     [](Ctx c, Args) { return answered(waiting_recovery_code(c)); }},
    {"acknowledge_recovery_code",
     true,
     {},
     [](Ctx c, Args) { return answered(acknowledge_recovery_code(c)); }},
    {"generate_recovery_code",
     false,
     {},
     [](Ctx, Args) -> Answer { return to_answer(generate_recovery_code()); }},
    {"generate_password", false, kLength,
     [](Ctx, Args a) -> Answer { return to_answer(generate_password(a.opt_u16("length"))); }},
    {"devices", true, {}, [](Ctx c, Args) { return answered(devices(c)); }},
    {"revoke_device", true, kDeviceId,
     [](Ctx c, Args a) { return answered(revoke_device(c, a.i64("device_id"))); }},
    {"conflicts", true, {}, [](Ctx c, Args) { return answered(conflicts(c)); }},
    {"resolve_conflict", true, kResolve,
     [](Ctx c, Args a) {
       return answered(resolve_conflict(c, a.text("uuid"), a.boolean("use_local")));
     }},
    {"check_update", true, {}, [](Ctx c, Args) { return answered(check_update(c)); }},
    {"install_update", true, {}, [](Ctx c, Args) { return answered(install_update(c)); }},
}};

}  // namespace

std::span<const CommandSpec> command_table() {
  // The span views the static array, so it and the rows it shows stay valid while the program
  // runs.
  return kCommands;
}

const CommandSpec* find_command(std::string_view name) {
  // Names are compared exactly, upper and lower case included, and the first match wins: a second
  // row with the same name would not be reached. Null tells dispatch to answer that the command
  // was not found.
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace tuq::commands
