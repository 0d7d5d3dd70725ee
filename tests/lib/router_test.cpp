/*
 * Drives the command router from the outside and checks its table of commands, the decoding of
 * arguments and the answers that come back. Many tests go through call(), which turns the reply
 * callback into an Answer; others use the dispatch functions directly. Results and errors both
 * arrive as JSON text, so error texts are parsed before they are compared. Command bodies sit in a
 * registry that the tests share: a test that puts its own body in place must keep call() from
 * registering over it, and registers the modules' bodies again afterwards.
 */
#include "lib/router.hpp"

#include <condition_variable>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "lib/commands.hpp"

namespace qb {
namespace {

using nlohmann::json;

// What one dispatch led to. When handled is false the name was unknown, and the other members keep
// their initial values.
struct Answer {
    bool handled = false;
    bool ok = false;
    std::string text;
    int replies = 0;
};

// Calls a command and waits for its one answer (async commands answer from the pool); the
// modules' bodies are registered first unless the test put a body of its own in place.
Answer call(std::string_view name, const json& payload, bool register_bodies = true) {
    if (register_bodies) register_all_commands();
    std::promise<std::pair<bool, std::string>> promise;
    auto future = promise.get_future();
    // The callback holds its own share of the counter, so a second reply that came after call()
    // had returned would still find it alive. Such a reply touches nothing else, because the
    // promise is set for the first one alone.
    auto count = std::make_shared<std::atomic<int>>(0);
    Answer a;
    a.handled = dispatch_command({}, name, payload, [&, count](bool ok, std::string text) {
        // A promise throws when it is set twice, so a repeated reply is counted but not stored.
        if (count->fetch_add(1) == 0) promise.set_value({ok, std::move(text)});
    });
    // An unknown command sends no reply; waiting for one would use up the ten seconds below.
    if (!a.handled) return a;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::tie(a.ok, a.text) = future.get();
    a.replies = count->load();
    return a;
}

TEST(Router, TableHasNinetyTwoUniqueCommandsSixteenAsync) {
    auto table = command_table();
    EXPECT_EQ(table.size(), 93u);
    // A set drops duplicates, so a size equal to the table's proves that no name occurs twice.
    std::set<std::string_view> names;
    int async = 0;
    for (const auto& c : table) {
        names.insert(c.name);
        // The comparison adds 1 for an async command and 0 for any other.
        async += c.mode == CommandMode::async;
    }
    EXPECT_EQ(names.size(), 93u);
    EXPECT_EQ(async, 16);
    // The commands that probe a chosen recording wait on ffprobe and the user's disk; an export
    // copies a whole video to the user's folder.
    for (std::string_view name : {"autoedit_create", "autoedit_estimate", "clipper_create", "export_render"})
        EXPECT_EQ(find_command(name)->mode, CommandMode::async) << name;
}

// Every argument that names a file is checked as a path; "path" of cloud_request is a part of a
// web address on the service.
TEST(Router, EveryArgumentThatNamesAFileIsAPath) {
    int paths = 0;
    for (const auto& spec : command_table())
        for (const auto& arg : spec.args) {
            bool is_path =
                arg.kind == ArgKind::path || arg.kind == ArgKind::optional_path || arg.kind == ArgKind::path_list;
            paths += is_path;
            std::string key(arg.key);
            // Matches keys such as "mediaPath" and "destPath" by their ending; the comparison
            // minds case.
            bool names_file = key == "path" || key == "paths" || key.ends_with("Path");
            if (spec.name == "cloud_request") names_file = false;
            // The equality works both ways: a file name declared as plain text fails, and so does
            // a path kind under a key that does not look like one.
            EXPECT_EQ(is_path, names_file) << spec.name << " " << key;
        }
    // The next test has one call for each of these 11 arguments. A new path argument changes this
    // count and needs a call there as well.
    EXPECT_EQ(paths, 11);
}

TEST(Router, APathWithANulByteIsRefusedBeforeTheBodyRuns) {
    using namespace std::string_literals;
    // The s suffix makes a std::string from the whole literal, 16 bytes with the NUL in the
    // middle. A plain C string would end after the 11 bytes of /etc/passwd and the test would
    // check nothing.
    const std::string trap = "/etc/passwd\0.mp4"s;
    // The doubled backslash puts a visible backslash and a zero in the sentence, in place of the
    // NUL byte itself.
    const std::string sentence =
        "The path /etc/passwd\\0.mp4 contains a NUL character, which no file name can hold; nothing was opened or "
        "written.";
    register_all_commands();
    // In import_media the first path is fine and the second holds the NUL, so checking the first
    // entry of a list is not enough.
    const std::vector<std::pair<std::string, json>> calls = {
        {"import_media", {{"projectId", "p"}, {"paths", {"/tmp/fine.mp4", trap}}}},
        {"relink_media", {{"id", "m"}, {"newPath", trap}}},
        {"check_tool", {{"path", trap}}},
        {"save_text_file", {{"path", trap}, {"text", "x"}}},
        {"reveal_in_explorer", {{"path", trap}}},
        {"choose_scene_asset", {{"id", "p"}, {"sceneId", "s"}, {"localPath", trap}}},
        {"export_render", {{"id", "p"}, {"renderId", "r"}, {"destPath", trap}}},
        {"add_references", {{"paths", {trap}}, {"input", json::object()}}},
        {"autoedit_create", {{"mediaPath", trap}}},
        {"autoedit_estimate", {{"mediaPath", trap}}},
        {"clipper_create", {{"mediaPath", trap}}},
    };
    for (const auto& [name, payload] : calls) {
        // Atomic because async commands run their body on the pool, not on this thread.
        std::atomic<bool> ran = false;
        register_command(name, [&ran](const CommandContext&, const CommandArgs&) -> Result<std::string> {
            ran = true;
            return std::string("null");
        });
        // With true, call() would register the module's body over the one above, and ran would
        // stay false for the wrong reason.
        auto a = call(name, payload, false);
        ASSERT_TRUE(a.handled) << name;
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(json::parse(a.text), sentence) << name;
        EXPECT_FALSE(ran) << name;
    }
    // The bodies registered in the loop refer to a ran that no longer exists, so they have to be
    // replaced before anything dispatches these commands again.
    register_all_commands();
    // An absent optional path and an ordinary one pass.
    auto spec = find_command("choose_scene_asset");
    EXPECT_TRUE(decode_command_args(*spec, {{"id", "p"}, {"sceneId", "s"}}));
    auto args = decode_command_args(*spec, {{"id", "p"}, {"sceneId", "s"}, {"localPath", "/a b/c\u00e9.mp4"}});
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(*args->optional_text("localPath"), "/a b/c\u00e9.mp4");
}

// Arguments nested `levels` deep: an array in an array ... with a number in the innermost.
std::string nested_text(std::size_t levels) {
    // The object itself is the first level, hence levels - 1 brackets: nested_text(3) gives
    // {"patch":[[1]]}. levels must be at least 1, since 0 would wrap round to a huge count.
    return R"({"patch":)" + std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']') + "}";
}

TEST(Router, ArgumentsNestedPastTheLimitAreRefusedWithoutRecursion) {
    register_all_commands();
    const std::string refusal =
        "The command's arguments nest lists and objects more than 256 levels deep, more than any command takes; "
        "nothing was done.";
    // Has no wait: it relies on update_settings replying before the dispatch returns, as the
    // callback writes to the local a.
    auto text_call = [](const std::string& text) {
        Answer a;
        a.handled = dispatch_command_text({}, "update_settings", text, [&](bool ok, std::string t) {
            ++a.replies;
            a.ok = ok;
            a.text = std::move(t);
        });
        return a;
    };
    // 100,000 levels would end the process in any recursive walk of the value.
    for (std::size_t levels : {257u, 100'000u}) {
        // 257 is the first depth over the limit; 100,000 shows that the refusal itself does not
        // depend on the depth.
        auto a = text_call(nested_text(levels));
        ASSERT_TRUE(a.handled);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.replies, 1);
        EXPECT_EQ(json::parse(a.text), refusal) << levels;
    }
    // Brackets inside strings are text, not nesting.
    auto quoted = text_call(R"({"patch":{"x":")" + std::string(100'000, '[') + R"("}})");
    // The value nests two objects and nothing more; whatever the command answers, it must not be
    // the refusal.
    EXPECT_NE(json::parse(quoted.text), refusal);
    // At the limit the call reaches its body, which answers for itself (no state in this test).
    auto at_limit = text_call(nested_text(256));
    EXPECT_EQ(json::parse(at_limit.text), "The application is still starting.");

    // A value built by a caller is held to the same limit.
    json deep = 1;
    for (int k = 0; k < 100'000; ++k) {
        json outer = json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    json payload = json::object();
    payload["patch"] = std::move(deep);
    std::string text;
    ASSERT_TRUE(dispatch_command({}, "update_settings", std::move(payload), [&](bool, std::string t) { text = t; }));
    EXPECT_EQ(json::parse(text), refusal);
    // The same boundary, checked on the text directly: 256 levels are within the limit and 257 are
    // not.
    EXPECT_FALSE(qb::json::nests_deeper_than(nested_text(256), 256));
    EXPECT_TRUE(qb::json::nests_deeper_than(nested_text(257), 256));
}

TEST(Router, NamesMatchExactly) {
    // A different capital, an extra letter and a space at either end must all miss; the router
    // neither trims nor folds case.
    for (std::string name : {"List_jobs", "list_jobsx", " list_jobs", "list_jobs "}) {
        auto a = call(name, json::object());
        EXPECT_FALSE(a.handled) << name;
        EXPECT_EQ(command_not_found_text(name), "Command " + name + " not found");
    }
}

struct DecodeCase {
    std::string command;
    json payload;
    std::string error;  // the exact display text of the rejection
};

TEST(Router, DecodingErrorsNameTheKeyAndCommand) {
    // A missing key and a null get different texts, and an array payload counts as one without the
    // key. The fromStage case shows that an optional argument is still checked for its type when
    // it is given.
    const DecodeCase cases[] = {
        {"get_media", json::object(),
         "invalid args `id` for command `get_media`: command get_media missing required key id"},
        {"get_media", json::array(),
         "invalid args `id` for command `get_media`: command get_media missing required key id"},
        {"get_media",
         {{"id", nullptr}},
         "invalid args `id` for command `get_media`: invalid type: null, expected a string"},
        {"run_production",
         {{"id", "p"}, {"fromStage", 5}},
         "invalid args `fromStage` for command `run_production`: invalid type: integer `5`, expected a string"},
        {"import_media",
         {{"projectId", "p"}, {"paths", "a.mp4"}},
         "invalid args `paths` for command `import_media`: invalid type: string \"a.mp4\", expected a sequence"},
        {"render_timeline_frame",
         {{"id", "p"}, {"t", "3"}},
         "invalid args `t` for command `render_timeline_frame`: invalid type: string \"3\", expected f64"},
        {"set_provider_key",
         {{"provider", "openai"}},
         "invalid args `key` for command `set_provider_key`: command set_provider_key missing required key key"},
        {"update_settings", json::object(),
         "invalid args `patch` for command `update_settings`: command update_settings missing required key patch"},
    };
    for (const auto& c : cases) {
        auto a = call(c.command, c.payload);
        ASSERT_TRUE(a.handled) << c.command;
        EXPECT_FALSE(a.ok) << c.command;
        EXPECT_EQ(json::parse(a.text).get<std::string>(), c.error);
        EXPECT_EQ(a.replies, 1);
    }
}

TEST(Router, OptionalArgumentsAbsentOrNullAreTheSame) {
    auto spec = find_command("run_production");
    ASSERT_TRUE(spec);
    for (const json& payload :
         {json{{"id", "p"}}, json{{"id", "p"}, {"fromStage", nullptr}, {"untilStage", nullptr}}}) {
        auto args = decode_command_args(*spec, payload);
        ASSERT_TRUE(args) << args.error();
        EXPECT_EQ(args->text("id"), "p");
        // optional_text() and has() both report nothing for the absent key and for null, so a body
        // need not tell them apart.
        EXPECT_FALSE(args->optional_text("fromStage"));
        EXPECT_FALSE(args->has("untilStage"));
    }
    auto frame = find_command("render_timeline_frame");
    // A JSON integer is taken for a number argument, and a key outside the table is ignored. The
    // string "3" is refused, as the cases of the previous test show.
    EXPECT_EQ(decode_command_args(*frame, {{"id", "p"}, {"t", 3}})->number("t"), 3.0);
    EXPECT_EQ(decode_command_args(*frame, {{"id", "p"}, {"t", 3.0}, {"extra", true}})->number("t"), 3.0);
}

TEST(Router, CommandLayerAnswers) {
    auto enabled = call("updater_enabled", {{"anything", 1}});
    EXPECT_TRUE(enabled.ok);
    EXPECT_EQ(enabled.text, "true");

    auto keys = call("list_provider_keys", json::object());
    ASSERT_TRUE(keys.ok);
    auto list = json::parse(keys.text);
    ASSERT_EQ(list.size(), 11u);
    // dump() sorts the keys, because nlohmann::json keeps objects in a sorted map; hasKey
    // therefore comes first here.
    EXPECT_EQ(list[0].dump(), R"({"hasKey":false,"provider":"anthropic"})");
    // The raw text is compared to see the order really sent, provider before hasKey, which parsing
    // loses. The 38 characters end inside "false".
    EXPECT_EQ(keys.text.substr(0, 38), R"([{"provider":"anthropic","hasKey":fals)");
    EXPECT_EQ(list[10]["provider"], "youtube");

    auto set = call("set_provider_key", {{"provider", "openai"}, {"key", "sk-1"}});
    EXPECT_FALSE(set.ok);
    EXPECT_EQ(json::parse(set.text), "Developer mode is not available in this version.");
}

TEST(Router, BytesPayloadIsRefusedByTheFirstArgument) {
    register_all_commands();
    std::string text;
    bool ok = true;
    // The callback fills locals that are read on the next lines, so this needs a command that
    // replies before the dispatch returns.
    ASSERT_TRUE(dispatch_command_bytes({}, "get_job_logs", [&](bool o, std::string t) { ok = o, text = t; }));
    EXPECT_FALSE(ok);
    EXPECT_EQ(json::parse(text),
              "invalid args `id` for command `get_job_logs`: command get_job_logs expected a value "
              "for key id but the IPC call used a bytes payload");
}

TEST(Router, UnbuiltCommandsSayTheyAreNotAvailable) {
    // Every command has its body in this build; a module left out leaves an empty one.
    register_all_commands();
    // An empty body plays the part of a module that was left out.
    register_command("clipper_make", CommandBody{});
    auto a = call("clipper_make", {{"id", "c"}, {"clipIds", json::array()}}, false);
    // Done before the assertions, since a failing ASSERT leaves the test at once and would keep
    // the empty body in place for later tests.
    register_all_commands();
    ASSERT_TRUE(a.handled);
    EXPECT_FALSE(a.ok);
    // Compares up to the opening bracket and leaves open what follows it.
    EXPECT_NE(json::parse(a.text).get<std::string>().find("The command clipper_make is not available yet ("),
              std::string::npos)
        << a.text;
}

TEST(Router, AsyncCommandsAnswerOnceFromThePool) {
    register_all_commands();
    register_command("get_capabilities", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return std::string(R"({"pool":true})");
    });
    auto a = call("get_capabilities", json::object(), false);
    register_all_commands();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, R"({"pool":true})");
    EXPECT_EQ(a.replies, 1);
}

TEST(Router, BodyErrorsAnswerTheirDisplayText) {
    // The stand-in body replaces the real one after every module has registered, and the real
    // one is put back afterwards; call() would register the real one over it.
    register_all_commands();
    register_command("get_qc_report", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        // The answer begins with "NOT_FOUND: ", which comes from the kind of error and is not part
        // of the message given here.
        return fail(AppError::not_found("Job does not exist."));
    });
    bool ok = true;
    std::string text;
    ASSERT_TRUE(dispatch_command({}, "get_qc_report", {{"id", "x"}}, [&](bool o, std::string t) { ok = o, text = t; }));
    register_all_commands();
    EXPECT_FALSE(ok);
    EXPECT_EQ(json::parse(text), "NOT_FOUND: Job does not exist.");
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

TEST(Router, ListVideoTypesAnswersTheCatalogue) {
    auto a = call("list_video_types", nlohmann::json::object());
    ASSERT_TRUE(a.ok) << a.text;
    auto list = nlohmann::json::parse(a.text);
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0]["id"], "auto");
    // These 8 characters show that id is the first key as sent; the parsed list could not show it,
    // as its keys are sorted.
    EXPECT_EQ(a.text.substr(0, 8), R"([{"id":")");
}

}  // namespace
}  // namespace qb
