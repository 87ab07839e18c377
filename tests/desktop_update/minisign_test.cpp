// Minisign keys and signatures, built here with libsodium the way the
// minisign tool writes them, then broken one way at a time.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <functional>

#include "core/base64.hpp"
#include "desktop_update/minisign.hpp"
#include "main/temp_home.hpp"

namespace bm {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds minisign keys and signatures in memory, spoils chosen parts and checks what the parser
// and verifier accept. A Signer supplies the keys and id, sign() fills a SigParts with raw pieces,
// a test may change some, and encode() produces the Base64 text that verify() or verify_package()
// takes. A piece changed after sign() leaves both signatures as computed, so it tests a mismatch
// or a bad shape, while a trusted comment passed into sign() is properly signed. Constructing a
// Signer also initialises libsodium, so one must exist before sign() runs.
struct Signer {
  uint8_t pk[32], sk[64];
  uint8_t id[8];
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  // Base64 is applied twice: the inner line holds 2 + 8 + 32 = 42 bytes, written as 56 characters,
  // and then the whole two-line file is encoded again.
  std::string key_text() const {
    Bytes line = {'E', 'd'};
    line.insert(line.end(), id, id + 8);
    line.insert(line.end(), pk, pk + 32);
    const std::string file =
        "untrusted comment: minisign public key\n" + base64_encode(line) + "\n";
    return base64_encode(Bytes(file.begin(), file.end()));
  }
};

// Pieces stay undecorated until encode() joins them. Algorithm, key id and signature share one
// line of 2 + 8 + 64 = 74 bytes, so dropping or adding one signature byte gives the 73- and
// 75-byte cases.
struct SigParts {
  std::string algorithm = "ED";
  Bytes key_id;
  Bytes signature;
  std::string untrusted = "untrusted comment: signature from minisign secret key";
  std::string trusted = "timestamp:1\tfile:bundle.tar.xz\tversion:0.2.0";
  Bytes global;
  std::string newline = "\n";
  bool final_newline = true;
  int extra_lines = 0;  // >0 appends lines, <0 drops the last ones
  // When not empty, this goes in as the signature line without being encoded, and the algorithm,
  // key id and signature are ignored.
  std::string sig_line_override;
};

SigParts sign(const Signer& s, const Bytes& file, bool prehashed, std::string trusted) {
  SigParts p;
  p.algorithm = prehashed ? "ED" : "Ed";
  p.key_id.assign(s.id, s.id + 8);
  p.trusted = std::move(trusted);
  Bytes message = file;
  // "ED" signs the 64-byte BLAKE2b digest of the file; "Ed" signs the file's own bytes.
  if (prehashed) {
    message.resize(64);
    crypto_generichash(message.data(), 64, file.data(), file.size(), nullptr, 0);
  }
  p.signature.resize(64);
  crypto_sign_detached(p.signature.data(), nullptr, message.data(), message.size(), s.sk);
  // The second signature covers the 64 signature bytes followed by the trusted comment without its
  // line prefix. Editing that comment later therefore breaks it, while the untrusted comment is
  // covered by neither signature.
  Bytes global = p.signature;
  global.insert(global.end(), p.trusted.begin(), p.trusted.end());
  p.global.resize(64);
  crypto_sign_detached(p.global.data(), nullptr, global.data(), global.size(), s.sk);
  return p;
}

std::string encode(const SigParts& p) {
  Bytes line(p.algorithm.begin(), p.algorithm.end());
  line.insert(line.end(), p.key_id.begin(), p.key_id.end());
  line.insert(line.end(), p.signature.begin(), p.signature.end());
  std::vector<std::string> lines = {
      p.untrusted, p.sig_line_override.empty() ? base64_encode(line) : p.sig_line_override,
      "trusted comment: " + p.trusted, base64_encode(p.global)};
  for (int i = 0; i < p.extra_lines; ++i) lines.push_back("extra");
  // At -1 the loop above adds nothing and this one drops the global signature, leaving three
  // lines. Values below -4 would pop an empty vector, which is undefined.
  for (int i = 0; i < -p.extra_lines; ++i) lines.pop_back();
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    // Clearing final_newline affects only the last line; the separators between lines remain.
    if (i + 1 < lines.size() || p.final_newline) text += p.newline;
  }
  return base64_encode(Bytes(text.begin(), text.end()));
}

// Returns the first failure, so an expected refusal may come from any stage. The version is
// compared last because the trusted comment means nothing until its signature has been verified.
Status verify(const std::string& key_text, const std::string& sig_text, const Bytes& file,
              std::string_view offered = "0.2.0") {
  auto key = parse_minisign_key(key_text);
  if (!key) return fail(key.error());
  auto sig = parse_minisign_signature(sig_text);
  if (!sig) return fail(sig.error());
  if (auto ok = verify_minisign(*key, *sig, file); !ok) return ok;
  return check_version_binding(sig->trusted_comment, offered);
}

TEST(Minisign, HostileSignatureTable) {
  const Signer a, b;
  const Bytes file = {'b', 'u', 'n', 'd', 'l', 'e', 0, 1, 2, 3};
  const std::string trusted = "timestamp:1\tfile:bundle.tar.xz\tversion:0.2.0";
  struct Case {
    const char* name;
    std::function<std::string()> signature;
    Bytes file;
    bool passes;
  };
  // The returned closure copies change and prehashed, which end with this call, and refers to the
  // test's locals for the rest. Signing waits until the table loop calls it.
  const auto mutate = [&](std::function<void(SigParts&)> change, bool prehashed = true) {
    return [&, change, prehashed] {
      SigParts p = sign(a, file, prehashed, trusted);
      change(p);
      return encode(p);
    };
  };
  Bytes flipped = file;
  // Turns the 'd' into 'e' and keeps the length, so only the content differs from what was signed.
  flipped[3] ^= 1;
  const std::vector<Case> table = {
      {"prehashed ED", mutate([](SigParts&) {}), file, true},
      {"legacy Ed", mutate([](SigParts&) {}, false), file, true},
      {"CRLF lines", mutate([](SigParts& p) { p.newline = "\r\n"; }), file, true},
      {"no final newline", mutate([](SigParts& p) { p.final_newline = false; }), file, true},
      {"untrusted comment edited",
       mutate([](SigParts& p) { p.untrusted = "untrusted comment: hi"; }), file, true},
      {"package byte flipped", mutate([](SigParts&) {}), flipped, false},
      {"signed by key B", [&] { return encode(sign(b, file, true, trusted)); }, file, false},
      {"B's signature with A's key id",
       [&] {
         SigParts p = sign(b, file, true, trusted);
         // With A's id in place the ids agree, yet the signature still came from B's secret key,
         // so a matching id must not be enough.
         p.key_id.assign(a.id, a.id + 8);
         return encode(p);
       },
       file, false},
      {"algorithm EE", mutate([](SigParts& p) { p.algorithm = "EE"; }), file, false},
      {"algorithm ed", mutate([](SigParts& p) { p.algorithm = "ed"; }), file, false},
      {"73-byte signature line", mutate([](SigParts& p) { p.signature.pop_back(); }), file, false},
      {"75-byte signature line", mutate([](SigParts& p) { p.signature.push_back(0); }), file,
       false},
      {"63-byte global signature", mutate([](SigParts& p) { p.global.pop_back(); }), file, false},
      {"bad Base64", mutate([](SigParts& p) { p.sig_line_override = "RUQ*"; }), file, false},
      {"3 lines", mutate([](SigParts& p) { p.extra_lines = -1; }), file, false},
      {"5 lines", mutate([](SigParts& p) { p.extra_lines = 1; }), file, false},
      {"trusted comment edited, global kept",
       mutate([](SigParts& p) { p.trusted = "timestamp:2\tfile:bundle.tar.xz\tversion:0.2.0"; }),
       file, false},
      {"no trusted comment prefix", mutate([](SigParts& p) { p.untrusted = "comment"; }), file,
       false},
      {"no version field", [&] { return encode(sign(a, file, true, "timestamp:1\tfile:x")); }, file,
       false},
      {"replayed older package",
       [&] { return encode(sign(a, file, true, "timestamp:1\tversion:0.1.9")); }, file, false},
      {"not Base64 at all", [] { return std::string("!!!!"); }, file, false},
  };
  for (const auto& c : table) {
    // The key is A's in every case, and c.file is the content being checked, not necessarily the
    // content signed.
    const auto result = verify(a.key_text(), c.signature(), c.file);
    EXPECT_EQ(result.has_value(), c.passes) << c.name << (result ? "" : ": " + result.error());
  }
}

// An install checks "ED" against the digest it took while writing the
// package, and reads the file itself only for "Ed".
TEST(Minisign, PackageOnDiskAgainstTheStreamedDigest) {
  const Signer a;
  Bytes file(300'000);
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
  // is 1792 + 1, which truncates to 1.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + i / 251);
  Bytes other = file;
  other[123'456] ^= 0x40;
  const std::string trusted = "timestamp:1\tfile:bundle.tar.xz\tversion:0.2.0";
  // Piece sizes run 1, 4, 13, 40 and so on, starting at offsets 0, 1, 5 and 18. The offset
  // advances before the step changes, and min() trims the last piece to what remains.
  const auto digest_of = [](const Bytes& bytes) {
    PackageDigest digest;
    // Pieces of uneven sizes, the way a download hands them over.
    for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 16'381 + 1)
      digest.update(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
    return digest;
  };
  struct Case {
    const char* name;
    bool prehashed;
    // A reference, so the buffers must outlive the table.
    const Bytes& streamed;
    uint64_t max_bytes;
    bool passes;
  };
  const Case table[] = {
      {"ED, digest of the signed bytes", true, file, 1, true},  // the file is never read
      {"ED, digest of other bytes", true, other, 1u << 20, false},
      {"Ed reads the file", false, other, 1u << 20, true},
      {"Ed over the size cap", false, file, file.size() - 1, false},
  };
  bm::testing::TempDir dir{"minisign"};
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before verify_package() opens it.
  std::ofstream(dir / "package", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  for (const auto& c : table) {
    // The signature and the file on disk always come from the same bytes; only the streamed digest
    // varies.
    const std::string signature = encode(sign(a, file, c.prehashed, trusted));
    const auto result = verify_package(dir / "package", digest_of(c.streamed), a.key_text(),
                                       signature, "0.2.0", c.max_bytes);
    EXPECT_EQ(result.has_value(), c.passes) << c.name << (result ? "" : ": " + result.error());
  }
}

TEST(Minisign, PublicKeyShapes) {
  const Signer a;
  EXPECT_TRUE(parse_minisign_key(a.key_text()));
  const auto key_file = [](std::string text) {
    return base64_encode(Bytes(text.begin(), text.end()));
  };
  EXPECT_FALSE(parse_minisign_key(key_file("untrusted comment: x\n")));
  // Has the second line, but one far shorter than the 56 characters key_text() writes.
  EXPECT_FALSE(parse_minisign_key(key_file("untrusted comment: x\nRWQ=\n")));
  EXPECT_FALSE(parse_minisign_key("not base64"));
}

TEST(Minisign, VersionBindingField) {
  // The offered version must equal the field's whole text: a build suffix or a leading "v" counts,
  // and an empty value fails. Text that is no version number still passes when equal.
  const std::tuple<const char*, const char*, bool> table[] = {
      {"version:0.2.0", "0.2.0", true},
      {"timestamp:1\tversion:0.2.0\tversion:0.1.0", "0.2.0", true},  // the first field counts
      {"version:0.2.0+build.1", "0.2.0+build.1", true},
      {"version:0.2.0+build.1", "0.2.0", false},
      {"version:0.1.9", "0.2.0", false},
      {"version:", "0.2.0", false},
      {"version:v0.2.0", "0.2.0", false},
      {"xversion:0.2.0", "0.2.0", false},
      {"file:x", "0.2.0", false},
      {"version:custom-text", "custom-text", true},
  };
  for (const auto& [comment, offered, ok] : table)
    EXPECT_EQ(check_version_binding(comment, offered).has_value(), ok)
        << comment << " / " << offered;
}

}  // namespace
}  // namespace bm
