/*
 * Checks the updater's building blocks without a network: the order of versions, the reading of a
 * release manifest, and minisign keys and signatures. The version order decides whether a manifest
 * offers anything. Verification takes a parsed key and a parsed signature, and is tried on bytes
 * in memory and on a file. Keys and signatures come mostly from a signer made within the test, so
 * both good and altered ones can be produced.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"
#include "updater/updater.hpp"

namespace qb::updater {
namespace {

// The list covers the precedence rules of semantic versioning. A pre-release comes before its
// release, a longer pre-release after its own prefix, and numeric parts before words. Numbers
// compare by value, so beta.2 precedes beta.11 and 0.9.2 precedes 0.10.0.
TEST(Versions, SemanticVersionOrder) {
    // Each version orders strictly before the next.
    const char* ascending[] = {"0.9.0",       "0.9.1-alpha",  "0.9.1-alpha.1", "0.9.1-alpha.beta", "0.9.1-beta",
                               "0.9.1-beta.2", "0.9.1-beta.11", "0.9.1-rc.1",   "0.9.1",            "0.9.2",
                               "0.10.0",       "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_version(ascending[i]);
        auto b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_versions(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // A leading v is accepted, and build data after the plus sign does not affect the order.
    EXPECT_EQ(compare_versions(*parse_version("v1.2.3+build.7"), *parse_version("1.2.3")), 0);
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.x", "-1.2.3",
                            "1.2.3+", "1.2.3-a..b", " 1.2.3"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

// Lists a single platform, linux-x86_64. The line break inside the raw string is plain white space
// to JSON.
std::string manifest(std::string_view version, std::string_view url = "https://example.org/q.AppImage") {
    return fmt::format(R"({{"version":"{}","notes":"Fixes","pub_date":"2025-01-02T03:04:05Z",
        "platforms":{{"linux-x86_64":{{"url":"{}","signature":"c2ln"}}}}}})",
                       version, url);
}

TEST(Manifest, OnlyANewerReleaseForThisPlatform) {
    auto newer = read_manifest(manifest("0.9.2"), "linux-x86_64", "0.9.1");
    ASSERT_TRUE(newer) << newer.error().display();
    ASSERT_TRUE(newer->has_value());
    EXPECT_EQ((*newer)->version, "0.9.2");
    EXPECT_EQ((*newer)->notes, "Fixes");
    EXPECT_EQ((*newer)->url, "https://example.org/q.AppImage");
    // The signature is handed on as written in the manifest, still encoded.
    EXPECT_EQ((*newer)->signature, "c2ln");
    for (const char* same_or_older : {"0.9.1", "0.9.0", "0.9.1-rc.1"}) {
        auto r = read_manifest(manifest(same_or_older), "linux-x86_64", "0.9.1");
        ASSERT_TRUE(r) << same_or_older;
        EXPECT_FALSE(r->has_value()) << same_or_older;
    }
    // A newer release without an entry for this platform counts as no update, not as an error.
    auto other_platform = read_manifest(manifest("1.0.0"), "linux-aarch64", "0.9.1");
    ASSERT_TRUE(other_platform);
    EXPECT_FALSE(other_platform->has_value());
    // Plain HTTP is never accepted for the package.
    auto plain = read_manifest(manifest("1.0.0", "http://example.org/q.AppImage"), "linux-x86_64", "0.9.1");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().display(), "Updates are fetched over HTTPS only.");
    // These manifests are errors, unlike the empty answers above. The last two name a newer
    // version but lack the platforms or the signature.
    for (const char* bad : {"", "[]", R"({"version":5})", R"({"version":"x.y"})", R"({"version":"2.0.0"})",
                            R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://a/b"}}})"})
        EXPECT_FALSE(read_manifest(bad, "linux-x86_64", "0.9.1")) << bad;
}

TEST(Minisign, BuiltInKeyIsAMinisignKey) {
    // The configured key must be readable, or no update could ever be installed.
    auto key = parse_public_key_base64(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjQ0NjE5MDkyNDQ4QkIyMQpSV1FodTBna0NSbEdaSE5F"
        "dDJYSlJLbEJTU3BXcmQ1bXg5TUVEeGwzM05YdHpxVWJsV0V4RWtjdAo=");
    EXPECT_TRUE(key) << key.error().display();
}

TEST(Minisign, BothSignatureFormsVerifyAndAnyChangeIsRefused) {
    test::MinisignSigner signer;
    auto key = parse_public_key_base64(signer.public_key_base64());
    ASSERT_TRUE(key) << key.error().display();
    std::string package = "the new program file \x01\x02\x03";
    // Minisign can sign a hash of the data or the data itself. Both forms have to be recognised
    // from the signature and verified.
    for (bool prehashed : {true, false}) {
        auto sig = parse_signature(signer.sign(package, prehashed));
        ASSERT_TRUE(sig) << sig.error().display();
        EXPECT_EQ(sig->prehashed, prehashed);
        EXPECT_TRUE(verify_bytes(*key, *sig, package)) << prehashed;
        // One changed byte in the package.
        std::string tampered = package;
        tampered[3] ^= 1;
        auto refused = verify_bytes(*key, *sig, tampered);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "The update's signature does not verify; it was not installed.");
        // A trusted comment changed after signing.
        auto changed = *sig;
        // The trusted comment is covered by a second signature, so it cannot be altered even when
        // the package still matches.
        changed.trusted_comment += "x";
        EXPECT_FALSE(verify_bytes(*key, changed, package));
    }
    // Another key: its id differs.
    test::MinisignSigner stranger;
    auto foreign = parse_signature(stranger.sign(package));
    auto wrong_key = verify_bytes(*key, *foreign, package);
    ASSERT_FALSE(wrong_key);
    EXPECT_EQ(wrong_key.error().display(), "The update was signed with another key; it was not installed.");
    // Another key that claims our key's id.
    stranger.use_key_id(signer);
    EXPECT_FALSE(verify_bytes(*key, *parse_signature(stranger.sign(package)), package));
}

TEST(Minisign, FilesAreVerifiedLikeBytes) {
    test::TempDir dir;
    test::MinisignSigner signer;
    // Reads the key file's text directly, without the extra base64 layer used in the test above.
    auto key = parse_public_key(signer.public_key_file());
    ASSERT_TRUE(key);
    std::string package(300000, 'q');
    std::ofstream(dir.path() / "pkg", std::ios::binary) << package;
    for (bool prehashed : {true, false})
        EXPECT_TRUE(verify_file(*key, *parse_signature(signer.sign(package, prehashed)), dir.path() / "pkg"));
    // Signed over one more byte than the file holds.
    EXPECT_FALSE(verify_file(*key, *parse_signature(signer.sign(package + "!")), dir.path() / "pkg"));
}

TEST(Minisign, MalformedKeysAndSignatures) {
    for (const char* bad : {"", "untrusted comment: x", "not base64 !!!", "untrusted comment: x\nAAAA\n",
                            "something else\nRWQhu0gkCRlGZHNEt2XJRKlBSSpWrd5mx9MEDxl33NXtzqUblWExEkct\n"})
        EXPECT_FALSE(parse_public_key(bad)) << bad;
    test::MinisignSigner signer;
    auto good = signer.sign("x");
    auto lines = std::vector<std::string>();
    // Splits the text into lines without their breaks. It relies on a final line break: without
    // one, find returns npos, e + 1 wraps to 0 and the loop starts again.
    for (std::size_t s = 0, e; s < good.size(); s = e + 1) {
        e = good.find('\n', s);
        lines.push_back(good.substr(s, e - s));
    }
    // The four lines are the untrusted comment, the signature, the trusted comment and the
    // signature that covers that comment. The cases below drop or replace them in turn.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(parse_signature(good));
    EXPECT_FALSE(parse_signature(lines[0] + "\n" + lines[1] + "\n"));
    EXPECT_FALSE(parse_signature("x\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3]));
    EXPECT_FALSE(parse_signature(lines[0] + "\n" + lines[1] + "\ncomment: y\n" + lines[3]));
    EXPECT_FALSE(parse_signature(lines[0] + "\nAAAA\n" + lines[2] + "\n" + lines[3]));
    // An unknown algorithm tag.
    auto raw = base::base64_decode(lines[1]).value();
    // The tag is the first two bytes of the decoded line. The length and the rest stay intact, so
    // the tag alone has to cause the refusal.
    raw[1] = 'X';
    EXPECT_FALSE(parse_signature(lines[0] + "\n" + base::base64_encode(raw) + "\n" + lines[2] + "\n" + lines[3]));
}

}  // namespace
}  // namespace qb::updater
