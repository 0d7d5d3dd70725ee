// The yt-dlp runner, its installation and its documents, with small fake yt-dlp programs that
// print what a real one prints, and a few runs of the system's own yt-dlp against loopback.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"
#include "platform/platform.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "videoplatform/ytdlp.hpp"
#include "videoplatform/ytdlp_documents.hpp"

namespace qb::videoplatform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A fake yt-dlp that writes each argument of every run as one line, then "<end>", to `calls`, and
// then does what `body` says.
fs::path write_fake_ytdlp(const fs::path& dir, const std::string& body) {
    // The recording comes before the body, so a run is noted even if the body fails, exits early
    // or is killed at its time limit. printf writes each argument unchanged, where echo could take
    // one such as "-n" for its own option. The body comes last and sets the exit status.
    auto record = (dir / "calls").string();
    return test::write_fake_tool(dir / "bin-system" / "yt-dlp", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                                                    record + "'; done\necho '<end>' >> '" + record +
                                                                    "'\n" + body);
}

// The runs the fake recorded, each as its list of arguments.
std::vector<std::vector<std::string>> recorded_runs(const fs::path& dir) {
    // Begins with one open list, and each "<end>" closes it and opens the next. Lines "a",
    // "<end>", "b", "<end>" thus give {a}, {b} and an empty list.
    std::vector<std::vector<std::string>> runs(1);
    for (auto& line : test::lines_of(test::recorded_text(dir / "calls"))) {
        if (line == "<end>") {
            runs.emplace_back();
            continue;
        }
        runs.back().push_back(line);
    }
    // Removes the list opened by the last "<end>". With nothing recorded it removes the initial
    // one, so a program that never ran gives no runs.
    runs.pop_back();
    return runs;
}

struct Lines {
    std::vector<std::string> lines;
    // The logger points to this object, which must therefore outlive the runs that write to it and
    // must not be moved meanwhile.
    Logger logger() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

// The PATH value names just the fake's folder, so neither a yt-dlp nor a node of the machine can
// slip into a test. The data folder lies beside it and starts without an installed copy.
YtdlpSetup setup_in(const fs::path& dir) {
    return {.data_dir = dir / "data",
            .release = {"2026.11.23", "https://github.com", ""},
            .path_value = (dir / "bin-system").string()};
}

// Copied from the runner's own list, so the tests check where the options stand and need no edit
// when the list changes.
std::vector<std::string> fixed_options() { return {std::begin(ytdlp_fixed_options), std::end(ytdlp_fixed_options)}; }

// The link contains a blank and must arrive as one argument, which shows that arguments are not
// split on the way. The two output streams are kept apart.
TEST(YtdlpRunner, RunsTheChosenProgramWithTheFixedOptionsFirst) {
    test::TempDir dir;
    write_fake_ytdlp(dir.path(), "echo out; echo err >&2; exit 0\n");
    Ytdlp ytdlp(setup_in(dir.path()));
    auto out = ytdlp.run({"-J", "--", "https://video.test/a b"}, 10s, {});
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(out->success);
    EXPECT_EQ(out->stdout_text, "out\n");
    EXPECT_EQ(out->stderr_text, "err\n");
    auto expected = fixed_options();
    expected.insert(expected.end(), {"-J", "--", "https://video.test/a b"});
    auto runs = recorded_runs(dir.path());
    // One run means that neither the version nor the help was asked: the call has no logger, and
    // there is no node on the PATH.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], expected);

    // No arguments still runs yt-dlp with the fixed options alone.
    ASSERT_TRUE(ytdlp.run({}, 10s, {}));
    EXPECT_EQ(recorded_runs(dir.path()).at(1), fixed_options());
}

// A program that ran and failed is a result with success false. An error is kept for runs that
// gave no result, such as one that could not start or ran out of time. Callers must therefore
// check both.
TEST(YtdlpRunner, AFailedExitIsOutputAndOutputThatIsNotUtf8IsEmpty) {
    test::TempDir dir;
    // The octal escape writes the byte 0xFF, which cannot occur in UTF-8. The whole text is then
    // given up, not just that byte, while the error stream is still delivered.
    write_fake_ytdlp(dir.path(), "printf 'bad \\377 bytes'; echo 'ERROR: gone' >&2; exit 3\n");
    Ytdlp ytdlp(setup_in(dir.path()));
    auto out = ytdlp.run({"x"}, 10s, {});
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_FALSE(out->success);
    EXPECT_EQ(out->stdout_text, "");
    EXPECT_EQ(out->stderr_text, "ERROR: gone\n");
}

// An unknown option would make yt-dlp fail, so the help text is asked before node is offered. It
// is asked once per Ytdlp object: two calls make three runs, the help and then "a" and "b".
TEST(YtdlpRunner, NodeIsOfferedOnlyWhereTheProgramsHelpListsIt) {
    test::TempDir dir;
    // This node is never started by the fake; it just has to be found on the PATH as an
    // executable.
    test::write_fake_tool(dir.path() / "bin-system" / "node", "exit 0\n");
    // The fake looks at its first argument, so the help query must come without the fixed options
    // in front.
    write_fake_ytdlp(dir.path(),
                     "if [ \"$1\" = --help ]; then echo '  --js-runtimes RUNTIMES  JavaScript runtimes'; fi\n");
    Ytdlp ytdlp(setup_in(dir.path()));
    ASSERT_TRUE(ytdlp.run({"a"}, 10s, {}));
    ASSERT_TRUE(ytdlp.run({"b"}, 10s, {}));
    auto runs = recorded_runs(dir.path());
    // One help run, then both runs with the runtime after the fixed options.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], std::vector<std::string>{"--help"});
    auto expected = fixed_options();
    expected.insert(expected.end(), {"--js-runtimes", "node", "b"});
    EXPECT_EQ(runs[2], expected);

    // A yt-dlp whose help does not list the option (as Debian's 2023.03) never gets it.
    test::TempDir other;
    test::write_fake_tool(other.path() / "bin-system" / "node", "exit 0\n");
    write_fake_ytdlp(other.path(), "if [ \"$1\" = --help ]; then echo '  --version'; fi\n");
    Ytdlp older(setup_in(other.path()));
    ASSERT_TRUE(older.run({"a"}, 10s, {}));
    auto older_runs = recorded_runs(other.path());
    // The help query and the run itself. The answer is no this time, so the run carries the fixed
    // options and "a" alone.
    ASSERT_EQ(older_runs.size(), 2u);
    auto plain = fixed_options();
    plain.push_back("a");
    EXPECT_EQ(older_runs[1], plain);

    // Without node on PATH the help is not even asked.
    test::TempDir bare;
    write_fake_ytdlp(bare.path(), "exit 0\n");
    Ytdlp no_node(setup_in(bare.path()));
    ASSERT_TRUE(no_node.run({"a"}, 10s, {}));
    EXPECT_EQ(recorded_runs(bare.path()).size(), 1u);
}

// What a real yt-dlp prints for "--version": the version alone on one line.
constexpr std::string_view fake_version = "if [ \"$1\" = --version ]; then echo 2026.11.23; exit 0; fi\n";

// The line that says which yt-dlp runs, for the system's fake in `dir`.
std::string system_identity(const fs::path& dir) {
    // Must match the runner's wording to the character, as the tests compare whole log lines with
    // it. The path is part of it, so it differs for each temporary folder.
    return "yt-dlp 2026.11.23 (" + (dir / "bin-system" / "yt-dlp").string() +
           ", the system's \u2013 not checked against a pinned fingerprint)";
}

// The first limit is 2 s and the second 2 × 1.5 = 3 s. The log names the first limit and the error
// the last one, so the two texts differ. Together the tries take about 5 s, far from the 20 s
// allowed.
TEST(YtdlpRunner, ATimeOutIsTriedOnceMoreWithHalfAgainTheLimit) {
    test::TempDir dir;
    // The version branch exits before the sleep, so the version query answers at once and does not
    // use up a time limit.
    write_fake_ytdlp(dir.path(), std::string(fake_version) + "sleep 30\n");
    Ytdlp ytdlp(setup_in(dir.path()));
    Lines log;
    // A steady clock does not jump when the system time is set, so the measured span stays true.
    auto started = std::chrono::steady_clock::now();
    auto out = ytdlp.run({"slow"}, 2s, log.logger());
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "yt-dlp did not finish within 3 s.");
    EXPECT_EQ(log.lines, (std::vector<std::string>{system_identity(dir.path()),
                                                   "yt-dlp: yt-dlp did not finish within 2 s. \u2013 one more try"}));
    // The version query, then the run and its second try.
    EXPECT_EQ(recorded_runs(dir.path()).size(), 3u);
    // Both children were ended at their limits, not left to sleep their 30 s.
    EXPECT_LT(took, 20s);
}

// Two kinds of failure are told apart by their text. A refused age check says nothing about the
// program's age and brings no hint, while a 403 may mean that the site changed. The runs share one
// object, since the note and the version are remembered between them.
TEST(YtdlpRunner, AChangedSiteIsNotedOncePerProcessAndTheFailureComesBack) {
    test::TempDir dir;
    // The empty loop leaves the last argument in "last", past however many fixed options come
    // first. The test thus picks the failure with the argument it passes. Both branches exit with
    // 1.
    write_fake_ytdlp(dir.path(),
                     std::string(fake_version) +
                         "for last; do :; done\n"
                         "case \"$last\" in\n"
                         "  age) echo 'ERROR: [youtube] x: Sign in to confirm your age' >&2 ;;\n"
                         "  *) echo 'ERROR: [youtube] x: Unable to download: http ERROR 403: Forbidden' >&2 ;;\n"
                         "esac\nexit 1\n");
    Ytdlp ytdlp(setup_in(dir.path()));
    Lines log;
    auto age = ytdlp.run({"age"}, 10s, log.logger());
    ASSERT_TRUE(age);
    EXPECT_FALSE(age->success);
    EXPECT_EQ(age->update_hint, "");
    // The first run with a log says which yt-dlp runs, and no later one says it again.
    EXPECT_EQ(log.lines, std::vector<std::string>{system_identity(dir.path())});

    // A run without a log (as the excerpt downloads make) carries the hint in its output, for
    // the caller's message, and leaves the note to a run that has a log.
    auto silent = ytdlp.run({"403"}, 10s, {});
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->update_hint,
              system_identity(dir.path()) + " may be too old for the site \u2013 a newer yt-dlp may be needed");
    // The line shown to a user loses "ERROR: [youtube] " and gains the hint after a dash. Without
    // a hint, as for the age check, nothing is added.
    EXPECT_EQ(ytdlp_failure_line(*silent),
              "x: Unable to download: http ERROR 403: Forbidden \u2013 " + silent->update_hint);
    EXPECT_EQ(ytdlp_failure_line(*age), "x: Sign in to confirm your age");

    // The earlier silent run must not have used up the note, so the first of these two writes it
    // and the second does not. Both still carry the hint in their output.
    auto first = ytdlp.run({"403"}, 10s, log.logger());
    auto second = ytdlp.run({"403"}, 10s, log.logger());
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->success);
    EXPECT_FALSE(second->success);
    EXPECT_EQ(second->update_hint, silent->update_hint);
    // Three calls had this log: the first gave the identity line and the other two just one note
    // between them. The size is asserted first because the next check reads the second line.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1],
              "yt-dlp failed in a way that usually means YouTube changed \u2013 a newer yt-dlp may be "
              "needed (x: Unable to download: http ERROR 403: Forbidden; " +
                  system_identity(dir.path()) + ")");
    // The version was asked once.
    std::size_t version_runs = 0;
    // Each comparison gives true or false and adds 1 or 0. A version query is recognised by being
    // the sole argument, which also shows that it runs without the fixed options.
    for (const auto& run : recorded_runs(dir.path())) version_runs += run == std::vector<std::string>{"--version"};
    EXPECT_EQ(version_runs, 1u);
    // Nothing tried to replace the program.
    for (const auto& run : recorded_runs(dir.path()))
        for (const auto& argument : run) EXPECT_NE(argument, "--update-to");
}

// Every job's log says which yt-dlp its runs used, once; the version is still asked only once.
TEST(YtdlpRunner, EachJobsLogHearsOnceWhichYtdlpRuns) {
    // One Ytdlp object serves two jobs and some calls outside a job. What decides whether the line
    // is due is the job current at the call, not the logger. Calls outside a job share one turn of
    // their own.
    test::TempDir dir;
    write_fake_ytdlp(dir.path(), std::string(fake_version) + "exit 0\n");
    Ytdlp ytdlp(setup_in(dir.path()));
    Lines first_log, second_log, outside_log;
    jobs::JobContext first{.job_id = "job-1"};
    jobs::JobContext second{.job_id = "job-2"};
    {
        // The scope makes the job current until the block ends. It takes a pointer, so the job
        // context is declared outside and lives longer.
        jobs::CurrentJobScope scope(&first);
        ASSERT_TRUE(ytdlp.run({"a"}, 10s, first_log.logger()));
        ASSERT_TRUE(ytdlp.run({"b"}, 10s, first_log.logger()));
    }
    {
        jobs::CurrentJobScope scope(&second);
        ASSERT_TRUE(ytdlp.run({"c"}, 10s, second_log.logger()));
    }
    // Both scopes have ended, so no job is current here. The line is written for "d" and not again
    // for "e".
    ASSERT_TRUE(ytdlp.run({"d"}, 10s, outside_log.logger()));
    ASSERT_TRUE(ytdlp.run({"e"}, 10s, outside_log.logger()));
    const std::vector<std::string> once{system_identity(dir.path())};
    EXPECT_EQ(first_log.lines, once);
    EXPECT_EQ(second_log.lines, once);
    EXPECT_EQ(outside_log.lines, once);
    std::size_t version_runs = 0;
    for (const auto& run : recorded_runs(dir.path())) version_runs += run == std::vector<std::string>{"--version"};
    EXPECT_EQ(version_runs, 1u);
}

TEST(YtdlpRunner, AProgramThatCannotStartIsAToolError) {
    test::TempDir dir;
    auto program = dir.path() / "broken";
    // The file exists and may be executed, but the interpreter it names does not exist, so the
    // system refuses to start it. That is a different case from a program that starts and then
    // fails.
    std::ofstream(program) << "#!/nonexistent/interpreter\n";
    ::chmod(program.c_str(), 0755);
    // Calls the plain function with a given path, so choosing a program plays no part in the
    // result.
    auto out = run_ytdlp(program, {"x"}, 10s);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().display().starts_with("yt-dlp could not be started: ")) << out.error().display();
}

// ---------------------------------------------------------------- installation

constexpr std::string_view release_path = "/yt-dlp/yt-dlp/releases/download/2026.11.23/yt-dlp_linux";
// A working shell script, so the same bytes can be hashed, downloaded and then run. It prints its
// arguments, which shows that the installed copy is the one that ran.
constexpr std::string_view release_body = "#!/bin/sh\necho installed-yt-dlp \"$@\"\n";

// Serves the release under the real host name over TLS. The seam is declared first and so outlives
// the service. The request count of the path tells the tests whether a download was tried.
struct ReleaseHost {
    test::CleanHttpSeam seam;
    test::FakeService service{{.tls = true, .hosts = {"github.com"}}};
    ReleaseHost() { service.on("GET", std::string(release_path), test::FakeReply::bytes(std::string(release_body))); }
};

// The PATH value points to a folder that exists but is empty, so no system yt-dlp can be chosen
// and a download is the one way left to get a program.
YtdlpSetup install_setup(const fs::path& dir, std::string digest) {
    fs::create_directories(dir / "empty-path");
    return {.data_dir = dir / "data",
            .release = {"2026.11.23", "https://github.com", std::move(digest)},
            .path_value = (dir / "empty-path").string()};
}

// The digest is computed from the body that the host serves, so the check must pass. The download
// goes to a ".download" name first and takes its final name at the end, so no half-written file is
// ever found under the final one.
TEST(YtdlpInstall, TheRightDigestInstallsTheReleaseAsAnExecutable) {
    ReleaseHost host;
    test::TempDir dir;
    Ytdlp ytdlp(install_setup(dir.path(), base::sha256_hex(release_body)));
    Lines log;
    auto program = ytdlp.executable(log.logger());
    ASSERT_TRUE(program) << program.error().display();
    EXPECT_EQ(*program, dir.path() / "data" / "bin" / "yt-dlp");
    EXPECT_EQ(base::read_file(*program).value(), release_body);
    EXPECT_TRUE((fs::status(*program).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "bin" / "yt-dlp.download"));
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Downloading the video downloader yt-dlp 2026.11.23 (\u224823 MB, first time only)\u2026",
                             "yt-dlp installed."}));
    // The run chooses its program again and must find the installed copy: the count below stays at
    // one download. The fixed options come before "--version", so the script prints
    // "--ignore-config" first.
    auto out = ytdlp.run({"--version"}, 10s, {});
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(out->stdout_text.starts_with("installed-yt-dlp --ignore-config")) << out->stdout_text;
    EXPECT_EQ(host.service.count(release_path), 1u);
}

TEST(YtdlpInstall, ADigestOneCharacterOffDeletesTheDownload) {
    ReleaseHost host;
    test::TempDir dir;
    auto digest = base::sha256_hex(release_body);
    // Picks a letter that differs from the present one, so the digest is wrong in every case. It
    // keeps its length and stays valid hexadecimal, so the comparison has to refuse it and not a
    // check of its form.
    digest[10] = digest[10] == 'a' ? 'b' : 'a';
    Ytdlp ytdlp(install_setup(dir.path(), digest));
    auto program = ytdlp.executable({});
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error().display(),
              "The downloaded yt-dlp does not match the expected fingerprint (SHA-256) \u2013 installation cancelled.");
    // Neither name may remain. A file left under the final one could be taken for an installed
    // program by a later call.
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "bin" / "yt-dlp.download"));
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "bin" / "yt-dlp"));
}

// First the file in the data folder has the pinned digest and is used without a log line or a
// request. Then a file with other content lies in the same place and must not be chosen, even
// though it is executable.
TEST(YtdlpInstall, ACheckedCopyDownloadsNothingAndAnUncheckedOneIsPassedOver) {
    ReleaseHost host;
    test::TempDir dir;
    auto own = dir.path() / "data" / "bin" / "yt-dlp";
    fs::create_directories(own.parent_path());
    std::ofstream(own) << release_body;
    ::chmod(own.c_str(), 0755);
    Ytdlp ytdlp(install_setup(dir.path(), base::sha256_hex(release_body)));
    Lines log;
    auto program = ytdlp.executable(log.logger());
    ASSERT_TRUE(program) << program.error().display();
    EXPECT_EQ(*program, own);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(host.service.count(release_path), 0u);

    // A copy that is not the pinned release is not run: the system's yt-dlp is chosen instead.
    test::TempDir other;
    auto changed = other.path() / "data" / "bin" / "yt-dlp";
    fs::create_directories(changed.parent_path());
    std::ofstream(changed) << "#!/bin/sh\necho changed\n";
    ::chmod(changed.c_str(), 0755);
    auto system = test::write_fake_tool(other.path() / "bin-system" / "yt-dlp", "exit 0\n");
    // Now there is a system program on the PATH. It is taken before a download is considered,
    // although the host could serve the right release.
    Ytdlp checked(YtdlpSetup{.data_dir = other.path() / "data",
                             .release = {"2026.11.23", "https://github.com", base::sha256_hex(release_body)},
                             .path_value = (other.path() / "bin-system").string()});
    EXPECT_EQ(checked.executable({}).value(), system);
    EXPECT_EQ(host.service.count(release_path), 0u);
}

// The host is up and serves the release, so a count of zero shows that no download was tried, not
// that one failed. The error tells the user what to install instead.
TEST(YtdlpInstall, ABuildWithoutAPinnedDigestNeverDownloads) {
    ReleaseHost host;
    test::TempDir dir;
    Ytdlp ytdlp(install_setup(dir.path(), ""));
    auto program = ytdlp.executable({});
    ASSERT_FALSE(program);
    EXPECT_NE(program.error().display().find("install the yt-dlp package"), std::string::npos);
    EXPECT_EQ(host.service.count(release_path), 0u);
}

// ---------------------------------------------------------------- search and its cache

constexpr std::string_view flat_search = R"({"_type":"playlist","id":"harbour","entries":[
 {"id":"aaaaaaaaaaa","title":"Harbour one","channel":"Port Films","duration":95,"url":"https://www.youtube.com/watch?v=aaaaaaaaaaa"},
 null,
 {"id":"bbbbbbbbbbb","title":"Harbour two","uploader":"Someone","duration":40}]})";

// The document goes through a file, so its quotes need no escaping in the script. The fake prints
// it for any query and count, so a test that cares about these must look at the recorded
// arguments.
fs::path write_search_fake(const fs::path& dir, std::string_view document) {
    std::ofstream(dir / "search.json") << document;
    return write_fake_ytdlp(dir, "cat '" + (dir / "search.json").string() + "'\n");
}

// Control characters are removed, not turned into blanks, so "Old\nharbour\tcities" becomes one
// word. The blanks at both ends go too. The cleaned text is used for the search and for the cache
// key alike.
TEST(YtdlpSearch, EntriesWithoutNullsAreCachedAndServedAgainWithoutARun) {
    test::CleanHttpSeam seam;
    test::TempDir dir;
    write_search_fake(dir.path(), flat_search);
    Ytdlp ytdlp(setup_in(dir.path()));
    std::string query = "  Old\nharbour\tcities  ";
    auto first = ytdlp_search(ytdlp, query, 10, {});
    ASSERT_TRUE(first) << first.error().display();
    // The document has three entries, one of them null. Dropping it moves "bbbbbbbbbbb" to index
    // 1, and callers can read fields without meeting a null.
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[1]["id"], "bbbbbbbbbbb");
    auto runs = recorded_runs(dir.path());
    ASSERT_EQ(runs.size(), 1u);
    auto expected = fixed_options();
    expected.insert(expected.end(), {"--flat-playlist", "-J", "--", "ytsearch10:Oldharbourcities"});
    EXPECT_EQ(runs[0], expected);
    // The key joins the count and the cleaned query, so a list of 10 is not served to a caller who
    // asked for 20.
    auto cache = dir.path() / "data" / "cache" / "yt-search" / ytdlp_cache_file_name("10|Oldharbourcities");
    ASSERT_TRUE(fs::exists(cache));

    auto again = ytdlp_search(ytdlp, query, 10, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(recorded_runs(dir.path()).size(), 1u);

    // Another count is another key; 0 asks for one result and 50 for twenty.
    ASSERT_TRUE(ytdlp_search(ytdlp, query, 20, {}));
    // The count is held between 1 and 20 before the key is made. So 0 runs as 1, while 50 becomes
    // 20 and finds the entry written just before. The calls with 20, 0 and 50 add two runs, not
    // three.
    ASSERT_TRUE(ytdlp_search(ytdlp, query, 0, {}));
    ASSERT_TRUE(ytdlp_search(ytdlp, query, 50, {}));
    runs = recorded_runs(dir.path());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].back(), "ytsearch20:Oldharbourcities");
    EXPECT_EQ(runs[2].back(), "ytsearch1:Oldharbourcities");

    // A query that is empty once cleaned runs nothing.
    auto empty = ytdlp_search(ytdlp, " \n\t ", 10, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(recorded_runs(dir.path()).size(), 3u);
}

// With the null dropped, nothing remains. Kept in the cache, that would answer the query with
// nothing even after the network is back, so the second call has to run the program again.
TEST(YtdlpSearch, AnOfflineAnswerOfNullEntriesIsNeverCached) {
    test::CleanHttpSeam seam;
    test::TempDir dir;
    write_search_fake(dir.path(), R"({"_type":"playlist","entries":[null]})");
    Ytdlp ytdlp(setup_in(dir.path()));
    for (int i = 0; i < 2; ++i) {
        auto found = ytdlp_search(ytdlp, "harbour", 10, {});
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->empty());
    }
    EXPECT_EQ(recorded_runs(dir.path()).size(), 2u);
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "cache" / "yt-search" / ytdlp_cache_file_name("10|harbour")));
}

// The fake would give two entries, so an empty list can come just from the cache. A fresh entry of
// the wrong shape counts as found and is not replaced by a new search.
TEST(YtdlpSearch, ACachedValueThatIsNotAListGivesNothingWithoutARun) {
    test::CleanHttpSeam seam;
    test::TempDir dir;
    write_search_fake(dir.path(), flat_search);
    Ytdlp ytdlp(setup_in(dir.path()));
    // The search reads the real clock, so the entry is stamped with the present time to be fresh.
    // The cache counts in whole seconds since 1970.
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    write_ytdlp_cache(dir.path() / "data", "yt-search", "10|harbour", json{{"not", "a list"}}, now);
    auto found = ytdlp_search(ytdlp, "harbour", 10, {});
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_TRUE(recorded_runs(dir.path()).empty());
}

// A run that fails speaks against the platform, so further requests are held back for a while. A
// program that cannot start says nothing about the platform, and a cooldown would then block other
// ways to reach it.
TEST(YtdlpSearch, AFailedRunCoolsThePlatformDownButAStartFailureDoesNot) {
    test::CleanHttpSeam seam;
    test::TempDir dir;
    write_fake_ytdlp(dir.path(), "echo 'ERROR: [youtube:search] harbour: Unable to download API page' >&2; exit 1\n");
    Ytdlp ytdlp(setup_in(dir.path()));
    auto found = ytdlp_search(ytdlp, "harbour", 10, {});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().display(), "YouTube search failed: harbour: Unable to download API page");
    EXPECT_TRUE(http::host_in_cooldown("youtube"));

    // Clears the cooldown that the first part set. Without it the check for no cooldown below
    // would fail whatever the search did.
    test::CleanHttpSeam fresh;
    test::TempDir other;
    auto program = other.path() / "bin-system" / "yt-dlp";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/nonexistent/interpreter\n";
    ::chmod(program.c_str(), 0755);
    Ytdlp broken(setup_in(other.path()));
    auto failed = ytdlp_search(broken, "harbour", 10, {});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().display().starts_with("yt-dlp could not be started")) << failed.error().display();
    EXPECT_FALSE(http::host_in_cooldown("youtube"));

    // Output that is not JSON.
    test::TempDir third;
    // The program ends well here, so the fault is found when the text is parsed, and the message
    // names the result and not a failed run.
    write_fake_ytdlp(third.path(), "echo 'not json'\n");
    Ytdlp garbled(setup_in(third.path()));
    auto unreadable = ytdlp_search(garbled, "harbour", 10, {});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().display(), "yt-dlp returned an unreadable search result.");
}

// An entry written 72 × 3600 = 259,200 s ago is still fresh, and one second later it is not. Read
// as of 80 h before now, the same entry lies 8 h in the future and is still returned. The time is
// a parameter, so no waiting is needed.
TEST(YtdlpCache, AnEntryIsFreshForItsHoursToTheSecond) {
    test::TempDir dir;
    const std::int64_t now = 1'800'000'000;
    write_ytdlp_cache(dir.path(), "yt-search", "k", json::array({1, 2}), now - 72 * 3600);
    EXPECT_EQ(read_ytdlp_cache(dir.path(), "yt-search", "k", 72, now), json::array({1, 2}));
    EXPECT_EQ(read_ytdlp_cache(dir.path(), "yt-search", "k", 72, now + 1), std::nullopt);
    // An entry from the future counts as fresh; an "at" that is not an integer is a miss.
    EXPECT_TRUE(read_ytdlp_cache(dir.path(), "yt-search", "k", 72, now - 80 * 3600));
    // The next checks write this file by hand. Opening a stream this way empties the file, so each
    // text fully replaces the one before.
    auto file = dir.path() / "cache" / "yt-search" / ytdlp_cache_file_name("k");
    std::ofstream(file) << R"({"at":1.5,"v":[1]})";
    EXPECT_EQ(read_ytdlp_cache(dir.path(), "yt-search", "k", 72, now), std::nullopt);
    // A valid time without a value is a hit that holds JSON null, not a miss. Callers must tell
    // the two apart: nullopt means ask again, null means an entry was found.
    std::ofstream(file) << R"({"at":1800000000})";
    EXPECT_EQ(read_ytdlp_cache(dir.path(), "yt-search", "k", 72, now), json(nullptr));
    std::ofstream(file) << "not json";
    EXPECT_EQ(read_ytdlp_cache(dir.path(), "yt-search", "k", 72, now), std::nullopt);
    // A key of one character gives a name of 29 characters, so the name is not the key itself.
    EXPECT_EQ(ytdlp_cache_file_name("k").size(), 24u + 5u);
}

// ---------------------------------------------------------------- the system's yt-dlp

TEST(SystemYtdlp, AnswersItsVersion) {
    // getenv gives a null pointer when the variable is not set, and a string must not be made from
    // that, so an empty text stands in.
    auto program = platform::find_on_path("yt-dlp", std::getenv("PATH") ? std::getenv("PATH") : "");
    ASSERT_TRUE(program) << "yt-dlp is listed in scripts/packages.txt";
    auto out = run_ytdlp(*program, {"--version"}, 60s);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(out->success);
    // Takes the first line without its line end. If there is no line end, find gives npos and
    // substr takes the whole text.
    auto version = std::string(out->stdout_text.substr(0, out->stdout_text.find('\n')));
    EXPECT_FALSE(version.empty());
    // The installed version differs between machines, so just its dotted form is checked.
    EXPECT_NE(version.find('.'), std::string::npos) << version;
}

// read_ytdlp_info lies below the address guard and may therefore read from loopback, which lets
// the real program run without the internet. The guard itself is tested at the end through
// fetch_ytdlp_info.
TEST(SystemYtdlp, ReadsAServedFileBelowTheGuardAndWordsAMissingOne) {
    test::CleanHttpSeam seam;
    test::TempDir dir;
    auto clip = test::make_video(dir.path(), "clip.mp4", {.duration_sec = 1, .width = 320, .height = 240});
    ASSERT_TRUE(clip) << clip.error().display();
    test::FakeService server;
    server.on("GET", "/clip.mp4", test::FakeReply::file(*clip));
    // The file is offered for HEAD as well as GET, so a client that asks for the headers first
    // also gets an answer.
    server.on("HEAD", "/clip.mp4", test::FakeReply::file(*clip));
    const char* path = std::getenv("PATH");
    Ytdlp ytdlp(YtdlpSetup{.data_dir = dir.path() / "data", .release = {}, .path_value = path ? path : ""});

    auto info = read_ytdlp_info(ytdlp, server.local_url("/clip.mp4"), {}, test::system_ffprobe());
    ASSERT_TRUE(info) << info.error().display();
    // The link leads to a bare file, so the id comes from its name without the extension.
    EXPECT_EQ(info->id, "clip");
    EXPECT_EQ(info->width, 320u);
    EXPECT_EQ(info->height, 240u);
    // A video's length is a whole number of frames and may miss the second slightly, so a tenth is
    // allowed.
    EXPECT_NEAR(info->duration, 1.0, 0.1);
    EXPECT_FALSE(info->is_live);

    auto missing = read_ytdlp_info(ytdlp, server.local_url("/missing.mp4"), {}, test::system_ffprobe());
    ASSERT_FALSE(missing);
    auto text = missing.error().display();
    EXPECT_TRUE(text.starts_with("Video info could not be read: ")) << text;
    // The user's message must lose yt-dlp's "ERROR" mark but keep the cause, here the status 404.
    // The text after the fixed start is held to 220 bytes, so a long program message cannot flood
    // it.
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("404"), std::string::npos) << text;
    EXPECT_LE(text.size(), std::string("Video info could not be read: ").size() + 220);

    // The guard refuses the loopback link itself before any run.
    auto refused = fetch_ytdlp_info(server.local_url("/clip.mp4"), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "The address points to the local network \u2013 not allowed.");
}

}  // namespace
}  // namespace qb::videoplatform
