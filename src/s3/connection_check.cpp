#include "s3/connection_check.hpp"

namespace tavilund {

const json::Record<ConnectionCheck>& connection_check_record() {
  static const auto codec = json::enum_of<WriteChecks>({{"kept", WriteChecks::Kept},
                                                        {"none", WriteChecks::None},
                                                        {"unknown", WriteChecks::Unknown}});
  static const auto record = json::Record<ConnectionCheck>("ConnectionCheck")
                                 .field("write_checks", &ConnectionCheck::write_checks, codec);
  return record;
}

}  // namespace tavilund
