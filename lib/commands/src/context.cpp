#include "tuq/commands/context.hpp"

namespace tuq::commands {

client::flow::Lookup Context::environment() const {
  return env ? env : client::flow::process_env();
}

}  // namespace tuq::commands
