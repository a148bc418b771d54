#include "tuq/commands/dispatch.hpp"

#include <new>
#include <stdexcept>

#include "json_wipe.hpp"
#include "tuq/base/json.hpp"
#include "tuq/base/json_nesting.hpp"
#include "tuq/base/json_release.hpp"
#include "tuq/base/json_wiping.hpp"
#include "tuq/base/memory_reserve.hpp"
#include "tuq/commands/bind.hpp"
#include "tuq/commands/command_table.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;

// Texts that came from outside (a command name, a stored search text) may
// hold ill-formed UTF-8; the writer replaces it instead of throwing.
template <class J>
std::string compact(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

Reply reject_text(const std::string& text) {
  return {false, compact(json(text))};
}

// Every tree here is let go of without allocating: a noexcept destructor
// that allocates ends the program when memory has run out.
Reply reject_error(const client::CommandError& e) {
  json body{{"message", e.message()}};
  const tuq::json::Released let_go(body);
  return {false, compact(body)};
}

// The argument object, or null (every key absent) for anything else.
// Arguments nested deeper than the page ever sends are no argument object:
// writing such a value back out would recurse once per level.
json read_args(std::string_view args_json) {
  if (tuq::json::nests_deeper_than(args_json, tuq::json::kMaxNesting)) return nullptr;
  auto parsed = tuq::json::parse(args_json);
  if (!parsed.ok()) return nullptr;
  json args = std::move(parsed).value();
  if (!args.is_object()) {
    detail::wipe_strings(args);
    return nullptr;
  }
  return args;
}

Reply run(const Context& ctx, const CommandSpec& spec, std::string_view args_json) {
  json args = read_args(args_json);
  const tuq::json::Released let_go_args(args);
  auto bound = bind_args(spec, args);
  detail::wipe_strings(args);
  if (!bound.ok()) return reject_text(bound.error());
  if (spec.write) {
    auto text = spec.write(ctx, *bound);
    if (!text.ok()) return reject_error(text.error());
    return Reply{true, std::move(text->str())};
  }
  auto answer = spec.run(ctx, *bound);
  if (!answer.ok()) return reject_error(answer.error());
  const tuq::json::Released let_go_answer(*answer);
  // Written through a buffer that wipes what it outgrows: answers such as
  // get_entry's hold passwords.
  auto text = tuq::json::write_wiping_replacing(*answer);
  detail::wipe_strings(*answer);
  if (!text.ok()) throw std::runtime_error("answer not written");
  return Reply{true, std::move(text->str())};
}

}  // namespace

bool runs_async(std::string_view name) {
  return name == "check_update" || name == "install_update";
}

Reply dispatch(const Context& ctx, std::string_view name, std::string_view args_json) noexcept {
  try {
    const CommandSpec* spec = find_command(name);
    if (!spec) return reject_text("Command " + std::string(name) + " not found");
    return run(ctx, *spec, args_json);
  } catch (const std::bad_alloc&) {
    memory::rearm_reserve();
    try {
      return reject_error(client::CommandError("内存不够，这条命令没能完成"));
    } catch (...) {
    }
  } catch (...) {
    // A fault of ours, not of the page's input: say so without detail that
    // could quote what was being handled.
  }
  try {
    return reject_error(client::CommandError("内部错误：这条命令没能完成"));
  } catch (...) {
  }
  // Short enough to need no allocation.
  return Reply{false, "\"内部错误\""};
}

}  // namespace tuq::commands
