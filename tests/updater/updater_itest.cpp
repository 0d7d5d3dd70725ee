// The updater against a local HTTPS server: a signed release is installed, anything else is not.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"
#include "updater/updater.hpp"

namespace qb::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own certificate, server, port and install directory. The handlers run on the
// server's thread and read manifest_ and package_ when a request arrives, so a test has to set
// these before it calls the updater.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A certificate for 127.0.0.1 that only this test trusts.
        auto made = platform::run_process(
            {.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                      "-keyout", (dir_.path() / "key.pem").string(), "-out", (dir_.path() / "cert.pem").string()}},
            60s);
        // There are two ways to fail here: the program could not be run, or it ran and reported an
        // error. The message takes its text from whichever applies.
        ASSERT_TRUE(made && made->exit.success()) << (made ? made->stderr_text : made.error().display());
        // The constructor loads both files, so the certificate has to be made first. is_valid()
        // tells whether loading worked.
        server_ = std::make_unique<httplib::SSLServer>((dir_.path() / "cert.pem").c_str(),
                                                       (dir_.path() / "key.pem").c_str());
        ASSERT_TRUE(server_->is_valid());
        server_->Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest_, "application/json");
        });
        server_->Get("/pkg/good", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package_, "application/octet-stream");
        });
        server_->Get("/pkg/tampered", [this](const httplib::Request&, httplib::Response& res) {
            auto bytes = package_;
            // Turns one 'x' in the middle into 'X'. The length stays the same, so the size cannot
            // give the change away.
            bytes[bytes.size() / 2] ^= 0x20;
            res.set_content(bytes, "application/octet-stream");
        });
        // Binding is separate from listening so that the port is known here, before the thread
        // starts, and can go into base_.
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        base_ = fmt::format("https://127.0.0.1:{}", port_);
        package_ = "ORVANTE 0.9.2 program file " + std::string(100000, 'x');
        target_ = dir_.path() / "install" / "quillbay";
        fs::create_directories(target_.parent_path());
        // The temporary stream is closed at the end of the statement. Tests that expect a refusal
        // look for this text to show that the target was left alone.
        std::ofstream(target_) << "the running version";
    }

    // Also runs when SetUp stopped at a failed assertion, hence the two checks. The server has to
    // be stopped first, because the thread is inside listen_after_bind and the join would
    // otherwise wait for ever.
    void TearDown() override {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    // Encodes the whole signature file as base64, which keeps its line breaks out of the JSON
    // string. The default version is one step above the 0.9.1 that config() reports as running.
    void offer(std::string_view path, const std::string& signature_file, std::string_view version = "0.9.2") {
        manifest_ = manifest_text(version, base_ + std::string(path), base::base64_encode(signature_file));
    }

    // Doubled braces are literal braces to fmt. The values are inserted without JSON escaping, so
    // they must hold no quotes or backslashes. The entry is filed under platform_key(), not under
    // a fixed platform name.
    static std::string manifest_text(std::string_view version, const std::string& url, const std::string& sig) {
        return fmt::format(R"({{"version":"{}","notes":"Faster renders.","pub_date":"2025-02-01T00:00:00Z",)"
                           R"("platforms":{{"{}":{{"url":"{}","signature":"{}"}}}}}})",
                           version, platform_key(), url, sig);
    }

    // Expects the base64 of a complete public key file. ca_file names the test's own certificate,
    // which is self-signed and so has to be its own authority.
    UpdaterConfig config(const std::string& key_base64) const {
        UpdaterConfig c;
        c.base_url = base_;
        c.public_key_base64 = key_base64;
        c.current_version = "0.9.1";
        c.install_target = target_;
        c.ca_file = dir_.path() / "cert.pem";
        return c;
    }

    test::TempDir dir_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::string base_, manifest_, package_;
    fs::path target_;
};

// Walks the full order the updater needs: check, then download, then install.
TEST_F(UpdaterTest, InstallsACorrectlySignedRelease) {
    test::MinisignSigner signer;
    offer("/pkg/good", signer.sign(package_));
    Updater updater(config(signer.public_key_base64()));
    auto offered = updater.check();
    ASSERT_TRUE(offered) << offered.error().display();
    // The result has two layers: an error if the check failed, and an empty value if there is
    // nothing newer. Both are ruled out before the release is read.
    ASSERT_TRUE(offered->has_value());
    EXPECT_EQ((*offered)->version, "0.9.2");
    EXPECT_EQ((*offered)->notes, "Faster renders.");
    std::uint64_t last_done = 0;
    auto downloaded = updater.download([&](std::uint64_t done, std::uint64_t) { last_done = done; });
    ASSERT_TRUE(downloaded) << downloaded.error().display();
    // The last progress report has to reach the full size, not stop at an earlier block.
    EXPECT_EQ(last_done, package_.size());
    auto installed = updater.install();
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(base::read_file(target_).value(), package_);
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // The old file was created by a plain stream and so had no execute bits; the mode has to come
    // from the installation.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Nothing is left beside the program file.
    EXPECT_EQ(std::distance(fs::directory_iterator(target_.parent_path()), fs::directory_iterator()), 1);
}

// An equal version is a normal answer without a value, not an error. With nothing on offer, a
// download has to fail.
TEST_F(UpdaterTest, ReportsNoUpdateForTheSameVersion) {
    test::MinisignSigner signer;
    offer("/pkg/good", signer.sign(package_), "0.9.1");
    Updater updater(config(signer.public_key_base64()));
    auto offered = updater.check();
    ASSERT_TRUE(offered) << offered.error().display();
    EXPECT_FALSE(offered->has_value());
    EXPECT_FALSE(updater.download({}));
}

TEST_F(UpdaterTest, RefusesATamperedPackage) {
    test::MinisignSigner signer;
    offer("/pkg/tampered", signer.sign(package_));
    Updater updater(config(signer.public_key_base64()));
    // The check succeeds because the manifest itself is in order; the change shows once the
    // package has been fetched and verified.
    ASSERT_TRUE(updater.check());
    auto downloaded = updater.download({});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().display(), "The update's signature does not verify; it was not installed.");
    // A refused download must leave nothing behind that install() would accept.
    auto installed = updater.install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().display(), "There is no verified update to install.");
    EXPECT_EQ(base::read_file(target_).value(), "the running version");
}

TEST_F(UpdaterTest, RefusesAReleaseSignedWithAnotherKey) {
    test::MinisignSigner release_key, other_key;
    // The signature is correct for these bytes but comes from a key other than the configured one.
    // The message differs from that for a changed package.
    offer("/pkg/good", other_key.sign(package_));
    Updater updater(config(release_key.public_key_base64()));
    ASSERT_TRUE(updater.check());
    auto downloaded = updater.download({});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().display(), "The update was signed with another key; it was not installed.");
    EXPECT_FALSE(updater.install());
    EXPECT_EQ(base::read_file(target_).value(), "the running version");
}

TEST_F(UpdaterTest, UsesHttpsOnlyAlsoAcrossRedirects) {
    test::MinisignSigner signer;
    auto plain = config(signer.public_key_base64());
    plain.base_url = fmt::format("http://127.0.0.1:{}", port_);
    auto refused = Updater(plain).check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Updates are fetched over HTTPS only.");
    // A redirect that leaves HTTPS is not followed.
    server_->Get("/moved/updates/latest.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.1:9/updates/latest.json");
    });
    auto moved = config(signer.public_key_base64());
    // The updater appends /updates/latest.json to the base address, which leads to the handler
    // registered above.
    moved.base_url = base_ + "/moved";
    auto redirected = Updater(moved).check();
    ASSERT_FALSE(redirected);
    EXPECT_NE(redirected.error().display().find("could not be downloaded"), std::string::npos)
        << redirected.error().display();
    // A server whose certificate is not trusted is refused as well.
    auto untrusted = config(signer.public_key_base64());
    // Without ca_file nothing vouches for the self-signed certificate.
    untrusted.ca_file.reset();
    EXPECT_FALSE(Updater(untrusted).check());
}

TEST_F(UpdaterTest, AcceptsSignaturesMadeByMinisignItself) {
    auto pub = dir_.path() / "release.pub";
    auto sec = dir_.path() / "release.key";
    auto pkg = dir_.path() / "release.bin";
    std::ofstream(pkg, std::ios::binary) << package_;
    // Needs the minisign program on the machine. -W creates the key without a password, so no
    // prompt can block the run.
    auto made = platform::run_process(
        {.argv = {"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}}, 60s);
    ASSERT_TRUE(made && made->exit.success()) << (made ? made->stderr_text : made.error().display());
    auto sign = platform::run_process(
        {.argv = {"minisign", "-S", "-s", sec.string(), "-m", pkg.string(), "-t", "ORVANTE 0.9.2"}}, 60s);
    ASSERT_TRUE(sign && sign->exit.success()) << (sign ? sign->stderr_text : sign.error().display());
    // Minisign writes the signature beside the signed file, with .minisig added to its name.
    offer("/pkg/good", base::read_file(fs::path(pkg.string() + ".minisig")).value());
    // The complete .pub file, comment line included, is encoded, which is the form config() passes
    // on.
    Updater updater(config(base::base64_encode(base::read_file(pub).value())));
    ASSERT_TRUE(updater.check());
    auto downloaded = updater.download({});
    ASSERT_TRUE(downloaded) << downloaded.error().display();
    ASSERT_TRUE(updater.install());
    EXPECT_EQ(base::read_file(target_).value(), package_);
}

}  // namespace
}  // namespace qb::updater
