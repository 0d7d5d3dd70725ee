// The user's styles in a real library database: listing with the built-ins, every check of a
// save with its message, corrupt rows, deleting and copying, and the style commands through the
// router.
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "lib/commands.hpp"
#include "lib/router.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::styles {
namespace {

using nlohmann::json;

// A generated id is "user-" followed by eight lower-case hex digits, 5 + 8 = 13 characters, as in
// user-1a2b3c4d. The length is checked first, so substr(5) has exactly the eight digits to look
// at.
bool is_fresh_user_id(const std::string& id) {
    if (id.size() != 13 || id.rfind("user-", 0) != 0) return false;
    for (char c : id.substr(5))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

class UserStyles : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one gets its own folder and database.
    // A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        made = test::make_test_state(dir.path());
        ASSERT_TRUE(made.state);
    }
    AppState& state() { return *made.state; }

    // A valid user style: a copy of the documentary built-in under a user id.
    static StylePreset user_style(std::string id, std::string name = "Mine") {
        // Index 2 is the documentary built-in. Tests compare against the same index, so a change
        // in the order of the built-ins has to be followed here and there.
        auto style = builtin_styles()[2];
        style.id = std::move(id);
        style.name = std::move(name);
        style.builtin = false;
        return style;
    }
    // Writes straight into the key-value table, past the checks of store_user_style, which is how
    // a test gets a corrupt row in.
    void put_row(std::string_view key, std::string_view value) {
        auto conn = state().db.lock();
        ASSERT_TRUE(db::kv_put(*conn, key, value));
    }
    // Keeps two outcomes apart: a failed read is recorded as a test failure, while a row that does
    // not exist is a plain empty result that the caller can check for.
    std::optional<std::string> row(std::string_view key) {
        auto conn = state().db.lock();
        auto value = db::kv_get(*conn, key);
        EXPECT_TRUE(value);
        return value ? *value : std::nullopt;
    }
    // Lists the stored keys themselves, so it also sees rows that list_all_styles skips.
    std::vector<std::string> style_keys() {
        auto conn = state().db.lock();
        auto keys = db::kv_keys_with_prefix(*conn, "style:");
        EXPECT_TRUE(keys);
        return keys ? *keys : std::vector<std::string>{};
    }
    // A failed listing is recorded and gives an empty vector, so the caller's comparison fails as
    // well instead of reading a missing list.
    std::vector<std::string> listed_ids() {
        auto list = list_all_styles(state());
        EXPECT_TRUE(list) << list.error().display();
        std::vector<std::string> ids;
        if (list)
            for (const auto& style : *list) ids.push_back(style.id);
        return ids;
    }
    std::vector<std::string> builtin_ids() {
        std::vector<std::string> ids;
        for (const auto& style : builtin_styles()) ids.push_back(style.id);
        return ids;
    }

    // The order matters: members are destroyed in reverse, so the state with its open database
    // goes before the folder that holds its files.
    test::TempDir dir;
    test::TestState made;
};

TEST_F(UserStyles, AnEmptyTableListsTheBuiltinsAndUserStylesFollowInKeyOrder) {
    auto list = list_all_styles(state());
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, builtin_styles());

    // Stored as b and then a, but expected as a and then b below: the order comes from the key,
    // not from the time of saving.
    ASSERT_TRUE(store_user_style(state(), user_style("user-b0000000", "Second")));
    ASSERT_TRUE(store_user_style(state(), user_style("user-a0000000", "First")));
    auto expected = builtin_ids();
    expected.push_back("user-a0000000");
    expected.push_back("user-b0000000");
    EXPECT_EQ(listed_ids(), expected);
    auto found = find_style(state(), "user-b0000000");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Second");
    EXPECT_FALSE(found->builtin);
    // The same lookup serves built-ins, which have no row in the database.
    EXPECT_EQ(find_style(state(), "documentary").value(), builtin_styles()[2]);
}

TEST_F(UserStyles, FindIsExactAndAMissingStyleIsNotFound) {
    // Capital letters and hyphens are allowed in an id, so it is kept as given and not replaced by
    // a generated one.
    ASSERT_TRUE(store_user_style(state(), user_style("My-Style")));
    EXPECT_TRUE(find_style(state(), "My-Style"));
    // Differing letter case, a trailing space, an unknown id and the empty id. The message repeats
    // the id exactly as it was asked for, so the empty one leaves two spaces in a row.
    for (const char* id : {"my-style", "My-Style ", "nothing", ""}) {
        SCOPED_TRACE(id);
        auto missing = find_style(state(), id);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().display(), std::string("NOT_FOUND: Style ") + id + " does not exist.");
    }
}

TEST_F(UserStyles, SavingChecksInOrderAndStoresNothingOnFailure) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(StylePreset&);
        const char* message;
    };
    // Rows with two faults fix the order of the checks: id before name, name before caption size.
    // The 61-character name is 60 letters and one two-byte character, so the count is in
    // characters. The name of spaces includes a no-break space, which must count as blank. The NaN
    // rows matter because a test for "too small or too large" is false for NaN and would let it
    // through.
    const Case cases[] = {
        {"a built-in id", [](StylePreset& s) { s.id = "motion-pro"; },
         "A built-in style cannot be overwritten – create a copy."},
        {"a built-in id beats a bad name", [](StylePreset& s) { s.id = "news-clean", s.name = ""; },
         "A built-in style cannot be overwritten – create a copy."},
        {"an empty name", [](StylePreset& s) { s.name = ""; }, "The style name must be 1–60 characters."},
        {"a name of spaces", [](StylePreset& s) { s.name = " \t\u00a0 "; }, "The style name must be 1–60 characters."},
        {"61 characters", [](StylePreset& s) { s.name.assign(60, 'x'), s.name += "\u010d"; },
         "The style name must be 1–60 characters."},
        {"a bad name beats a bad size", [](StylePreset& s) { s.name = "", s.captions.size = 5; },
         "The style name must be 1–60 characters."},
        {"shot length 0.49", [](StylePreset& s) { s.pace.avg_shot_sec = 0.49; }, "Average shot length must be 0.5–10 s."},
        {"shot length 10.01", [](StylePreset& s) { s.pace.avg_shot_sec = 10.01; },
         "Average shot length must be 0.5–10 s."},
        {"shot length NaN", [](StylePreset& s) { s.pace.avg_shot_sec = std::nan(""); },
         "Average shot length must be 0.5–10 s."},
        {"variance above 1", [](StylePreset& s) { s.pace.variance = 1.01; }, "Intensity values must be 0–1."},
        {"negative frequency", [](StylePreset& s) { s.transitions.frequency = -0.01; }, "Intensity values must be 0–1."},
        {"zoom frequency", [](StylePreset& s) { s.motion.zoom_frequency = 2; }, "Intensity values must be 0–1."},
        {"camera intensity", [](StylePreset& s) { s.motion.intensity = 1.5; }, "Intensity values must be 0–1."},
        {"sfx density NaN", [](StylePreset& s) { s.sound.sfx_density = std::nan(""); }, "Intensity values must be 0–1."},
        {"graphics density", [](StylePreset& s) { s.graphics.density = -1; }, "Intensity values must be 0–1."},
        {"caption size 9", [](StylePreset& s) { s.captions.size = 9; }, "Caption size must be 10–200."},
        {"caption size 201", [](StylePreset& s) { s.captions.size = 201; }, "Caption size must be 10–200."},
        {"#FFF", [](StylePreset& s) { s.captions.color = "#FFF"; }, "Caption colors must be #RRGGBB."},
        {"FFFFFF", [](StylePreset& s) { s.captions.color = "FFFFFF"; }, "Caption colors must be #RRGGBB."},
        {"#GGGGGG", [](StylePreset& s) { s.captions.highlight_color = "#GGGGGG"; }, "Caption colors must be #RRGGBB."},
        {"outline #0000000", [](StylePreset& s) { s.captions.outline_color = "#0000000"; },
         "Caption colors must be #RRGGBB."},
        {"position 0.04", [](StylePreset& s) { s.captions.position_y = 0.04; }, "Caption position must be 0.05–0.95."},
        {"position 0.96", [](StylePreset& s) { s.captions.position_y = 0.96; }, "Caption position must be 0.05–0.95."},
    };
    // A valid row exists beforehand, so a refused save has something that it could wrongly
    // overwrite.
    const auto stored = user_style("user-c0000000", "Kept");
    ASSERT_TRUE(store_user_style(state(), stored));
    const auto before = row("style:user-c0000000");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto style = stored;
        // The new name makes a wrongful write visible, since the row's text would change even if
        // the faulty field were dropped. It is set before the case's own change, so that cases
        // about the name can replace it.
        style.name = "Changed";
        c.change(style);
        auto saved = store_user_style(state(), style);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(saved.error().display(), c.message);
        EXPECT_EQ(row("style:user-c0000000"), before);
    }
    // The rows with a built-in id would have been written under another key, which the comparison
    // inside the loop cannot see. One remaining key shows that they were not.
    EXPECT_EQ(style_keys(), std::vector<std::string>{"style:user-c0000000"});
}

TEST_F(UserStyles, TheLimitsThemselvesPass) {
    struct Case {
        const char* what;
        void (*change)(StylePreset&);
    };
    // The limits are inclusive on both sides. The name has 59 letters and one two-byte character:
    // 60 characters pass although they take 61 bytes. The last row puts unusual values into fields
    // that saving does not check, and they must be stored as they are.
    const Case cases[] = {
        {"60 characters, non-ASCII counted once", [](StylePreset& s) { s.name.assign(59, 'x'), s.name += "\u010d"; }},
        {"shot length 0.5", [](StylePreset& s) { s.pace.avg_shot_sec = 0.5; }},
        {"shot length 10", [](StylePreset& s) { s.pace.avg_shot_sec = 10; }},
        {"shares 0 and 1", [](StylePreset& s) { s.pace.variance = 0, s.motion.intensity = 1; }},
        {"size 10", [](StylePreset& s) { s.captions.size = 10; }},
        {"size 200", [](StylePreset& s) { s.captions.size = 200; }},
        {"lower-case colour", [](StylePreset& s) { s.captions.color = "#a1b2c3"; }},
        {"position 0.05", [](StylePreset& s) { s.captions.position_y = 0.05; }},
        {"position 0.95", [](StylePreset& s) { s.captions.position_y = 0.95; }},
        {"unchecked fields", [](StylePreset& s) { s.sound.duck_db = 12, s.captions.max_lines = 0, s.grade.grain = 9; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto style = user_style("user-d0000000");
        c.change(style);
        auto saved = store_user_style(state(), style);
        ASSERT_TRUE(saved) << saved.error().display();
        // The id is one that can be kept, so the returned style equals the input in every field.
        // The next line reads it back from the database, which also covers writing and parsing the
        // text.
        EXPECT_EQ(*saved, style);
        EXPECT_EQ(find_style(state(), "user-d0000000").value(), style);
    }
}

TEST_F(UserStyles, IdsThatCannotBeKeptAreReplacedAndTheBuiltinFlagIsCleared) {
    // None of these can serve as an id: empty, blank, or containing a space, an underscore, a
    // non-ASCII letter or a slash. Saving still succeeds, so a caller must take the id from the
    // returned style and not from the one it passed in.
    for (const char* id : {"", "   ", "my style", "my_style", "styl\u00e9", "a/b"}) {
        SCOPED_TRACE(id);
        auto style = user_style(id);
        // Set on purpose: the flag comes from the caller and must not turn a stored style into a
        // built-in.
        style.builtin = true;
        auto saved = store_user_style(state(), style);
        ASSERT_TRUE(saved) << saved.error().display();
        EXPECT_TRUE(is_fresh_user_id(saved->id)) << saved->id;
        EXPECT_FALSE(saved->builtin);
        auto text = row("style:" + saved->id);
        ASSERT_TRUE(text);
        // The returned style and the stored text must agree, including the new id and the cleared
        // flag.
        EXPECT_EQ(*text, styles::serialize_style_preset(*saved));
    }
    auto kept = store_user_style(state(), user_style("my-style-2"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, "my-style-2");
    // Six replaced ids and one kept id make 7 rows, which also shows that the six generated ids
    // differ from each other.
    EXPECT_EQ(style_keys().size(), 7u);
}

TEST_F(UserStyles, ANameIsStoredUntrimmedAndSavingAgainReplacesTheRow) {
    auto first = store_user_style(state(), user_style("user-e0000000", "  Spaced  "));
    ASSERT_TRUE(first);
    // Blanks are ignored only when deciding whether a name is empty; the name itself is stored
    // with its spaces. copy_style differs here, as it trims the name.
    EXPECT_EQ(first->name, "  Spaced  ");
    auto second_style = user_style("user-e0000000", "Second");
    second_style.captions.size = 99;
    ASSERT_TRUE(store_user_style(state(), second_style));
    // The id is the key, so the second save replaces the first row instead of adding one.
    EXPECT_EQ(style_keys(), std::vector<std::string>{"style:user-e0000000"});
    auto found = find_style(state(), "user-e0000000");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Second");
    EXPECT_EQ(found->captions.size, 99u);
}

TEST_F(UserStyles, ACorruptRowIsSkippedWithAWarningAndTheOthersStillList) {
    ASSERT_TRUE(store_user_style(state(), user_style("user-a0000000", "Before")));
    ASSERT_TRUE(store_user_style(state(), user_style("user-c0000000", "After")));
    // Two kinds of damage are prepared: this row is well-formed JSON that lacks a required field,
    // and the other one does not parse at all.
    auto broken = json::parse(styles::serialize_style_preset(user_style("user-b0000000")));
    broken.erase("hookStyle");
    put_row("style:user-b0000000", broken.dump());
    put_row("style:user-b1111111", "{not json");
    // Started after the rows are written and before the listing, so the captured warnings come
    // from reading the rows.
    test::LogCapture log;
    auto expected = builtin_ids();
    expected.push_back("user-a0000000");
    expected.push_back("user-c0000000");
    EXPECT_EQ(listed_ids(), expected);
    auto text = log.text();
    // The column is left open because it depends on the length of the serialized style.
    EXPECT_NE(text.find("[quillbay_lib::production::styles][WARN] Skipped a corrupted user style: missing field "
                        "`hookStyle` at line 1 column "),
              std::string::npos)
        << text;
    // Here the position is fixed: the brace is column 1, and the n where a quoted key should begin
    // is column 2.
    EXPECT_NE(text.find("Skipped a corrupted user style: key must be a string at line 1 column 2"), std::string::npos)
        << text;
    // The row stays, cannot be found or copied, and can still be deleted.
    EXPECT_TRUE(row("style:user-b0000000"));
    EXPECT_EQ(find_style(state(), "user-b0000000").error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(copy_style(state(), "user-b0000000", "x").error().kind(), ErrorKind::NotFound);
    // Deleting works by key and does not parse the value, so a damaged row can be removed through
    // the normal call.
    EXPECT_TRUE(remove_user_style(state(), "user-b0000000"));
    EXPECT_FALSE(row("style:user-b0000000"));
}

TEST_F(UserStyles, AValueThatIsNotTextEndsTheListWithADatabaseError) {
    {
        auto conn = state().db.lock();
        // The x'..' literal stores a blob and not text. Unlike a row with unreadable JSON, which
        // is skipped, this makes reading the value itself fail, and the whole listing returns that
        // error.
        ASSERT_TRUE(conn->run("INSERT INTO kv(key, value) VALUES ('style:user-blob', x'7b7d')"));
    }
    auto list = list_all_styles(state());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind(), ErrorKind::Db);
}

TEST_F(UserStyles, DeletingRefusesBuiltinsAndToleratesMissingRows) {
    auto builtin = remove_user_style(state(), "motion-pro");
    ASSERT_FALSE(builtin);
    EXPECT_EQ(builtin.error().display(), "A built-in style cannot be deleted.");
    // Removing a style that is not there succeeds, so deleting twice is harmless to the caller.
    EXPECT_TRUE(remove_user_style(state(), "user-00000000"));
    ASSERT_TRUE(store_user_style(state(), user_style("user-f0000000")));
    EXPECT_TRUE(remove_user_style(state(), "user-f0000000"));
    EXPECT_TRUE(style_keys().empty());
    EXPECT_EQ(listed_ids(), builtin_ids());
}

TEST_F(UserStyles, ACopyGetsANewIdTheTrimmedNameAndEveryOtherValue) {
    // The trailing no-break space must be trimmed together with the ordinary spaces.
    auto copy = copy_style(state(), "documentary", "  My doc \u00a0");
    ASSERT_TRUE(copy) << copy.error().display();
    EXPECT_TRUE(is_fresh_user_id(copy->id)) << copy->id;
    EXPECT_EQ(copy->name, "My doc");
    EXPECT_FALSE(copy->builtin);
    // The expectation is the source style with three fields changed, so a value lost in copying
    // shows without being listed here.
    auto expected = builtin_styles()[2];
    expected.id = copy->id;
    expected.name = "My doc";
    expected.builtin = false;
    EXPECT_EQ(*copy, expected);
    EXPECT_EQ(find_style(state(), copy->id).value(), expected);
    // A copy of the copy is a second user style with the same values.
    auto again = copy_style(state(), copy->id, "Again");
    ASSERT_TRUE(again);
    EXPECT_NE(again->id, copy->id);
    EXPECT_EQ(again->captions, expected.captions);
    // One row for each copy; the documentary source is a built-in and has no row of its own.
    EXPECT_EQ(style_keys().size(), 2u);
    // A copy is a user style: it has no preferred visual languages.
    EXPECT_TRUE(style_visual_languages(copy->id).empty());
}

TEST_F(UserStyles, CopyFailuresAreTheLookupsAndTheChecks) {
    auto unknown = copy_style(state(), "no-such-style", "x");
    ASSERT_FALSE(unknown);
    // The error of the lookup comes through unchanged, with the id that was asked for.
    EXPECT_EQ(unknown.error().display(), "NOT_FOUND: Style no-such-style does not exist.");
    // The name is trimmed to nothing first and then refused by the same check that a save makes.
    auto blank = copy_style(state(), "documentary", "   ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().display(), "The style name must be 1–60 characters.");
    EXPECT_TRUE(style_keys().empty());
}

// The commands through the router, with the state of a real library.
class StyleCommands : public UserStyles {
protected:
    // Sends one command and returns its answer as a success flag and a JSON text, which holds the
    // result or the error message.
    std::pair<bool, std::string> call(std::string_view name, const json& payload) {
        // Runs on each call, several times within one test, so registering the commands again has
        // to be harmless.
        register_all_commands();
        // The promise is shared because std::promise cannot be copied, while a callback that is
        // stored may have to be. The captured pointer also keeps it alive for an answer that
        // arrives after this function has moved on.
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = promise->get_future();
        // Only the state is supplied; the style and export commands used here have to work with
        // the other two pointers null.
        CommandContext context{made.state, nullptr, nullptr};
        EXPECT_TRUE(dispatch_command(context, name, payload,
                                     [promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); }));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
        return future.get();
    }
};

TEST_F(StyleCommands, SaveListDuplicateAndDelete) {
    auto listed = call("list_styles", json::object());
    ASSERT_TRUE(listed.first) << listed.second;
    EXPECT_EQ(listed.second, styles_list_text(builtin_styles()));

    // The empty id asks for a new one, which the following steps read from the answer.
    auto style = json::parse(styles::serialize_style_preset(user_style("")));
    auto saved = call("save_style", {{"style", style}});
    ASSERT_TRUE(saved.first) << saved.second;
    auto saved_value = json::parse(saved.second);
    std::string id = saved_value["id"];
    EXPECT_TRUE(is_fresh_user_id(id)) << id;
    EXPECT_EQ(saved_value["builtin"], false);
    // The answer is the stored row character for character, not a second serialization that might
    // differ.
    EXPECT_EQ(saved.second, *row("style:" + id));

    auto copied = call("duplicate_style", {{"id", id}, {"name", " Copy "}});
    ASSERT_TRUE(copied.first) << copied.second;
    auto copy_value = json::parse(copied.second);
    EXPECT_EQ(copy_value["name"], "Copy");
    EXPECT_NE(copy_value["id"], id);

    auto all = json::parse(call("list_styles", json::object()).second);
    // 14 built-ins, the saved style and its copy make 16. After the delete below, 15 are left.
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all[0]["id"], "motion-pro");

    auto deleted = call("delete_style", {{"id", id}});
    ASSERT_TRUE(deleted.first) << deleted.second;
    // A command without a result answers with the JSON value null.
    EXPECT_EQ(deleted.second, "null");
    EXPECT_EQ(json::parse(call("list_styles", json::object()).second).size(), 15u);
}

TEST_F(StyleCommands, FailuresAnswerTheirTexts) {
    auto builtin = call("delete_style", {{"id", "motion-pro"}});
    EXPECT_FALSE(builtin.first);
    // Errors arrive as JSON strings, so the text is parsed to remove the quotes and escapes before
    // it is compared.
    EXPECT_EQ(json::parse(builtin.second), "A built-in style cannot be deleted.");

    auto overwrite = call("save_style", {{"style", json::parse(styles::serialize_style_preset(builtin_styles()[0]))}});
    EXPECT_FALSE(overwrite.first);
    EXPECT_EQ(json::parse(overwrite.second), "A built-in style cannot be overwritten – create a copy.");

    auto missing = call("duplicate_style", {{"id", "nope"}, {"name", "x"}});
    EXPECT_FALSE(missing.first);
    EXPECT_EQ(json::parse(missing.second), "NOT_FOUND: Style nope does not exist.");

    // A style the reader refuses never reaches the store.
    auto bad = json::parse(styles::serialize_style_preset(user_style("user-a0000000")));
    // The rest of the style is valid, so the missing field is the one reason for refusal. The
    // message names the argument and the command, which shows that it comes from reading the
    // arguments and not from the checks of a save.
    bad.erase("endingStyle");
    auto refused = call("save_style", {{"style", bad}});
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(json::parse(refused.second), "invalid args `style` for command `save_style`: missing field `endingStyle`");
    EXPECT_TRUE(style_keys().empty());

    auto no_name = call("duplicate_style", {{"id", "documentary"}});
    EXPECT_FALSE(no_name.first);
    // Only the beginning is fixed, the argument and the command; the wording after it is left
    // open.
    EXPECT_NE(json::parse(no_name.second).get<std::string>().find("invalid args `name` for command `duplicate_style`"),
              std::string::npos)
        << no_name.second;
}

TEST_F(StyleCommands, ExportProfilesAnswerTheFixedList) {
    auto profiles = call("list_export_profiles", json::object());
    ASSERT_TRUE(profiles.first) << profiles.second;
    EXPECT_EQ(profiles.second, qb::json::write_compact(export_profile_list()).value());
    auto list = json::parse(profiles.second);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3]["id"], "preview");
    // Looked up in the raw text, because a parsed -14 and -14.0 compare as equal and the lost
    // fraction would not be noticed.
    EXPECT_NE(profiles.second.find("\"loudnessLufs\":-14.0"), std::string::npos);
}

}  // namespace
}  // namespace qb::styles
