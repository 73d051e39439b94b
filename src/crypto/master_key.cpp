/*
 * Draws random bytes into a SecretArray and moves it into the new MasterKey.
 */
#include "crypto/master_key.hpp"

#include "crypto/random.hpp"

namespace tavilund {

MasterKey MasterKey::generate() {
  SecretArray<kSize> key;
  fill_random(key.span());
  return MasterKey(std::move(key));
}

}  // namespace tavilund
