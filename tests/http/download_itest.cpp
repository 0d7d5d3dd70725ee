/*
 * Downloads files from a FakeService into a temporary folder and checks the result, the waits in
 * between and what is left on disk. download_file writes to a .part file beside the destination
 * and replaces the destination only when the body is complete, so failures must leave the folder
 * as it was. The last argument selects a polite download, which waits less and respects or starts
 * a cooldown for the host. Backoff and cooldowns run on a fake clock that records sleeps instead
 * of spending them, while stalls and dripped bodies take real time.
 */
#include "http/http.hpp"

#include <atomic>
#include <barrier>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "http/test_seam.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace qb::http {
namespace {

using std::chrono::milliseconds;
using test::FakeReply;
using test::FakeService;

// The seed picks the first of 23 consecutive characters. Seeds 'A' and 'a' give ranges that do not
// overlap, so bytes from one file turning up in the other would be noticed.
std::string pattern(std::size_t size, char seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + (i * 13 + i / 509) % 23);
    return out;
}

// Lists a single level only. An exact comparison with this set also catches temporary files left
// behind.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::vector<milliseconds> ms(std::initializer_list<long> values) {
    std::vector<milliseconds> out;
    for (auto v : values) out.emplace_back(v);
    return out;
}

FakeReply status(int code, std::string body = {}) { return FakeReply::text(std::move(body), code); }
FakeReply retry_after(int code, std::string value) { return status(code).with_header("Retry-After", std::move(value)); }

// A test starts with a clean seam, its own virtual time and an empty folder. The members are
// destroyed in reverse order, so the seam is the last to go.
class Download : public ::testing::Test {
protected:
    test::CleanHttpSeam seam;
    test::FakeClock clock;
    test::TempDir dir;
};

TEST_F(Download, RateLimitsAreRetriedWaitedOutOrCooledDown) {
    struct Case {
        const char* name;
        bool polite;
        // Played in order, with the last one repeating, so a single 503 is enough for a case that
        // sends four times.
        std::vector<FakeReply> replies;
        std::size_t sends;
        std::vector<milliseconds> waits;
        std::string error;  // empty: the file arrives
        bool cooled;
    };
    const std::string host = "stock.example.com";
    // An ordinary download makes up to four sends with waits of 2, 4 and 8 s. Retry-After replaces
    // a wait but is capped at 20 s, so 120 becomes 20, and a date falls back to the usual 2 s. A
    // polite download waits once at most: a 429 asking for 3 s is waited out, while one asking for
    // 4 s, or a second 429, starts a cooldown. A repeated 503 is returned as the error and cools
    // nothing down.
    const std::vector<Case> cases = {
        {"503 four times", false, {status(503, "maintenance")}, 4, ms({2000, 4000, 8000}),
         "Download: HTTP 503 – server-side error – maintenance", false},
        {"long Retry-After is capped", false, {retry_after(429, "120"), FakeReply::bytes("data")}, 2, ms({20000}), "", false},
        {"Retry-After as a date", false, {retry_after(503, "Wed, 21 Oct 2015 07:28:00 GMT"), FakeReply::bytes("data")}, 2,
         ms({2000}), "", false},
        {"429 without Retry-After", false, {status(429), status(429), FakeReply::bytes("data")}, 3, ms({2000, 4000}), "",
         false},
        {"Retry-After 0", false, {retry_after(429, "0"), FakeReply::bytes("data")}, 2, ms({0}), "", false},
        {"polite: a short 429 is waited out", true, {retry_after(429, "3"), FakeReply::bytes("data")}, 2, ms({3000}), "",
         false},
        {"polite: a second 429 cools down", true, {retry_after(429, "3")}, 2, ms({3000}),
         host + ": HTTP 429 – rate limit, source temporarily skipped", true},
        {"polite: a long 429 cools down at once", true, {retry_after(429, "4")}, 1, {},
         host + ": HTTP 429 – rate limit, source temporarily skipped", true},
        {"polite: a second 503 is the answer", true, {status(503), status(503, "busy")}, 2, ms({2000}),
         "Download: HTTP 503 – server-side error – busy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one host, so a cooldown left by one would make the next fail before it
        // sends. The clock is new for each case too, because its recorded sleeps are compared as a
        // whole.
        test_seam::reset();
        test::FakeClock case_clock;
        FakeService service({.hosts = {host}});
        service.script("GET", "/photo.jpg", c.replies);
        auto destination = dir.path() / "photo.jpg";
        // A file left by an earlier successful case would break the check that a failed one
        // creates nothing.
        std::filesystem::remove(destination);
        auto result = download_file(service.url("/photo.jpg"), destination, {}, c.polite);
        EXPECT_EQ(service.count("/photo.jpg"), c.sends);
        EXPECT_EQ(case_clock.sleeps(), c.waits);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error().debug();
            EXPECT_EQ(*result, 4u);
            EXPECT_EQ(*base::read_file(destination), "data");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().display(), c.error);
            EXPECT_EQ(result.error().kind(), ErrorKind::Other);
            EXPECT_FALSE(std::filesystem::exists(destination));
        }
        EXPECT_EQ(host_in_cooldown(host), c.cooled);
        // Exactly the finished file or nothing at all: the temporary file must be gone either way.
        EXPECT_EQ(names_in(dir.path()).size(), c.error.empty() ? 1u : 0u);
    }
}

TEST_F(Download, ACooledHostIsSkippedByPoliteDownloadsUntilTheCooldownEnds) {
    const std::string host = "images.example.com";
    FakeService service({.hosts = {host}});
    // A wait of 60 s is more than a polite download accepts, so the cooldown starts after one send
    // and the second scripted reply is never reached.
    service.script("GET", "/a.jpg", {retry_after(429, "60"), FakeReply::bytes("a")});
    service.on("GET", "/b.jpg", FakeReply::bytes("b"));
    auto first = download_file(service.url("/a.jpg"), dir.path() / "a.jpg", {}, true);
    EXPECT_EQ(first.error().display(), host + ": HTTP 429 – rate limit, source temporarily skipped");

    auto skipped = download_file(service.url("/b.jpg"), dir.path() / "b.jpg", {}, true);
    EXPECT_EQ(skipped.error().display(), host + ": temporarily skipped (rate limit)");
    // The cooldown is checked before sending, so the skipped download does not appear in the
    // service's count.
    EXPECT_EQ(service.count("/b.jpg"), 0u);

    // Tools and models do not wait for a source's cooldown.
    EXPECT_TRUE(download_file(service.url("/b.jpg"), dir.path() / "b.jpg", {}, false));
    // The clock is moved instead of waiting. After 181 s the cooldown has to be over, and the
    // polite download goes through.
    clock.advance(std::chrono::seconds(181));
    EXPECT_TRUE(download_file(service.url("/b.jpg"), dir.path() / "b2.jpg", {}, true));
    EXPECT_EQ(service.count("/b.jpg"), 2u);
}

TEST_F(Download, SizeCapOnTheDeclaredLengthAndOnTheBytesReceived) {
    FakeService service({.hosts = {"archive.example.org"}});
    service.on("GET", "/exact", FakeReply::bytes(pattern(1000, 'a')));
    service.on("GET", "/declared", FakeReply::bytes(pattern(1001, 'a')));
    FakeReply unannounced = FakeReply::bytes(pattern(300'000, 'a'));
    // Without a declared length the head gives no warning, so only counting the bytes as they
    // arrive can stop this download.
    unannounced.declare_length = false;
    service.on("GET", "/unannounced", unannounced);

    DownloadOptions options;
    // The cap is inclusive: 1000 bytes pass and 1001 are refused.
    options.limits.max_bytes = 1000;
    auto exact = download_file(service.url("/exact"), dir.path() / "exact.bin", options);
    ASSERT_TRUE(exact) << exact.error().debug();
    EXPECT_EQ(*exact, 1000u);

    // An existing file stands at the destination, so both refusals must also prove that they leave
    // its content alone.
    auto kept = dir.path() / "kept.bin";
    ASSERT_TRUE(base::write_file_atomic(kept, "old"));
    options.limits.max_bytes = 1000;
    auto declared = download_file(service.url("/declared"), kept, options);
    ASSERT_FALSE(declared);
    EXPECT_EQ(declared.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(declared.error().display(), "The file is too large.");
    EXPECT_EQ(*base::read_file(kept), "old");

    options.limits.max_bytes = 100'000;
    auto grown = download_file(service.url("/unannounced"), kept, options);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().display(), "The file is too large.");
    EXPECT_EQ(*base::read_file(kept), "old");
    // Neither the refusal by declared length nor the one partway through the body may leave a
    // temporary file.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"exact.bin", "kept.bin"}));
}

TEST_F(Download, FailedStatusesAndRefusedAddressesReadClearly) {
    FakeService service({.hosts = {"stock.example.com"}});
    service.on("GET", "/missing", status(404));
    // An HTML error page must not end up in the message, which therefore stops at the general text
    // for a 502. The plain text of the 400 below is quoted, without its trailing line break.
    FakeReply page = FakeReply::text("<!doctype html><h1>Bad gateway</h1>", 502);
    page.content_type = "text/html";
    service.on("GET", "/gateway", page);
    service.on("GET", "/bad", status(400, "unknown photo id\n"));
    struct Case {
        std::string url;
        std::string text;
    };
    const Case cases[] = {
        {service.url("/missing"), "Download: HTTP 404 – not found"},
        {service.url("/gateway"), "Download: HTTP 502 – server-side error"},
        {service.url("/bad"), "Download: HTTP 400 – unknown photo id"},
        {service.local_url("/missing"), "The address points to the local network – not allowed."},
        {"ftp://stock.example.com/x", "Only http(s) addresses are allowed."},
        {"stock.example.com/x", "Invalid address: stock.example.com/x"},
    };
    for (const auto& c : cases) {
        auto result = download_file(c.url, dir.path() / "x.jpg", {}, false);
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error().display(), c.text) << c.url;
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(Download, TwoDownloadsIntoOneFolderNeverShareATemporaryFile) {
    FakeService service({.hosts = {"videos.example.com"}});
    const auto mp4 = pattern(400'000, 'A');
    const auto webm = pattern(400'000, 'a');
    // 400,000 bytes in pieces of 16,384 make 25 pieces. With 5 ms between them each transfer lasts
    // long enough for the two to overlap.
    auto drip = [](std::string body) {
        FakeReply reply = FakeReply::bytes(std::move(body));
        reply.chunk_bytes = 16'384;
        reply.chunk_delay = milliseconds(5);
        return reply;
    };
    service.on("GET", "/clip.mp4", drip(mp4));
    service.on("GET", "/clip.webm", drip(webm));

    std::mutex seen_mutex;
    std::set<std::string> temporary_names;
    // Both threads wait here until the other is ready, so neither download can finish before the
    // other has begun.
    std::barrier start(2);
    auto run = [&](const std::string& name, Result<std::uint64_t>& out) {
        DownloadOptions options;
        options.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) {
            // Both downloads report progress on their own threads and insert into the same set, so
            // the lock covers the folder scan and the insert.
            std::lock_guard lock(seen_mutex);
            for (const auto& file : names_in(dir.path()))
                if (file.ends_with(".part")) temporary_names.insert(file);
        };
        start.arrive_and_wait();
        out = download_file(service.url("/" + name), dir.path() / name, options);
    };
    Result<std::uint64_t> a = 0, b = 0;
    // std::thread copies its arguments, so the results need std::ref to reach the variables read
    // after the join.
    std::thread first(run, "clip.mp4", std::ref(a));
    std::thread second(run, "clip.webm", std::ref(b));
    first.join();
    second.join();

    ASSERT_TRUE(a) << a.error().debug();
    ASSERT_TRUE(b) << b.error().debug();
    EXPECT_EQ(*base::read_file(dir.path() / "clip.mp4"), mp4);
    EXPECT_EQ(*base::read_file(dir.path() / "clip.webm"), webm);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"clip.mp4", "clip.webm"}));
    // Each download wrote through a temporary name of its own.
    EXPECT_GE(temporary_names.size(), 2u);
    // The two files differ only in their extension. A temporary name built from "clip" alone would
    // be shared, so each must contain its full file name.
    bool saw_mp4 = false, saw_webm = false;
    for (const auto& t : temporary_names) {
        saw_mp4 |= t.find("clip.mp4") != std::string::npos;
        saw_webm |= t.find("clip.webm") != std::string::npos;
    }
    EXPECT_TRUE(saw_mp4 && saw_webm);
}

TEST_F(Download, TheDestinationIsReplacedOnlyOnceTheWholeBodyHasArrived) {
    FakeService service({.hosts = {"models.example.net"}});
    const auto body = pattern(1'200'000, 'k');
    service.on("GET", "/model.onnx", FakeReply::bytes(body));
    auto destination = dir.path() / "nested" / "models" / "model.onnx";
    std::filesystem::create_directories(destination.parent_path());
    ASSERT_TRUE(base::write_file_atomic(destination, "previous model"));

    std::vector<std::uint64_t> totals;
    std::optional<std::uint64_t> declared;
    bool replaced_early = false;
    DownloadOptions options;
    // Runs while the body is still being written and reads the destination each time, so a
    // replacement before the last block is caught.
    options.on_progress = [&](std::uint64_t written, std::optional<std::uint64_t> total) {
        totals.push_back(written);
        declared = total;
        replaced_early |= *base::read_file(destination) != "previous model";
    };
    auto result = download_file(service.url("/model.onnx"), destination, options);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(*result, body.size());
    EXPECT_FALSE(replaced_early);
    EXPECT_EQ(*base::read_file(destination), body);
    EXPECT_EQ(declared, body.size());
    // 1,200,000 bytes divided by 262,144 is about 4.6, so at least five reports are needed.
    ASSERT_GE(totals.size(), 5u);  // 256 KiB blocks at most
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
    EXPECT_EQ(totals.back(), body.size());

    // A fresh folder is made on the way.
    auto fresh = dir.path() / "a" / "b" / "c.bin";
    EXPECT_TRUE(download_file(service.url("/model.onnx"), fresh, {}, false));
    EXPECT_EQ(*base::read_file(fresh), body);
}

TEST_F(Download, AStallMidBodyFailsTheReadAndLeavesNothingBehind) {
    // The options hold only a pointer to the client, so it has to outlive the download; being
    // static, it does.
    static const Client quick(ClientLimits{milliseconds(5000), milliseconds(2000), 10});
    FakeService service({.hosts = {"archive.example.org"}});
    FakeReply stalling = FakeReply::bytes(pattern(200'000, 'z'));
    stalling.stall_after = 100'000;
    service.on("GET", "/film.mp4", stalling);
    DownloadOptions options;
    options.client = &quick;
    auto result = download_file(service.url("/film.mp4"), dir.path() / "film.mp4", options);
    ASSERT_FALSE(result);
    // The head had already arrived, so the stall counts as a failed read of the file. It is
    // reported as Io with the prefix "File", not as the labelled network error that a direct
    // read_all gives.
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_EQ(result.error().display(), "File: the server sent nothing for 2 s");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(Download, APoliteDownloadFromASlowServerGivesUp) {
    FakeService service({.hosts = {"photos.example.com"}});
    FakeReply slow = FakeReply::bytes(pattern(20'000, 's'));
    slow.chunk_bytes = 2'000;
    slow.chunk_delay = milliseconds(20);
    service.on("GET", "/big.jpg", slow);
    // Every reading of the clock is thirty virtual seconds later, so the first block written
    // is already past the grace period, at a few hundred bytes per second.
    clock.set_step_per_reading(std::chrono::seconds(30));
    auto polite = download_file(service.url("/big.jpg"), dir.path() / "big.jpg", {}, true);
    ASSERT_FALSE(polite);
    EXPECT_EQ(polite.error().display(), "Download: the server responds too slowly – trying another shot");
    EXPECT_TRUE(names_in(dir.path()).empty());
    // The same server is fine for a download that is not polite.
    auto patient = download_file(service.url("/big.jpg"), dir.path() / "big.jpg", {}, false);
    ASSERT_TRUE(patient) << patient.error().debug();
    EXPECT_EQ(*patient, 20'000u);
}

TEST_F(Download, WikimediaFilesGoThroughThePacedRunner) {
    FakeService service({.tls = true, .hosts = {"upload.wikimedia.org"}});
    service.script("GET", "/wikipedia/commons/a/ab/Fox.jpg", {status(429), FakeReply::bytes("fox")});
    auto url = service.url("/wikipedia/commons/a/ab/Fox.jpg");
    // Although this download is polite, the 429 without Retry-After is retried by the paced runner
    // and starts no cooldown.
    auto result = download_file(url, dir.path() / "Fox.jpg", {}, true);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(*base::read_file(dir.path() / "Fox.jpg"), "fox");
    // The paced runner's retry (2 s) and then the upload host's gap (250 ms).
    EXPECT_EQ(clock.sleeps(), ms({2000, 250}));

    // The cooldown is set on the shared key that url_host_key gives for this host, not on
    // upload.wikimedia.org itself.
    start_host_cooldown("wikimedia");
    auto skipped = download_file(url, dir.path() / "Fox2.jpg", {}, true);
    EXPECT_EQ(skipped.error().display(), "wikimedia: temporarily skipped (rate limit)");
    // A download that is not polite passes the first cooldown check, but the paced runner has its
    // own and refuses with a different text. For these hosts a cooldown therefore holds for both
    // kinds of download.
    auto runner_skipped = download_file(url, dir.path() / "Fox2.jpg", {}, false);
    EXPECT_EQ(runner_skipped.error().display(), "Download: temporarily skipped (rate limit exceeded)");
}

}  // namespace
}  // namespace qb::http
