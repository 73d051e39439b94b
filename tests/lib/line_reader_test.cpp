#include "lib/line_reader.hpp"

#include <sodium.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_memory.hpp"

namespace tavilund {
namespace {

// Lines end at "\n" whatever their length (one longer than the first buffer
// and than a read), "\r" and empty lines included, the last one without a
// "\n"; and once a line has been given out and the next one asked for,
// nothing of it is left in this process.
TEST(LineReader, SplitsAtNewlinesAndKeepsNothingOfALineItGaveOut) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The test's only copy of the secret is the one it looks for.
  std::vector<std::string> needles(1);
  needles[0] = testing::fresh_secret(40);
  const std::string& secret = needles[0];
  // The long line outgrows the first buffer and the next one.
  const std::size_t after = 40000;
  std::string input = "a\n\nb\r\n" + secret + std::string(after, 'x') + "\nlast";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  sodium_memzero(input.data(), input.size());
  ::close(fds[1]);

  LineReader lines(fds[0]);
  for (std::string_view want : {"a", "", "b\r"}) EXPECT_EQ(lines.next(), want);
  const auto long_line = lines.next();
  ASSERT_TRUE(long_line.has_value());
  EXPECT_EQ(long_line->size(), secret.size() + after);
  EXPECT_EQ(long_line->find(secret), 0u);
  EXPECT_EQ(lines.next(), "last");
  if (testing::kMemoryCountable) {
    EXPECT_EQ(testing::count_in_memory(::getpid(), needles)[0], 0u);
  }
  EXPECT_EQ(lines.next(), std::nullopt);
  EXPECT_EQ(lines.next(), std::nullopt);
  ::close(fds[0]);
}

}  // namespace
}  // namespace tavilund
