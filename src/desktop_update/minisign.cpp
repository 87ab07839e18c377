/*
 * Parses minisign keys and signatures, verifies a package against them and ties the signature to
 * the offered version. verify_package drives the sequence: parse both texts, check the signature
 * by the digest or by the whole file, and only then read the version from the trusted comment.
 * PackageDigest is fed while the package is being written, so its value must cover the same bytes
 * as the file. Both signature kinds end in verify_signed, which checks the package signature and
 * then the one over the comment.
 */
#include "desktop_update/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "desktop_update/semver.hpp"

namespace bm {

namespace {

// Lines split at LF, a CR before it dropped; one final newline is optional.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views borrow `text`, which must outlive them. Only one final newline is removed, so a
  // second one yields an extra empty line and fails the callers' line counts. Empty text yields
  // one empty line.
  std::vector<std::string_view> lines;
  if (text.ends_with('\n')) text.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

// The whole key or signature file arrives wrapped in Base64, and its inner lines are Base64 again,
// so the parsers decode twice.
Result<std::string> decode_text(std::string_view base64_text) {
  auto bytes = base64_decode(base64_text);
  if (!bytes) return fail(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

// Does no bounds check: callers must have verified that `in` holds at least from + N bytes.
template <size_t N>
void copy_to(std::array<uint8_t, N>& out, const std::vector<uint8_t>& in, size_t from) {
  std::copy_n(in.begin() + static_cast<ptrdiff_t>(from), N, out.begin());
}

bool sodium_ready() {
  // sodium_init gives 0 on the first start, 1 if already started and -1 on failure. The static
  // runs it once, even with several threads, and keeps a failure for the rest of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view base64_text) {
  auto text = decode_text(base64_text);
  if (!text) return fail(text.error());
  const auto lines = split_lines(*text);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return fail("a public key has a comment line and a key line");
  auto key = base64_decode(lines[1]);
  if (!key) return fail(key.error());
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
  // first so that the indexing and the copies below stay in range.
  if (key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return fail("not an Ed25519 minisign public key");
  MinisignKey out;
  copy_to(out.key_id, *key, 2);
  copy_to(out.key, *key, 10);
  return out;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
  auto text = decode_text(base64_text);
  if (!text) return fail(text.error());
  const auto lines = split_lines(*text);
  if (lines.size() != 4) return fail("a signature has four lines");
  if (!lines[0].starts_with("untrusted comment:")) return fail("no untrusted comment");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return fail("no trusted comment");
  auto sig = base64_decode(lines[1]);
  if (!sig) return fail(sig.error());
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The second letter
  // selects what was signed.
  if (sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
    return fail("not an Ed25519 minisign signature");
  auto global = base64_decode(lines[3]);
  if (!global) return fail(global.error());
  if (global->size() != 64) return fail("the global signature has the wrong length");
  MinisignSignature out;
  out.prehashed = (*sig)[1] == 'D';
  copy_to(out.key_id, *sig, 2);
  copy_to(out.signature, *sig, 10);
  // The global signature covers the comment without its prefix, so the prefix must be cut off for
  // verification to succeed.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(out.global_signature, *global, 0);
  return out;
}

namespace {

// `message` is the file for "Ed", its BLAKE2b-512 for "ED".
Status verify_signed(const MinisignKey& key, const MinisignSignature& signature,
                     std::span<const uint8_t> message) {
  if (!sodium_ready()) return fail("libsodium did not start");
  // The id only tells which key was meant and gives a clearer error; the proof is the signature
  // check that follows.
  if (key.key_id != signature.key_id) return fail("signed with another key");
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0)
    return fail("the signature does not match the package");
  // The second signature covers the 64 signature bytes followed directly by the comment text. This
  // ties the comment to this very signature, and check_version_binding depends on it.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail("the trusted comment is not signed");
  return {};
}

}  // namespace

Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const uint8_t> file) {
  if (!signature.prehashed) return verify_signed(key, signature, file);
  if (!sodium_ready()) return fail("libsodium did not start");
  std::array<uint8_t, 64> digest{};
  // No key and a 64-byte output, the same parameters as in PackageDigest, so both ways give the
  // same digest for the same bytes.
  crypto_generichash(digest.data(), digest.size(), file.data(), file.size(), nullptr, 0);
  return verify_signed(key, signature, digest);
}

Status verify_minisign_digest(const MinisignKey& key, const MinisignSignature& signature,
                              std::span<const uint8_t, 64> digest) {
  // An "Ed" signature can't be checked from a digest, so the caller needs verify_minisign with the
  // file's bytes.
  if (!signature.prehashed) return fail("a legacy signature signs the file itself");
  return verify_signed(key, signature, digest);
}

PackageDigest::PackageDigest() {
  (void)sodium_ready();
  crypto_generichash_init(&state_, nullptr, 0, 64);
}

// Pieces must come in file order; where the file is split makes no difference.
void PackageDigest::update(std::span<const uint8_t> piece) {
  crypto_generichash_update(&state_, piece.data(), piece.size());
}

std::array<uint8_t, 64> PackageDigest::value() const {
  crypto_generichash_state copy = state_;  // the digest can still grow
  std::array<uint8_t, 64> out{};
  crypto_generichash_final(&copy, out.data(), out.size());
  return out;
}

Status check_version_binding(std::string_view comment, std::string_view offered) {
  size_t start = 0;
  // In "timestamp:1\tversion:1.2.0" the tab is at 11, so the second field starts at 12 and
  // matches. With <= a comment that ends in a tab still gets its last, empty field examined before
  // the loop ends.
  while (start <= comment.size()) {
    const size_t tab = comment.find('\t', start);
    const std::string_view field =
        comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    // The first version field decides; later ones are not looked at, even if this one does not
    // match.
    if (field.starts_with("version:")) {
      const std::string_view signed_version = field.substr(8);
      const auto a = parse_semver(signed_version), b = parse_semver(offered);
      const bool same = a && b ? *a == *b : signed_version == offered;
      if (!same) return fail("the package is signed for another version");
      return {};
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fail("the signature names no version");
}

Status verify_package(const std::filesystem::path& file, const PackageDigest& digest,
                      std::string_view public_key, std::string_view signature,
                      std::string_view offered, uint64_t max_bytes) {
  auto key = parse_minisign_key(public_key);
  if (!key) return fail(key.error());
  auto sig = parse_minisign_signature(signature);
  if (!sig) return fail(sig.error());
  // This path does not open `file`: the result is only as good as the digest, which must have
  // received every byte written.
  if (sig->prehashed) {
    if (auto ok = verify_minisign_digest(*key, *sig, digest.value()); !ok) return ok;
    return check_version_binding(sig->trusted_comment, offered);
  }
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  std::vector<uint8_t> bytes;
  struct stat st {};
  // Failures are kept here instead of returned at once, so that the descriptor is closed on each
  // of these paths.
  Status read_ok;
  // The checks use the open descriptor, so they apply to the same file that is read below, even if
  // the path is replaced.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > max_bytes) {
    read_ok = fail("the package is not a regular file within the size limit");
  } else {
    // The size is fixed here: bytes appended later are not read, and a file that shrinks ends in
    // the "ended early" failure.
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      // A read interrupted by a signal has transferred nothing and is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        read_ok = fail(n < 0 ? last_os_error() : "the package ended early");
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (!read_ok) return read_ok;
  // The comment may be used for the version check only after its signature has been verified.
  if (auto ok = verify_minisign(*key, *sig, bytes); !ok) return ok;
  return check_version_binding(sig->trusted_comment, offered);
}

}  // namespace bm
