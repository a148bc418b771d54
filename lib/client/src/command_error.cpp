/*
 * Gives a command error its JSON form, an object holding only the message.
 */
#include "tuq/client/command_error.hpp"

#include <nlohmann/json.hpp>

namespace tuq::client {

void to_json(nlohmann::json& j, const CommandError& e) {
  j = nlohmann::json::object();
  j["message"] = e.message();
}

}  // namespace tuq::client
