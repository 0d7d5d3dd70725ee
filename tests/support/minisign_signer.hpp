// A release signer for tests: a fresh Ed25519 key that writes minisign key and signature files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qb::test {

class MinisignSigner {
public:
    // A new random key with a random key id.
    MinisignSigner();
    ~MinisignSigner();
    MinisignSigner(const MinisignSigner&) = delete;
    MinisignSigner& operator=(const MinisignSigner&) = delete;

    // The text of the public-key file: comment line and key line.
    std::string public_key_file() const;
    // The same, Base64-encoded, as the configuration holds it.
    std::string public_key_base64() const;
    // The text of a signature file for `message`: "ED" (BLAKE2b-512 prehash) or legacy "Ed".
    std::string sign(std::string_view message, bool prehashed = true,
                     std::string_view trusted_comment = "timestamp:1700000000\tfile:release.bin") const;
    // Takes over another signer's key id, to make a key that claims to be that one.
    void use_key_id(const MinisignSigner& other) { key_id_ = other.key_id_; }

private:
    std::string raw_sign(std::string_view message) const;
    struct Key;
    std::unique_ptr<Key> key_;
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> public_key_{};
};

}  // namespace qb::test
