/*
 * Generates an Ed25519 key pair with OpenSSL and writes its public key and its signatures as
 * minisign text. The constructor fills the key, the public key bytes and the key id, which the
 * other methods only read. sign() calls raw_sign() twice, first for the message or its digest and
 * then for that signature joined with the trusted comment.
 */
#include "support/minisign_signer.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include <fmt/format.h>

#include "base/base.hpp"

namespace qb::test {

struct MinisignSigner::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

MinisignSigner::MinisignSigner() : key_(std::make_unique<Key>()) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_->pkey) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(ctx);
    std::size_t len = public_key_.size();
    EVP_PKEY_get_raw_public_key(key_->pkey, public_key_.data(), &len);
    RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
}

// Defined here because the unique_ptr needs the complete Key type to delete it.
MinisignSigner::~MinisignSigner() = default;

std::string MinisignSigner::public_key_file() const {
    // The key line holds 2 tag bytes, 8 id bytes and 32 key bytes: 42 bytes, or 56 Base64
    // characters.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    std::string id_hex;
    // The id is printed from its last byte to its first, as a little-endian number: bytes 01 02
    // ... 08 give 0807060504030201.
    for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) id_hex += fmt::format("{:02X}", *it);
    return fmt::format("untrusted comment: minisign public key {}\n{}\n", id_hex, base::base64_encode(raw));
}

std::string MinisignSigner::public_key_base64() const { return base::base64_encode(public_key_file()); }

std::string MinisignSigner::raw_sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    // No digest is named because Ed25519 does its own hashing; it also takes the message in one
    // call, not in pieces.
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) != 1 ||
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("Ed25519 signing failed");
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<const char*>(sig), len);
}

std::string MinisignSigner::sign(std::string_view message, bool prehashed, std::string_view trusted_comment) const {
    std::string signed_part(message);
    if (prehashed) {
        unsigned char digest[64];
        unsigned int dlen = 0;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
        EVP_DigestUpdate(ctx, message.data(), message.size());
        EVP_DigestFinal_ex(ctx, digest, &dlen);
        EVP_MD_CTX_free(ctx);
        // From here on the 64-byte digest stands in for the message, whatever the message's
        // length.
        signed_part.assign(reinterpret_cast<const char*>(digest), dlen);
    }
    std::string sig = raw_sign(signed_part);
    // The tag tells a verifier whether to hash the file first, so it must agree with the branch
    // above.
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    line += sig;
    // Covers the 64 raw signature bytes without tag or key id, followed by the comment, so
    // changing the trusted comment alone breaks verification.
    std::string global = raw_sign(sig + std::string(trusted_comment));
    return fmt::format("untrusted comment: signature from test key\n{}\ntrusted comment: {}\n{}\n",
                       base::base64_encode(line), trusted_comment, base::base64_encode(global));
}

}  // namespace qb::test
