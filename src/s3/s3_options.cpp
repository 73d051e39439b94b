/*
 * Applies the option fallbacks: an empty sleep blocks the calling thread, a null clock means the
 * system clock, and a wait of zero or less returns at once.
 */
#include "s3/s3_options.hpp"

#include <thread>

namespace tavilund {

void pause_for(const S3ClientOptions& options, std::chrono::milliseconds d) {
  if (d <= std::chrono::milliseconds(0)) return;
  if (options.sleep) {
    options.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

const Clock& signing_clock(const S3ClientOptions& options) {
  return options.clock != nullptr ? *options.clock : system_clock();
}

}  // namespace tavilund
