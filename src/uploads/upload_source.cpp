#include "uploads/upload_source.hpp"

#include <string_view>
#include <utility>

#include "lib/local_file.hpp"
#include "lib/task_runtime.hpp"
#include "lib/utf8.hpp"

namespace tavilund {

std::string upload_name_of(const std::filesystem::path& path) {
  // Walk the native bytes from the end: separators and "." components are
  // not names; ".." means the path names no file of its own.
  std::string_view rest = path.native();
  while (!rest.empty()) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == ".") {
      rest.remove_suffix(1);
      continue;
    }
    if (last.empty() || last == "..") break;
    return utf8::lossy(last);
  }
  return std::string(kUnnamed);
}

Result<ByteView, CryptoError> SourceContent::seal(const MasterKey& key) {
  TAVI_TRY_VOID(seal_envelope_in_place(buffer_.span(), key));
  return buffer_.view();
}

Result<SourceContent, SourceReadError> read_upload_source(const std::filesystem::path& path,
                                                          BufferPool& pool) {
  auto read = run_blocking([&path, &pool] {
    return read_regular_file_framed(path, kMaxFileContentBytes, kEnvelopePayloadAt,
                                    kEnvelopeOverhead - kEnvelopePayloadAt, &pool);
  });
  if (!read.ok()) {
    IoError e = std::move(read).error();
    if (e.is_too_large()) return err(SourceReadError(SourceTooLarge{}));
    return err(SourceReadError(std::move(e)));
  }
  FramedFile file = std::move(read).value();
  return SourceContent(std::move(file.buffer), file.size);
}

}  // namespace tavilund
