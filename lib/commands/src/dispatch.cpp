#include "tuq/commands/dispatch.hpp"

#include <nlohmann/json.hpp>

#include "tuq/base/version.hpp"

namespace tuq::commands {

bool runs_async(std::string_view name) {
  return name == "check_update" || name == "install_update";
}

Reply dispatch(const Context& /*ctx*/, std::string_view name,
               std::string_view /*args_json*/) noexcept {
  try {
    if (name == "app_version") return {true, nlohmann::json(version::kApp).dump()};
    return {false, nlohmann::json("Command " + std::string(name) + " not found").dump()};
  } catch (...) {
    return {false, nlohmann::json("内部错误").dump()};
  }
}

}  // namespace tuq::commands
