/*
 * Supplies a context's environment lookup and listing time, falling back to process environment
 * and store clock.
 */
#include "tuq/commands/context.hpp"

#include "tuq/store/clock.hpp"

namespace tuq::commands {

client::flow::Lookup Context::environment() const {
  return env ? env : client::flow::process_env();
}

std::int64_t Context::listing_now() const {
  return listing_clock ? listing_clock() : store::sync::now();
}

}  // namespace tuq::commands
