#pragma once
// Synchronisation, conflicts, devices and the host's settings: thin layers
// over the shared state, the synchronisation round, the conflict settlement
// and the server client.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tuq/client/command_error.hpp"
#include "tuq/client/flow.hpp"
#include "tuq/client/sync_report.hpp"
#include "tuq/commands/context.hpp"
#include "tuq/commands/dto.hpp"

namespace tuq::commands {

// ---- sync_commands.cpp ----

// One synchronisation round on the calling thread (no tuq://sync event: the
// page uses the answer).
client::CommandResult<client::SyncReport> sync_now(const Context& ctx);

// Fills in every missing search text; how many records got one.
client::CommandResult<std::int64_t> rebuild_indexes(const Context& ctx);

// The open conflicts, oldest first; works while the vault is locked. The
// title is the first line of the synced record's search text, else the uuid.
client::CommandResult<std::vector<ConflictDto>> conflicts(const Context& ctx);

// Settles one conflict (use_local: keep this device's copy) and rebuilds
// that entry's search text.
client::CommandResult<void> resolve_conflict(const Context& ctx, std::string_view uuid,
                                             bool use_local);

// ---- device_commands.cpp ----

// The account's devices in the server's order.
client::CommandResult<std::vector<DeviceDto>> devices(const Context& ctx);

// Revokes a device; the id is not checked here.
client::CommandResult<void> revoke_device(const Context& ctx, std::int64_t device_id);

// ---- setting_commands.cpp ----

// Stores the poll interval (0: off; else clamped to 5..3600).
client::CommandResult<StatusDto> set_poll_interval(const Context& ctx, std::uint64_t seconds);

// Sets the server URL; the online permission is withdrawn until the next
// accepted version-policy check.
client::CommandResult<StatusDto> set_server_url(const Context& ctx, std::string_view url);

// Withdraws the online permission.
void pause_online(const Context& ctx);

// Writes "[selftest] {report as compact JSON}" to standard error.
void report_self_test(const nlohmann::json& report);

// The flow-test plan from the context's environment: none while the switch
// is off.
client::CommandResult<std::optional<client::flow::FlowPlan>> flow_test_plan(const Context& ctx);

// "1.0.1".
std::string_view app_version();

// ---- update_commands.cpp ----

// Through the context's update service; without one, a CommandError.
client::CommandResult<nlohmann::ordered_json> check_update(const Context& ctx);
client::CommandResult<void> install_update(const Context& ctx);

}  // namespace tuq::commands
