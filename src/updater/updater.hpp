// Module updater/ (services): signed self-update.
//
// Signed self-update: the release manifest, version comparison, minisign signatures and the
// swap of the program file, over HTTPS only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb::updater {

// A semantic version: MAJOR.MINOR.PATCH with optional pre-release identifiers; build metadata
// is read and ignored, as it takes no part in precedence.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;
};

// Reads "1.2.3", "1.2.3-beta.2+build.5" or the same with a leading "v".
Result<Version> parse_version(std::string_view text);
// Negative, zero or positive as a orders before, equal to or after b.
int compare_versions(const Version& a, const Version& b);

// A minisign public key: its id and the Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a public key from the text of a minisign public-key file (comment line and key line) or
// from the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// Reads a public key given as Base64 of a whole public-key file, as the configuration holds it.
Result<PublicKey> parse_public_key_base64(std::string_view base64_text);

// A minisign signature file.
struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads the four lines of a minisign signature file.
Result<Signature> parse_signature(std::string_view text);

// Verifies the file at `path` against `signature` and `key`: the key ids, the signature over the
// file (or its digest) and the global signature over the trusted comment. Any mismatch is an error.
Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path);
// The same for bytes in memory.
Status verify_bytes(const PublicKey& key, const Signature& signature, std::string_view bytes);

// An offered release from the manifest.
struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;  // Base64 of the minisign signature file
};

// The manifest's release for `platform`, or nullopt when it is not newer than `current_version`.
// Every address must be https.
Result<std::optional<Release>> read_manifest(std::string_view json_text, std::string_view platform,
                                             std::string_view current_version);

// This build's platform key in the manifest, e.g. "linux-x86_64".
std::string platform_key();

// Where releases come from and what gets replaced.
struct UpdaterConfig {
    // The maker's site; the manifest is "/updates/latest.json" under it. Tests point it at a
    // local server.
    std::string base_url;
    std::string public_key_base64;
    std::string current_version;
    std::string platform = platform_key();
    // The program file an install replaces.
    std::filesystem::path install_target;
    // A CA bundle to trust instead of the system's; tests only.
    std::optional<std::filesystem::path> ca_file;
    // The largest package accepted, in bytes.
    std::uint64_t max_package_bytes = 1ull << 30;
};

// The program file an install would replace: the AppImage the program runs from, or the
// running executable.
std::filesystem::path default_install_target();

// Checks, downloads and installs releases. One operation at a time (the shell serialises them).
class Updater {
public:
    explicit Updater(UpdaterConfig config);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Fetches the manifest; the newer release, or nullopt when this version is current.
    Result<std::optional<Release>> check();
    // Downloads the release found by the last check and verifies its signature; an unverified
    // download is deleted. progress(done, total or 0).
    Status download(const std::function<void(std::uint64_t, std::uint64_t)>& progress);
    // Replaces the program file by the verified download.
    Status install();

private:
    UpdaterConfig config_;
    std::mutex mutex_;
    std::optional<Release> offered_;
    std::optional<std::filesystem::path> verified_;
};

}  // namespace qb::updater
