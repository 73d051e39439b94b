// The limit of the reads with which tests look at what a bucket holds: any
// object a test stores fits.
#pragma once

#include "s3/read_limits.hpp"

namespace tavilund {

inline constexpr ReadLimit kTestReadLimit{StoredObject::FileContent, "Test object", 1024 * kMiB,
                                          "1 GiB"};

}  // namespace tavilund
