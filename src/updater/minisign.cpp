// minisign keys and signatures, verified with OpenSSL's Ed25519.
#include "updater/updater.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>

#include "base/base.hpp"

namespace qb::updater {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// One owned OpenSSL key.
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
// One owned OpenSSL digest context.
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The reason lands in the middle of a sentence, so callers pass it in lower case and without a
// full stop.
AppError bad_signature(std::string_view why) {
    return AppError::other("The update's signature is not valid: " + std::string(why) + ".");
}

// The returned views point into the text, which must outlive them. A carriage return before the
// line feed is dropped, and blank lines at the end are removed, so a file that ends in one or more
// line breaks has the same line count as one that does not. Blank lines in the middle stay and
// count.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The signature pointer must lead to 64 bytes. A failure to set up the key or the context also
// gives false, so callers cannot tell it from a mismatch and refuse in both cases.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL rejects a
    // separate digest here. For the same reason the message goes in whole with one
    // EVP_DigestVerify call, not in pieces.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Only 1 means a match; a mismatch gives 0 and other errors may be negative, so a plain truth
    // test would accept an error.
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// Reads in pieces of 65536 bytes, so memory use does not grow with the size of the package.
Result<std::array<std::uint8_t, 64>> blake2b512_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(AppError::io("Unable to read the downloaded update"));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return fail(AppError::other("BLAKE2b is not available."));
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read is usually short and sets the stream's fail state, yet its bytes still
        // count. A file of 70000 bytes gives 65536 and then 4464, after which the loop ends.
        auto n = in.gcount();
        if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1)
            return fail(AppError::other("BLAKE2b failed."));
    }
    // The loop ends on end of file and on a read error alike; only bad() tells them apart. Without
    // this test a partly read file would yield a digest of its first part.
    if (in.bad()) return fail(AppError::io("Unable to read the downloaded update"));
    std::array<std::uint8_t, 64> digest{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size())
        return fail(AppError::other("BLAKE2b failed."));
    return digest;
}

std::array<std::uint8_t, 64> blake2b512(std::string_view bytes) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int len = 0;
    MdCtx ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr);
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    return digest;
}

// The parts both verifications share: the key ids and the global signature.
Status check_key_and_comment(const PublicKey& key, const Signature& s) {
    // Comparing the ids first gives a wrong key its own message, before any cryptography runs.
    if (s.key_id != key.key_id)
        return fail(AppError::other("The update was signed with another key; it was not installed."));
    // The signed message is the 64 raw signature bytes followed directly by the comment text
    // without its prefix. A comment of 20 characters makes a message of 84 bytes. This ties the
    // comment to this one signature, so it cannot be moved to another.
    std::string global(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
    global += s.trusted_comment;
    if (!ed25519_verify(key, s.global_signature.data(), reinterpret_cast<const std::uint8_t*>(global.data()),
                        global.size()))
        return fail(bad_signature("its trusted comment does not verify"));
    return {};
}

// The caller picks the message: the 64-byte digest for a prehashed signature, otherwise the
// content itself.
Status check_signature(const PublicKey& key, const Signature& s, const std::uint8_t* msg, std::size_t len) {
    if (!ed25519_verify(key, s.signature.data(), msg, len))
        return fail(AppError::other("The update's signature does not verify; it was not installed."));
    return {};
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.empty()) return fail(AppError::invalid("The update key is empty."));
    std::string_view key_line = lines.back();
    // One line is taken as the bare key; with two, the first must be the comment. The key is the
    // last line in both cases.
    if (lines.size() > 2 || (lines.size() == 2 && lines.front().rfind("untrusted comment:", 0) != 0))
        return fail(AppError::invalid("The update key is not a minisign public key."));
    auto raw = base::base64_decode(key_line);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The exact size
    // check is what keeps the fixed-size copies below within bounds.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return fail(AppError::invalid("The update key is not a minisign public key."));
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_text) {
    auto text = base::base64_decode(base64_text);
    if (!text) return fail(AppError::invalid("The update key is not valid Base64."));
    return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view text) {
    auto lines = split_lines(text);
    // The order is comment, signature, trusted comment, global signature. Blank lines at the end
    // are already gone, but one in between makes the count wrong.
    if (lines.size() != 4) return fail(bad_signature("it does not have four lines"));
    if (lines[0].rfind("untrusted comment:", 0) != 0) return fail(bad_signature("the first line is no comment"));
    constexpr std::string_view trusted = "trusted comment: ";
    if (lines[2].rfind(trusted, 0) != 0) return fail(bad_signature("the trusted comment is missing"));
    auto sig = base::base64_decode(lines[1]);
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!sig || sig->size() != 74) return fail(bad_signature("the signature line is malformed"));
    Signature s;
    // The two algorithm marks differ only in the case of the second letter, so this comparison
    // must stay case-sensitive.
    if (sig->compare(0, 2, "ED") == 0)
        s.prehashed = true;
    else if (sig->compare(0, 2, "Ed") == 0)
        s.prehashed = false;
    else
        return fail(bad_signature("its algorithm is unknown"));
    std::memcpy(s.key_id.data(), sig->data() + 2, 8);
    std::memcpy(s.signature.data(), sig->data() + 10, 64);
    // The prefix, with its space, is left out because the global signature does not cover it;
    // keeping it would make the check of the comment fail.
    s.trusted_comment = std::string(lines[2].substr(trusted.size()));
    auto global = base::base64_decode(lines[3]);
    if (!global || global->size() != 64) return fail(bad_signature("the global signature is malformed"));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

Status verify_bytes(const PublicKey& key, const Signature& s, std::string_view bytes) {
    // This check needs no content, so a wrong key or an altered comment is refused before any
    // hashing.
    TRY(check_key_and_comment(key, s));
    if (s.prehashed) {
        auto digest = blake2b512(bytes);
        return check_signature(key, s, digest.data(), digest.size());
    }
    return check_signature(key, s, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Status verify_file(const PublicKey& key, const Signature& s, const std::filesystem::path& path) {
    TRY(check_key_and_comment(key, s));
    if (s.prehashed) {
        // The file is hashed in pieces, so a large package need not fit in memory.
        auto digest = TRY(blake2b512_file(path));
        return check_signature(key, s, digest.data(), digest.size());
    }
    // The legacy form signs the whole file, which must then be in memory.
    auto bytes = TRY(base::read_file(path));
    return check_signature(key, s, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace qb::updater
