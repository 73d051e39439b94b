/*
 * Takes a source file through two passes: the first hashes it in pieces and fixes its size and
 * digest, the second sends it as a sealed envelope and checks it against those values.
 * SealedSource::open starts a SealedPass for each attempt, and the connection pulls the body out
 * by calling read until it gives 0 or an error. A pass has its own file handle, sealer and hash;
 * it reports its fault or its complete header back to the SealedSource under the mutex. The
 * SealedSource must outlive its passes, which hold a reference to it.
 */
#include "uploads/upload_source.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "crypto/sha256.hpp"
#include "lib/local_file.hpp"
#include "lib/task_runtime.hpp"
#include "lib/utf8.hpp"

namespace tavilund {

// For "a/b/." the last part is ".", which is cut to leave "a/b/"; the next round strips the slash
// and returns "b".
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

namespace {

// The first pass, on the calling thread.
Result<HashedSource, SourceReadError> hash_file(const std::filesystem::path& path,
                                                const MasterKey& key, BufferPool& pool) {
  auto opened = LocalFile::open_regular(path);
  if (!opened.ok()) return err(SourceReadError(std::move(opened).error()));
  LocalFile file = std::move(opened).value();
  ByteBuffer piece = pool.take(kHashPieceBytes);
  ContentHasher hasher(key);
  std::uint64_t size = 0;
  for (;;) {
    // Never more than one byte past the cap.
    const std::uint64_t room = kMaxFileContentBytes + 1 - std::min(size, kMaxFileContentBytes + 1);
    if (room == 0) return err(SourceReadError(SourceTooLarge{}));
    // With the cap reached exactly, room is 1: a read of 0 bytes then accepts the file, while 1
    // more byte makes it too large.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size()));
    auto got = file.read_some(piece.span().first(want));
    if (!got.ok()) return err(SourceReadError(std::move(got).error()));
    if (*got == 0) break;
    size += *got;
    if (size > kMaxFileContentBytes) return err(SourceReadError(SourceTooLarge{}));
    hasher.update(piece.view().first(*got));
  }
  // The size counts the bytes read, not what the system reports, so it fits the digest; the second
  // pass takes its length from it.
  return HashedSource{path, size, hasher.finish()};
}

}  // namespace

Result<HashedSource, SourceReadError> hash_upload_source(const std::filesystem::path& path,
                                                         const MasterKey& key, BufferPool& pool) {
  return run_blocking([&] { return hash_file(path, key, pool); });
}

// One pass: the envelope's header, then the content read, hashed and sealed
// piece by piece into the transport's buffer, then, once the hash holds, the
// tag.
class SealedPass final : public BodyPass {
 public:
  SealedPass(const SealedSource& owner, LocalFile file, EnvelopeSealer sealer)
      : owner_(owner), file_(std::move(file)), sealer_(std::move(sealer)) {
    std::copy(sealer_.header().begin(), sealer_.header().end(), lead_.begin());
  }

  // The position at_ picks the section: header, content or tag. A call gives bytes of one section
  // only, so it may fill less than out. With 10 bytes of content the tag starts 10 bytes after the
  // header ends; with none, it follows the header at once.
  Result<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    // A failure is final: another read must not run the finished hash again or reach the tag.
    if (failed_) return err(std::string(kFailed));
    const std::uint64_t content = owner_.source_.size;
    const std::uint64_t tag_at = kEnvelopePayloadAt + content;
    if (at_ < kEnvelopePayloadAt) return give(out, lead_, at_);
    if (at_ < tag_at) return seal_next(out, tag_at - at_);
    if (at_ >= tag_at + kEnvelopeTagSize) return std::size_t{0};
    // A small out takes the tag in several reads, so it is made once and kept.
    if (!tag_) {
      // Every byte of the content has gone out: only a content that is the
      // hashed one gets the tag that completes the object.
      if (checksum_.finish_hex() != owner_.source_.digest.checksum) {
        return fail(SourceFault{SourceFault::Kind::Changed, "the file changed while it was read"});
      }
      auto tag = sealer_.finish();
      if (!tag.ok()) return fail(SourceFault{SourceFault::Kind::Unreadable, tag.error().message});
      tag_ = *tag;
    }
    const std::size_t n = give(out, *tag_, at_ - tag_at);
    if (at_ == tag_at + kEnvelopeTagSize) owner_.gave_whole(lead_);
    return n;
  }

 private:
  static constexpr std::string_view kFailed = "the source of the body failed";

  template <std::size_t N>
  std::size_t give(std::span<std::uint8_t> out, const std::array<std::uint8_t, N>& from,
                   std::uint64_t offset) {
    const std::size_t n = std::min(out.size(), N - static_cast<std::size_t>(offset));
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    at_ += n;
    return n;
  }

  // Reads straight into the caller's buffer and seals in place. It stops at the hashed length, so
  // bytes appended to the file since then are not sent and do not fail the pass.
  Result<std::size_t, std::string> seal_next(std::span<std::uint8_t> out, std::uint64_t left) {
    const std::uint64_t offset = at_ - kEnvelopePayloadAt;
    const auto into =
        out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left)));
    auto got = file_.read_at(offset, into);
    if (!got.ok()) {
      return fail(SourceFault{SourceFault::Kind::Unreadable, std::move(got).error().description});
    }
    if (*got == 0) {
      return fail(
          SourceFault{SourceFault::Kind::Changed, "the file became shorter while it was read"});
    }
    const auto piece = into.first(*got);
    // Hash before sealing: seal overwrites this plain content with its sealed form.
    checksum_.update(ByteView(piece));
    if (!sealer_.seal(piece, piece).ok()) {
      return fail(SourceFault{SourceFault::Kind::Unreadable, "aead::Error"});
    }
    at_ += *got;
    return *got;
  }

  // Keeps the reason in the owner, where fault() finds it after the write has returned its own
  // error; upload_file then reports the fault instead of the storage error.
  Result<std::size_t, std::string> fail(SourceFault fault) {
    failed_ = true;
    std::string why = fault.description;
    owner_.failed(std::move(fault));
    return err(std::move(why));
  }

  const SealedSource& owner_;
  LocalFile file_;
  EnvelopeSealer sealer_;
  SealedSource::Lead lead_{};
  Sha256 checksum_;
  std::optional<std::array<std::uint8_t, kEnvelopeTagSize>> tag_;
  std::uint64_t at_ = 0;  // bytes of the body given so far
  bool failed_ = false;
};

Result<std::unique_ptr<BodyPass>, std::string> SealedSource::open() const {
  auto file = LocalFile::open_regular(source_.path);
  if (!file.ok()) {
    std::string why = file.error().description;
    failed(SourceFault{SourceFault::Kind::Unreadable, why});
    return err(std::move(why));
  }
  auto sealer = EnvelopeSealer::begin(source_.size, key_);
  if (!sealer.ok()) return err(sealer.error().message);
  return std::unique_ptr<BodyPass>(
      std::make_unique<SealedPass>(*this, std::move(file).value(), std::move(sealer).value()));
}

bool SealedSource::vouches_for(ByteView lead) const {
  // std::equal below reads a full header's length from lead, so the length must match first.
  if (lead.size() != kEnvelopePayloadAt) return false;
  const std::lock_guard<std::mutex> held(mutex_);
  return std::any_of(whole_.begin(), whole_.end(),
                     [&](const Lead& l) { return std::equal(l.begin(), l.end(), lead.begin()); });
}

std::optional<SourceFault> SealedSource::fault() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return fault_;
}

// The newest fault replaces the one before; a later pass that succeeds does not clear it.
void SealedSource::failed(SourceFault fault) const {
  const std::lock_guard<std::mutex> held(mutex_);
  fault_ = std::move(fault);
}

void SealedSource::gave_whole(const Lead& lead) const {
  const std::lock_guard<std::mutex> held(mutex_);
  whole_.push_back(lead);
}

}  // namespace tavilund
