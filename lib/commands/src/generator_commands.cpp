/*
 * Generates recovery codes and passwords through the crypto module, each returned in a
 * WipingString; an absent password length means 20.
 */
#include "tuq/commands/account_commands.hpp"
#include "tuq/crypto/aead.hpp"
#include "tuq/crypto/recovery.hpp"

namespace tuq::commands {

WipingString generate_recovery_code() {
  return WipingString(crypto::RecoveryCode::generate().to_display());
}

WipingString generate_password(std::optional<std::uint16_t> length) {
  return WipingString(crypto::aead::generate_password(length.value_or(20)));
}

}  // namespace tuq::commands
