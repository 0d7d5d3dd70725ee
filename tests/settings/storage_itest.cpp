// The settings row in a real library database: loading, pinning, saving, a failing save, the
// tool paths that follow the settings, the setup step's credential store and provider keys.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "lib/setup.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/fake_tool.hpp"
#include "support/log_capture.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::settings {
namespace {

namespace fs = std::filesystem;
using test::MemoryCredentialStore;

// Gives each test a fresh application state in its own temporary folder, plus direct access to the
// stored settings text. Tests use store_row to plant text that save_settings would not produce,
// and row to see what is really stored, without the defaults that loading fills in.
class SettingsStorage : public ::testing::Test {
protected:
    void SetUp() override {
        made = test::make_test_state(dir.path());
        // state() dereferences this pointer unchecked; a fatal failure in SetUp keeps the test
        // body from running without it.
        ASSERT_TRUE(made.state);
    }
    AppState& state() { return *made.state; }

    // Writes the text as it is, past the serializer and its checks. The connection lock ends with
    // the function, so a test can call the loading functions straight afterwards.
    void store_row(std::string_view text) {
        auto conn = state().db.lock();
        ASSERT_TRUE(db::kv_put(*conn, settings_key, text));
    }
    // Gives nullopt for a missing row and also for a failed query, but the failed query marks the
    // test as failed as well, so the two cannot be confused unnoticed.
    std::optional<std::string> row() {
        auto conn = state().db.lock();
        auto value = db::kv_get(*conn, settings_key);
        EXPECT_TRUE(value);
        return value ? *value : std::nullopt;
    }

    // Declared before the state so that it is destroyed after it: the database inside the folder
    // is closed before the folder object goes.
    test::TempDir dir;
    test::TestState made;
};

TEST_F(SettingsStorage, AnEmptyLibraryReadsAsTheDefaultsAndStaysEmpty) {
    EXPECT_EQ(load_settings(state().db), default_app_settings());
    auto pinned = load_settings_pinned(state());
    EXPECT_EQ(pinned, default_app_settings());
    EXPECT_FALSE(pinned.developer_byok);
    EXPECT_EQ(pinned.cloud_url, default_cloud_url());
    // Loading only answers with the defaults; it does not write them into the library.
    EXPECT_EQ(row(), std::nullopt);
}

TEST_F(SettingsStorage, UnreadableRowsGiveTheDefaultsWithAWarningAndStayStored) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Columns count from 1, and a bad value is reported at its last character: in
    // {"aiImagesMax":2.5} the number fills columns 16 to 18, hence 18. The duplicate key is
    // reported at the closing quote of the second "accent", column 41, and trailing text at its
    // first character, column 19.
    const Case cases[] = {
        {R"({"accent":"blue","language":"en","accent":"green"})", "duplicate field `accent` at line 1 column 41"},
        {R"({"aiImagesMax":2.5})", "invalid type: floating point `2.5`, expected u32 at line 1 column 18"},
        {R"({"aiImagesMax":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
        {R"({"bespokeMax":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
        {R"({"accent":null})", "invalid type: null, expected a string at line 1 column 14"},
        {R"({"accent":"blue"} trailing)", "trailing characters at line 1 column 19"},
        {R"(not json)", "expected ident at line 1 column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new capture for each case, so a warning from an earlier row cannot satisfy the search
        // below.
        test::LogCapture log;
        store_row(c.text);
        EXPECT_EQ(load_settings(state().db), default_app_settings());
        EXPECT_EQ(load_settings_pinned(state()), default_app_settings());
        auto text = log.text();
        // The line break is part of the searched text, so the reason must end the log line with
        // nothing added behind it.
        EXPECT_NE(text.find(std::string("][quillbay_lib::settings][WARN] Corrupted settings, using defaults: ") +
                            c.reason + "\n"),
                  std::string::npos)
            << text;
        // The broken text is kept: loading must not replace a row it cannot read with the
        // defaults.
        EXPECT_EQ(row(), c.text);
    }
}

TEST_F(SettingsStorage, ReadableRowsFillMissingKeysFromTheDefaultsWithoutAWarning) {
    test::LogCapture log;
    store_row("{}");
    EXPECT_EQ(load_settings(state().db), default_app_settings());

    // Null is a valid value for an optional field, and the unknown key "legacy" is skipped
    // whatever its type; neither makes the row unreadable.
    store_row(R"({"accent":"blue","exportDir":null,"aiImagesMax":50,"legacy":[1]})");
    auto expected = default_app_settings();
    expected.accent = "blue";
    expected.ai_images_max = 50;
    EXPECT_EQ(load_settings(state().db), expected);
    EXPECT_EQ(log.text().find("Corrupted settings"), std::string::npos) << log.text();
}

TEST_F(SettingsStorage, ARowTheDatabaseCannotGiveAsTextReadsAsTheDefaultsSilently) {
    test::LogCapture log;
    {
        auto conn = state().db.lock();
        // The X'...' literal stores a blob instead of text, so the row exists but cannot be
        // fetched as a string. This is a different path from text that fails to parse, which does
        // log a warning.
        ASSERT_TRUE(conn->run("INSERT INTO kv(key, value) VALUES ('settings', X'7B7D')"));
    }
    EXPECT_EQ(load_settings(state().db), default_app_settings());
    // Searches for the bare word, which is wider than the warning text, so that other log lines
    // about the settings fail the test too.
    EXPECT_EQ(log.text().find("settings"), std::string::npos) << log.text();
}

TEST_F(SettingsStorage, PinningOverridesDeveloperModeAndTheCloudAddressOnly) {
    store_row(R"({"developerByok":true,"cloudUrl":"https://other.example","accent":"green"})");
    auto stored = load_settings(state().db);
    // load_settings returns the row as stored; only the pinned variant puts the two fixed values
    // over it, and it leaves fields such as the accent alone.
    EXPECT_TRUE(stored.developer_byok);
    EXPECT_EQ(stored.cloud_url, "https://other.example");

    auto pinned = load_settings_pinned(state());
    EXPECT_FALSE(pinned.developer_byok);
    EXPECT_EQ(pinned.cloud_url, default_cloud_url());
    EXPECT_EQ(pinned.accent, "green");
}

TEST_F(SettingsStorage, SavingWritesTheFixedFormAndReadsBackTheSameRecord) {
    ASSERT_TRUE(save_settings(state().db, default_app_settings()));
    auto text = row();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, *serialize_app_settings(default_app_settings()));
    EXPECT_NE(text->find(R"("aiVideoMaxUsd":0.2,)"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("ffmpegPath":null,)"), std::string::npos) << *text;
    EXPECT_EQ(load_settings(state().db), default_app_settings());

    auto changed = default_app_settings();
    // Given with "script" first, but the stored form lists the models in key order, so "research"
    // comes first in the text below.
    changed.models = {{"script", "openai:a"}, {"research", "anthropic:b"}};
    changed.ai_video_max_usd = 1;
    changed.quality_profile = QualityProfile{};
    ASSERT_TRUE(save_settings(state().db, changed));
    text = row();
    EXPECT_NE(text->find(R"("models":{"research":"anthropic:b","script":"openai:a"})"), std::string::npos) << *text;
    // A whole number keeps its decimal point in this field: 1 is stored as 1.0, while 0.2 above is
    // stored without rounding digits.
    EXPECT_NE(text->find(R"("aiVideoMaxUsd":1.0,)"), std::string::npos) << *text;
    auto loaded = load_settings(state().db);
    EXPECT_FALSE(loaded.quality_profile.has_value());
    // The profile was dropped on saving, so it is taken out of the expected record before the
    // comparison.
    changed.quality_profile.reset();
    EXPECT_EQ(loaded, changed);
}

TEST_F(SettingsStorage, ASaveTheDatabaseRefusesIsADbErrorThatChangesNothing) {
    store_row(R"({"accent":"blue"})");
    {
        auto conn = state().db.lock();
        // Both triggers are needed to freeze the table whether the write arrives as an insert or
        // as an update. They come after store_row, which would be refused otherwise, and the block
        // releases the connection before save_settings needs it. RAISE(ABORT) undoes the
        // statement, and its message becomes the text of the error.
        ASSERT_TRUE(
            conn->run("CREATE TRIGGER kv_frozen_insert BEFORE INSERT ON kv BEGIN SELECT RAISE(ABORT, "
                      "'kv is frozen'); END"));
        ASSERT_TRUE(
            conn->run("CREATE TRIGGER kv_frozen_update BEFORE UPDATE ON kv BEGIN SELECT RAISE(ABORT, "
                      "'kv is frozen'); END"));
    }
    auto saved = save_settings(state().db, default_app_settings());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ErrorKind::Db);
    EXPECT_EQ(saved.error().display(), "Database: kv is frozen");

    // Through a change: the same error, the row as it was, and the encoder list still cached.
    state().hw_encoders.store({"h264_nvenc"});
    auto updated = update_settings(state(), nlohmann::json{{"language", "de"}});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().display(), "Database: kv is frozen");
    EXPECT_EQ(row(), R"({"accent":"blue"})");
    // A refused change must leave memory as it was, not just the row: the cached encoder list is
    // still there.
    EXPECT_EQ(state().hw_encoders.get(), std::vector<std::string>{"h264_nvenc"});
}

TEST_F(SettingsStorage, AChangeAnswersWithThePinnedRecordItStored) {
    // The JSON names only the fields to change; the others keep their stored values, here the
    // defaults. The answer, the pinned load and the row must all agree on the result.
    auto updated = update_settings(state(), nlohmann::json{{"accent", "violet"}, {"aiImagesMax", 3}});
    ASSERT_TRUE(updated) << updated.error().display();
    auto expected = default_app_settings();
    expected.accent = "violet";
    expected.ai_images_max = 3;
    EXPECT_EQ(*updated, expected);
    EXPECT_EQ(load_settings_pinned(state()), expected);
    EXPECT_EQ(row(), *serialize_app_settings(expected));
    // Settings changes never reach the credential store.
    EXPECT_EQ(made.credentials->calls(MemoryCredentialStore::Op::read), 0);
    EXPECT_EQ(made.credentials->calls(MemoryCredentialStore::Op::write), 0);
    EXPECT_EQ(made.credentials->calls(MemoryCredentialStore::Op::remove), 0);
}

TEST_F(SettingsStorage, ToolPathsFollowTheSettingsAtEveryCall) {
    // The tools in the bin folder serve as the fallback when no path is set. The chosen ones lie
    // in another folder, so the returned path shows which source won.
    auto bin_ffmpeg = test::write_fake_tool(state().bin_dir / "ffmpeg", "exit 0\n");
    auto bin_ffprobe = test::write_fake_tool(state().bin_dir / "ffprobe", "exit 0\n");
    auto chosen_ffmpeg = test::write_fake_tool(dir.path() / "chosen" / "ffmpeg", "exit 0\n");
    auto chosen_ffprobe = test::write_fake_tool(dir.path() / "chosen" / "ffprobe", "exit 0\n");

    EXPECT_EQ(settings::ffmpeg_path(state()), bin_ffmpeg);
    EXPECT_EQ(settings::ffprobe_path(state()), bin_ffprobe);

    auto updated = update_settings(
        state(), nlohmann::json{{"ffmpegPath", chosen_ffmpeg.string()}, {"ffprobePath", chosen_ffprobe.string()}});
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(settings::ffmpeg_path(state()), chosen_ffmpeg);
    EXPECT_EQ(settings::ffprobe_path(state()), chosen_ffprobe);

    // A chosen tool that has gone away decides alone: not found, although bin still has one.
    fs::remove(chosen_ffmpeg);
    auto missing = settings::ffmpeg_path(state());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::tool(std::string(ffmpeg::ffmpeg_not_found_message)));
    // The two tools are looked up separately, so losing one does not affect the other.
    EXPECT_EQ(settings::ffprobe_path(state()), chosen_ffprobe);

    // A blank choice counts as none.
    ASSERT_TRUE(update_settings(state(), nlohmann::json{{"ffmpegPath", "  "}, {"ffprobePath", nullptr}}));
    // Blanks and null both clear the choice, and the lookup goes back to the bin folder.
    EXPECT_EQ(settings::ffmpeg_path(state()), bin_ffmpeg);
    EXPECT_EQ(settings::ffprobe_path(state()), bin_ffprobe);

    // A stored path that the checks would refuse is still not used.
    store_row(R"({"ffprobePath":")" + (dir.path() / "chosen" / "FFPROBE").string() + R"("})");
    // The file is created, so the refusal is not about a missing tool: the same folder held an
    // accepted "ffprobe", and only the case of the name differs. The bin folder still has a
    // working one, which is not used in its place.
    test::write_fake_tool(dir.path() / "chosen" / "FFPROBE", "exit 0\n");
    auto refused = settings::ffprobe_path(state());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::tool(std::string(ffmpeg::ffprobe_not_found_message)));
}

TEST_F(SettingsStorage, DeletingProviderKeys) {
    auto& store = *made.credentials;
    ASSERT_TRUE(store.write("provider:openai", "sk-test"));
    ASSERT_TRUE(store.write("provider:pexels", "px-test"));

    struct Case {
        const char* provider;
        std::optional<AppError> error;
    };
    // The cases run in order against the same store, so the second "openai" meets a key that the
    // first has already removed.
    const Case cases[] = {
        {"openai", std::nullopt},  // a stored key is removed
        {"openai", std::nullopt},  // a key that is not there is no error
        {"fal", std::nullopt},     // never stored
        {"OpenAI", AppError::invalid("Unknown provider: OpenAI")},
        {"", AppError::invalid("Unknown provider: ")},
        {"provider:openai", AppError::invalid("Unknown provider: provider:openai")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        auto deleted = delete_provider_key(state(), c.provider);
        if (c.error) {
            ASSERT_FALSE(deleted);
            EXPECT_EQ(deleted.error(), *c.error);
        } else {
            EXPECT_TRUE(deleted) << deleted.error().display();
        }
    }
    EXPECT_EQ(store.peek("provider:openai"), std::nullopt);
    EXPECT_EQ(store.peek("provider:pexels"), "px-test");
    // Unknown names never reach the store.
    EXPECT_EQ(store.calls(MemoryCredentialStore::Op::remove), 3);

    // Without a desktop keyring there is nothing to remove, which is no error.
    store.set_unavailable(true);
    // Success here does not mean that the key is gone: the entry was out of reach, and it is found
    // again below.
    EXPECT_TRUE(delete_provider_key(state(), "pexels"));
    store.heal();
    EXPECT_EQ(store.peek("provider:pexels"), "px-test");

    // A failing store is a Secret error with its text, and the key stays.
    store.fail(MemoryCredentialStore::Op::remove, "the keyring is locked");
    auto failed = delete_provider_key(state(), "pexels");
    ASSERT_FALSE(failed);
    // Unlike a missing keyring, a keyring that refuses the removal is reported, since the key is
    // known to be still stored.
    EXPECT_EQ(failed.error().kind(), ErrorKind::Secret);
    EXPECT_EQ(failed.error().display(), "Key storage: the keyring is locked");
    EXPECT_EQ(store.peek("provider:pexels"), "px-test");
}

TEST(SettingsWithoutAStore, DeletingAProviderKeyIsASecretError) {
    test::TempDir dir;
    auto conn = db::open_library_db(dir.path() / "library.db");
    ASSERT_TRUE(conn);
    // Built by hand instead of through setup_app, so no credential store is set. The state takes
    // over the connection, and conn must not be used after the move.
    AppState state(AppFolders{dir.path(), dir.path() / "thumbs", dir.path() / "bin", dir.path() / "logs", std::nullopt},
                   std::move(*conn));
    auto deleted = delete_provider_key(state, "openai");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind(), ErrorKind::Secret);
    // The name is still checked first.
    EXPECT_EQ(delete_provider_key(state, "nobody").error(), AppError::invalid("Unknown provider: nobody"));
}

// Each test runs in a process of its own, so the process-wide state is empty until one publishes it.
TEST(SettingsGlobal, NothingBeforeTheSetupStepAndThePinnedRecordAfterIt) {
    // This holds only while no state has been published in the process, so it has to come before
    // setup_app.
    EXPECT_EQ(load_settings_global(), std::nullopt);

    test::TempDir dir;
    auto store = std::make_shared<MemoryCredentialStore>();
    clear_setup_hooks();
    auto state = setup_app(SetupOptions{dir.path() / "data", dir.path() / "logs", std::nullopt, nullptr, store});
    ASSERT_TRUE(state) << state.error().display();
    // Shared pointers compare by address, so this proves that the state uses the very store it was
    // given.
    EXPECT_EQ((*state)->credentials, store);
    {
        auto conn = (*state)->db.lock();
        // The row is written after the setup step, so the values below show that the global loader
        // reads the database when called and keeps no copy from startup. The block frees the
        // connection for that read.
        ASSERT_TRUE(db::kv_put(*conn, settings_key, R"({"developerByok":true,"language":"it"})"));
    }
    auto global = load_settings_global();
    ASSERT_TRUE(global);
    EXPECT_FALSE(global->developer_byok);
    EXPECT_EQ(global->language, "it");
    EXPECT_EQ(*global, load_settings_pinned(**state));
    (*state)->job_queue.close_and_join();
}

TEST(SettingsSetup, WithoutAStoreGivenTheSetupStepUsesTheDesktopKeyring) {
    test::TempDir dir;
    clear_setup_hooks();
    // The last argument is the credential store; leaving it null makes the setup step choose one
    // itself.
    auto state = setup_app(SetupOptions{dir.path() / "data", dir.path() / "logs", std::nullopt, nullptr, nullptr});
    ASSERT_TRUE(state) << state.error().display();
    ASSERT_TRUE((*state)->credentials);
    EXPECT_EQ((*state)->credentials->service(), "app.orvante");
    // The service name alone would prove nothing, because the in-memory store reports the same
    // one; the failed cast rules that type out. The test reads and writes no entry.
    EXPECT_EQ(dynamic_cast<MemoryCredentialStore*>((*state)->credentials.get()), nullptr);
    (*state)->job_queue.close_and_join();
}

}  // namespace
}  // namespace qb::settings
