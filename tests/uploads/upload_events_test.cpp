// The JSON form of the two upload payloads.
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "uploads/upload_events.hpp"

namespace tavilund {
namespace {

// The payload text an event carries.
template <typename T>
std::string payload_of(const T& payload) {
  // Filled by the receiver during the emit call below, so this works only because the emit runs
  // the receiver before it returns. If the receiver were not called, the text would stay empty and
  // the comparison would fail.
  std::string text;
  // The event name is ignored. The JSON arrives as a view, so it is copied into a string that
  // outlives the call.
  const UploadEventFn keep = [&](std::string_view, std::string_view json) { text = json; };
  // Picked at compile time: the branch not taken is discarded, so a payload need not fit the other
  // emit function.
  if constexpr (std::is_same_v<T, UploadProgress>) {
    emit_upload_progress(keep, payload);
  } else {
    emit_batch_outcome(keep, payload);
  }
  return text;
}

TEST(UploadEvents, PayloadsKeepTheirKeyOrderAndOnlyTheirKindsFields) {
  struct Case {
    BatchEntryOutcome outcome;
    std::string json;
  };
  // Whole strings are compared, so a reordered, missing or extra key fails. A size of 0 is still
  // written. The "failed" row needs the R"j( delimiter because its text contains )" after "error
  // 2".
  const Case cases[] = {
      {BatchEntryOutcome::uploaded("0123456789ab", "a.txt", 5),
       R"({"kind":"uploaded","file_id":"0123456789ab","name":"a.txt","size":5})"},
      {BatchEntryOutcome::blob_reused("0123456789ab", "a.txt", 0),
       R"({"kind":"blob_reused","file_id":"0123456789ab","name":"a.txt","size":0})"},
      {BatchEntryOutcome::skipped_duplicate("0123456789ab", "b.txt", "a.txt"),
       R"({"kind":"skipped_duplicate","file_id":"0123456789ab","name":"b.txt","existing_name":"a.txt"})"},
      {BatchEntryOutcome::skipped_name_conflict("b.txt"),
       R"({"kind":"skipped_name_conflict","name":"b.txt"})"},
      {BatchEntryOutcome::rejected("big.bin", size_cap_reason()),
       R"({"kind":"rejected","name":"big.bin","reason":"exceeds 100 MB size cap"})"},
      {BatchEntryOutcome::failed(
           "gone", unreadable_source_reason("No such file or directory (os error 2)")),
       R"j({"kind":"failed","name":"gone","reason":"could not read source file: No such file or directory (os error 2)"})j"},
      // Quotation marks, backslashes and control characters are escaped;
      // everything else travels as itself.
      {BatchEntryOutcome::skipped_name_conflict("\"q\"\\\t\u00e9\u65e5.txt"),
       "{\"kind\":\"skipped_name_conflict\",\"name\":\"\\\"q\\\"\\\\\\t\u00e9\u65e5.txt\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(payload_of(c.outcome), c.json);

  // Cancelled is not set here, and its key must then be absent.
  EXPECT_EQ(payload_of(UploadProgress{3, 10, "a.txt", 1, 2}),
            R"({"completed":3,"total":10,"current_file":"a.txt","skipped":1,"failed":2})");
  // Only the closing event of a cancelled batch counts the dropped files.
  UploadProgress closing{3, 10, "", 1, 2};
  closing.cancelled = 7;
  // An empty current_file keeps its key; cancelled comes last.
  EXPECT_EQ(payload_of(closing),
            R"({"completed":3,"total":10,"current_file":"","skipped":1,"failed":2,"cancelled":7})");
}

TEST(UploadEvents, AnEmitNeverFailsWhateverTheReceiverDoes) {
  int calls = 0;
  // Counts before it throws, so the total of 2 proves that both emits reached the receiver and
  // swallowed its exception.
  const UploadEventFn throwing = [&](std::string_view, std::string_view) {
    ++calls;
    throw std::runtime_error("web view gone");
  };
  emit_upload_progress(throwing, UploadProgress{});
  emit_batch_outcome(throwing, BatchEntryOutcome::skipped_name_conflict("x"));
  EXPECT_EQ(calls, 2);
  // Calling an empty std::function throws std::bad_function_call, which must not get out of the
  // emit either.
  emit_upload_progress(UploadEventFn(), UploadProgress{});  // no receiver: nothing happens
}

}  // namespace
}  // namespace tavilund
