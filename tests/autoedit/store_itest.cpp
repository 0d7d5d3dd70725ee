// The AI edit project store in a temporary data folder: the id rule, loading, listing, saving
// with its event, concurrent saves, list rows, the start-up recovery and crafted project files.
#include <atomic>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/commands.hpp"
#include "autoedit/store.hpp"
#include "state/app_state.hpp"
#include "support/log_capture.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;

// The tests work on real files below a temporary directory and check what load, list, save and
// recovery return and what they leave on disk. Valid projects come from one builder with fixed
// values, so a test sets only the fields it is about. Records written as raw text bypass the
// store's own checks, which is how damaged files, foreign ids and other layouts get in place. The
// folders are new for each test, but the setup hooks are not, so the recovery test clears them
// before and after its run.
AutoEdit new_project(const std::string& id, std::int64_t created_at = 100) {
    AutoEdit p;
    p.id = id;
    p.title = "Edit " + id;
    p.created_at = created_at;
    p.source = SourceInfo{"/videos/" + id + ".mp4", 30.0, 1920, 1080, 30.0, true, 0};
    p.options = default_autoedit_options();
    p.stage = "ingest";
    p.status = "idle";
    p.stages = init_autoedit_stages();
    return p;
}

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, so comparing it with expected text fails instead of throwing.
std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of its statement, so the bytes are in the file
// before the caller's next line reads it.
void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class StoreTest : public ::testing::Test {
protected:
    // Declared first because the two paths below are initialised from it; members are built in
    // declaration order.
    test::TempDir temp;
    fs::path data = temp.path();
    fs::path root = temp.path() / "autoedit";
};

TEST_F(StoreTest, TheIdRuleRefusesWhatCouldNameAnotherFolder) {
    // Each id breaks the rule in one way: no characters, 65 of them, or a dot, slash, underscore,
    // space or non-ASCII letter.
    for (const std::string& id :
         std::vector<std::string>{"", std::string(65, 'a'), "a.b", "..", "a/b", "a_b", "a b", "caf\xC3\xA9"}) {
        auto load = load_autoedit(data, id);
        ASSERT_FALSE(load) << id;
        EXPECT_EQ(load.error().kind(), ErrorKind::Invalid) << id;
        EXPECT_EQ(load.error().display(), "Invalid AI edit project ID.") << id;
        // The path function refuses the same ids itself, so a caller that skips loading still gets
        // no folder outside the store.
        EXPECT_FALSE(autoedit_dir(data, id)) << id;
    }
    // 30 + 1 + 23 + 10 = 64 characters, the longest accepted, with both letter cases, digits and a
    // hyphen. Getting NOT_FOUND instead of Invalid below shows that the id passed the rule and the
    // lookup reached the disk.
    std::string longest = std::string(30, 'a') + "-" + std::string(23, 'Z') + "0123456789";
    ASSERT_EQ(longest.size(), 64u);
    auto missing = load_autoedit(data, longest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "NOT_FOUND: The AI edit project does not exist.");
    EXPECT_EQ(autoedit_dir(data, longest).value(), root / longest);
}

TEST_F(StoreTest, LoadTellsMissingUnreadableAndDamagedFilesApart) {
    // The byte FF never occurs in UTF-8, so this file fails as text before its JSON is parsed and
    // counts as missing, not as damaged.
    write_text(root / "not-utf8" / "autoedit.json", "{\"id\": \"not-utf8\", \"title\": \"\xFF\"}");
    fs::create_directories(root / "folder-only");
    fs::create_directories(root / "dir-as-file" / "autoedit.json");
    for (std::string id : {"not-utf8", "folder-only", "dir-as-file", "nowhere"}) {
        auto load = load_autoedit(data, id);
        ASSERT_FALSE(load) << id;
        EXPECT_EQ(load.error().display(), "NOT_FOUND: The AI edit project does not exist.") << id;
    }
    struct Damaged {
        std::string text;
        std::string message;
    };
    // The second text is valid JSON behind a byte order mark, which is refused at column 1 and not
    // skipped. In the third, the 5 is the eleventh character of the second line, counting the
    // leading space, so the message must point at the value and not at its key.
    const Damaged damaged[] = {
        {"", "JSON: EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "JSON: expected value at line 1 column 1"},
        {"{\"id\": \"broken\",\n \"title\": 5}",
         "JSON: invalid type: integer `5`, expected a string at line 2 column 11"},
    };
    // The same file is overwritten in each round, so comparing its text after the load shows that
    // loading neither repairs nor removes a damaged record.
    for (const auto& d : damaged) {
        write_text(root / "broken" / "autoedit.json", d.text);
        auto load = load_autoedit(data, "broken");
        ASSERT_FALSE(load);
        EXPECT_EQ(load.error().kind(), ErrorKind::Json);
        EXPECT_EQ(load.error().display(), d.message);
        EXPECT_EQ(file_text(root / "broken" / "autoedit.json"), d.text) << "a failed load changes nothing";
    }
    EXPECT_TRUE(list_autoedits(data).empty()) << "none of these is listed";
}

TEST_F(StoreTest, ListIsNewestFirstKeepsTheListingOrderForEqualTimesAndSkipsWhatDoesNotRead) {
    EXPECT_TRUE(list_autoedits(data).empty()) << "no folder at all";
    ASSERT_TRUE(save_autoedit(data, nullptr, new_project("older", 100)));
    ASSERT_TRUE(save_autoedit(data, nullptr, new_project("newer", 200)));
    // Three projects share the time 150, between 100 and 200, so their order depends only on how
    // ties are handled.
    for (std::string id : {"same-a", "same-b", "same-c"})
        ASSERT_TRUE(save_autoedit(data, nullptr, new_project(id, 150)));
    write_text(root / "plain-file", "not a folder");
    write_text(root / "broken" / "autoedit.json", "{");
    fs::create_directories(root / "empty");

    // The order of a directory iterator is unspecified, so the expected order of the ties is read
    // from the disk. A sort that is not stable, or one that breaks ties by name, could differ from
    // it.
    std::vector<std::string> listing_order;
    for (const auto& entry : fs::directory_iterator(root)) {
        auto name = entry.path().filename().string();
        if (name.rfind("same-", 0) == 0) listing_order.push_back(name);
    }
    std::vector<std::string> expected = {"newer"};
    expected.insert(expected.end(), listing_order.begin(), listing_order.end());
    expected.push_back("older");

    std::vector<std::string> ids;
    for (const auto& p : list_autoedits(data)) ids.push_back(p.id);
    EXPECT_EQ(ids, expected);
}

TEST_F(StoreTest, SaveWritesThePrettyFileLeavesNoTemporaryAndAnnouncesOnlyWithASink) {
    test::RecordingSink sink;
    auto project = new_project("p1");
    // A leftover temporary file must not block the next save; it is gone once the save is done.
    write_text(root / "p1" / "autoedit.json.tmp", "left over by a crash");
    ASSERT_TRUE(save_autoedit(data, nullptr, project));
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(file_text(root / "p1" / "autoedit.json"), serialize_autoedit_pretty(project).value());
    EXPECT_FALSE(fs::exists(root / "p1" / "autoedit.json.tmp"));

    project.status = "running";
    ASSERT_TRUE(save_autoedit(data, &sink, project));
    auto payloads = sink.payloads(autoedit_update_event);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], serialize_autoedit(project).value()) << "the event carries the compact record";
    EXPECT_EQ(load_autoedit(data, "p1").value(), project);
    // Listing the whole folder also catches a temporary file under some other name.
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(root / "p1")) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, std::set<std::string>{"autoedit.json"});
}

// Stands for a receiver that fails, to show that an exception from the sink does not escape the
// save.
class ThrowingSink : public EventSink {
public:
    void emit(std::string_view, std::string) override { throw std::runtime_error("the window is gone"); }
};

TEST_F(StoreTest, AFailedAnnouncementIsLoggedAndTheSaveStands) {
    test::LogCapture log;
    ThrowingSink sink;
    auto project = new_project("p1");
    // The save reports success although the sink throws: the record is on disk, and the
    // announcement is only a notice about it.
    ASSERT_TRUE(save_autoedit(data, &sink, project));
    EXPECT_EQ(load_autoedit(data, "p1").value(), project);
    auto text = log.text();
    EXPECT_NE(text.find("emit autoedit update failed: the window is gone"), std::string::npos) << text;
    EXPECT_NE(text.find("quillbay_lib::autoedit::store"), std::string::npos) << text;
}

TEST_F(StoreTest, SaveFailuresAreIoAndKeepThePreviousFile) {
    auto project = new_project("p1");
    ASSERT_TRUE(save_autoedit(data, nullptr, project));
    const auto before = file_text(root / "p1" / "autoedit.json");
    // The temporary name taken by a folder: the write fails, the saved file stays whole.
    fs::create_directories(root / "p1" / "autoedit.json.tmp");
    project.title = "changed";
    auto blocked = save_autoedit(data, nullptr, project);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
    EXPECT_EQ(file_text(root / "p1" / "autoedit.json"), before);

    // A second data folder, where a plain file has the name of the store's folder, so no project
    // folder can be created below it.
    test::TempDir other;
    write_text(other.path() / "autoedit", "a file where the folder belongs");
    auto no_folder = save_autoedit(other.path(), nullptr, new_project("p2"));
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind(), ErrorKind::Io);
}

TEST_F(StoreTest, ConcurrentSavesNeverShowATornFile) {
    auto first = new_project("busy");
    ASSERT_TRUE(save_autoedit(data, nullptr, first));
    std::atomic<int> savers_left{2};
    std::atomic<int> failed_saves{0};
    auto saver = [&](const std::string& who) {
        // Each thread changes its own copy; the file on disk and the atomic counters are what the
        // threads share.
        auto project = first;
        for (int k = 0; k < 200; ++k) {
            project.title = who + " " + std::to_string(k);
            // A longer text on every save, so a torn file could not pass for a whole one.
            project.error = std::string(static_cast<std::size_t>(k % 17) * 40, 'x');
            if (!save_autoedit(data, nullptr, project)) ++failed_saves;
        }
        // Counted down after the last save, so the reading loop overlaps with the saves for as
        // long as either thread is writing.
        --savers_left;
    };
    std::thread a(saver, "a");
    std::thread b(saver, "b");
    int loads = 0;
    // Failures are collected here and checked after the joins. A fatal assertion inside the loop
    // would return while the threads are still joinable, and destroying a joinable std::thread
    // ends the process.
    std::vector<std::string> bad_loads;
    // Reads until both savers are done and at least 20 loads were made, so the test still reads
    // the file if the savers finish first.
    do {
        auto load = load_autoedit(data, "busy");
        ++loads;
        if (!load)
            bad_loads.push_back(load.error().display());
        else if (load->title != first.title && load->title.rfind("a ", 0) != 0 && load->title.rfind("b ", 0) != 0)
            bad_loads.push_back("unexpected title " + load->title);
    } while (savers_left.load() > 0 || loads < 20);
    a.join();
    b.join();
    EXPECT_EQ(failed_saves.load(), 0);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(bad_loads.empty()) << bad_loads.front();
    EXPECT_FALSE(fs::exists(root / "busy" / "autoedit.json.tmp"));
    // Each saver ends with k = 199, and whichever replaced the file last wins; an earlier title
    // here would mean that a finished save was lost.
    auto last = load_autoedit(data, "busy").value();
    EXPECT_TRUE(last.title == "a 199" || last.title == "b 199") << last.title;
}

TEST_F(StoreTest, ListRowsTakeThePlanStyleAndAThumbnailOnlyWhenItIsAFile) {
    auto project = new_project("p1");
    project.options.aspect = "1:1";
    project.options.style = "calm-premium";
    project.range = SourceRange{2.0, 12.0};
    project.cost_usd = 0.25;
    ASSERT_TRUE(save_autoedit(data, nullptr, project));

    auto row = autoedit_list_item(data, project);
    // Without a plan the style comes from the options; once a plan names a style, that one takes
    // precedence.
    EXPECT_EQ(row.style, "calm-premium");
    EXPECT_EQ(row.thumbnail_path, std::nullopt);
    // Compared as exact text, which fixes the key names, their order and that absent values are
    // written as null instead of being left out.
    EXPECT_EQ(serialize_list_item(row).value(),
              R"({"id":"p1","title":"Edit p1","createdAt":100,"status":"idle","stage":"ingest","error":null,)"
              R"("sourcePath":"/videos/p1.mp4","sourceDuration":30.0,"range":{"start":2.0,"end":12.0},"aspect":"1:1",)"
              R"("style":"calm-premium","productionId":null,"outputPath":null,"thumbnailPath":null,"costUsd":0.25,)"
              R"("jobStatus":null})");

    project.plan = EditPlan{};
    EXPECT_EQ(autoedit_list_item(data, project).style, "calm-premium") << "a plan without a style id";
    project.plan->style.id = "promo-bold";
    EXPECT_EQ(autoedit_list_item(data, project).style, "promo-bold");

    fs::create_directories(root / "p1" / "thumb.jpg");
    EXPECT_EQ(autoedit_list_item(data, project).thumbnail_path, std::nullopt) << "a folder of that name";
    fs::remove(root / "p1" / "thumb.jpg");
    // The link exists but leads to a folder, so a check that only asks whether the name exists
    // would wrongly accept it.
    fs::create_directory_symlink(temp.path(), root / "p1" / "thumb.jpg");
    EXPECT_EQ(autoedit_list_item(data, project).thumbnail_path, std::nullopt) << "a link to a folder";
    // Removes the link itself, not the temporary folder it points to.
    fs::remove(root / "p1" / "thumb.jpg");
    write_text(root / "p1" / "thumb.jpg", "jpeg");
    EXPECT_EQ(autoedit_list_item(data, project).thumbnail_path, (root / "p1" / "thumb.jpg").string());
}

TEST_F(StoreTest, RecoveryAtStartFailsWhatWasRunningAndLeavesTheRest) {
    auto running = new_project("running", 200);
    running.status = "running";
    running.stage = "transcribe";
    running.job_id = "job-7";
    // One stage is done, one running and the others pending, so the checks can tell the
    // interrupted stage from those that must keep their state.
    running.stages[0].status = "done";
    running.stages[0].summary = "Proxy ready";
    running.stages[2].status = "running";
    running.stages[2].started_at = "2026-12-16T10:00:00.000Z";
    ASSERT_TRUE(save_autoedit(data, nullptr, running));
    // A finished project in a layout the store would not write: any rewrite would show.
    auto done = new_project("done", 100);
    done.status = "done";
    // The compact form, where a save would write the pretty one, so even a rewrite with equal
    // values changes the bytes.
    const std::string done_text = serialize_autoedit(done).value();
    write_text(root / "done" / "autoedit.json", done_text);

    // Hooks registered earlier in the process would break the count of one below; the second
    // clearing keeps this test's hook from later tests.
    clear_setup_hooks();
    install();
    auto hooks = setup_hooks_of(SetupStage::recover_autoedits);
    ASSERT_EQ(hooks.size(), 1u);
    // Built on the same temporary folder, so the hook finds the two projects written above.
    auto state = test::make_test_state(temp.path());
    ASSERT_TRUE(state.state);
    run_setup_hooks(hooks, *state.state);
    clear_setup_hooks();

    auto recovered = load_autoedit(data, "running").value();
    EXPECT_EQ(recovered.status, "error");
    EXPECT_EQ(recovered.job_id, std::nullopt);
    EXPECT_EQ(recovered.error, std::string(interrupted_message));
    // Repeats the text in full, so a change to the constant alone fails here.
    EXPECT_EQ(recovered.error,
              "Interrupted \u2013 the app was closed. Start AI edit again, it will continue from this step.");
    EXPECT_EQ(recovered.stage, "transcribe");
    EXPECT_EQ(recovered.stages[2].status, "failed");
    EXPECT_EQ(recovered.stages[2].error, std::string(interrupted_message));
    EXPECT_EQ(recovered.stages[2].started_at, "2026-12-16T10:00:00.000Z");
    EXPECT_EQ(recovered.stages[0].status, "done");
    EXPECT_EQ(recovered.stages[0].summary, "Proxy ready");
    EXPECT_EQ(recovered.stages[3].status, "pending");
    EXPECT_EQ(file_text(root / "done" / "autoedit.json"), done_text) << "a finished project is not rewritten";
    EXPECT_FALSE(fs::exists(root / "running" / "autoedit.json.tmp"));
}

TEST_F(StoreTest, ACraftedIdInsideAFileIsNeitherListedNorFollowed) {
    // A project folder whose file claims to be another folder: "../x" would lead saves out of the
    // store and its thumbnail into the asset scope; "victim" would overwrite another project.
    auto evil = new_project("../x");
    evil.status = "running";
    const std::string evil_text = serialize_autoedit_pretty(evil).value();
    write_text(root / "evil" / "autoedit.json", evil_text);
    auto victim = new_project("victim");
    ASSERT_TRUE(save_autoedit(data, nullptr, victim));
    // This id is valid in itself and wrong only because the folder has another name, so the id
    // rule alone would not catch it.
    auto impostor = new_project("victim");
    // Only a running project is rewritten by the recovery, so both crafted files need this status
    // to tempt it.
    impostor.status = "running";
    impostor.title = "impostor";
    write_text(root / "impostor" / "autoedit.json", serialize_autoedit_pretty(impostor).value());

    auto listed = list_autoedits(data);
    ASSERT_EQ(listed.size(), 1u);
    // Both records carry the id "victim", so the title tells which of them was listed.
    EXPECT_EQ(listed[0].title, "Edit victim");

    recover_interrupted_autoedits(data);
    // From the store's folder, "../x" leads to x directly in the data folder, which is where a
    // followed id would leave its files.
    EXPECT_FALSE(fs::exists(data / "x"));
    EXPECT_EQ(file_text(root / "evil" / "autoedit.json"), evil_text);
    EXPECT_EQ(load_autoedit(data, "victim").value(), victim);

    // Loaded by its folder's name, the record still cannot be saved under its own id.
    auto loaded = load_autoedit(data, "evil");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->id, "../x");
    auto save = save_autoedit(data, nullptr, *loaded);
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().display(), "Invalid AI edit project ID.");
    EXPECT_FALSE(fs::exists(data / "x"));
    // A refused id gives a row without a thumbnail, not an error.
    EXPECT_EQ(autoedit_list_item(data, *loaded).thumbnail_path, std::nullopt);
}

}  // namespace
}  // namespace qb::autoedit
