// The editing commands through the router on a real library database: creation and its checks,
// the list, the settings, script, scene and timeline edits with the stages they make stale, the
// busy refusal, and deletion (also of a document that no longer reads, never through a link).
#include <fstream>

#include <gtest/gtest.h>

#include "http/http.hpp"
#include "http/test_seam.hpp"
#include "production_fixture.hpp"
#include "support/fake_service.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "timeline/timeline.hpp"

namespace qb::production {
namespace {

using test_support::json;

// The tests speak to the commands by name: ok answers the result of a command that must succeed,
// error_of the message of one that must fail. What was really saved is then read back through
// stored, as a document, or stored_value, as JSON.
class EditingTest : public test_support::ProductionTest {
protected:
    // The job status the list shows for a production ("" for none).
    std::string row_status_of(const std::string& id) {
        // A listed production without a job has a null status, answered as "". A production that
        // is not listed also gives "", but marks the test failed, so the two cannot be confused.
        for (const auto& row : ok("list_productions", json::object()))
            if (row["id"] == id) return row["jobStatus"].is_string() ? row["jobStatus"].get<std::string>() : "";
        ADD_FAILURE() << id << " is not listed";
        return "";
    }
    // A valid timeline of three scenes (4, 3 and 2 s, the second joined by a 0.5 s dissolve).
    static json base_timeline() {
        auto text =
            base::read_file(std::filesystem::path(qb::test::fixtures_dir) / "timeline" / "validation_base.json");
        // A missing file fails the test here; parsing "null" in its place keeps the JSON parser
        // from throwing on an empty text.
        EXPECT_TRUE(text);
        return json::parse(text ? *text : "null");
    }
    // Writes a small file and answers its path.
    std::string make_file(const std::string& name) {
        auto path = dir.path() / name;
        // The stream is a temporary that closes at the end of the statement, so the byte is on
        // disk before the path is answered. The content is no picture whatever the name says,
        // which the test of own media builds on.
        std::ofstream(path) << "x";
        return path.string();
    }
};

TEST_F(EditingTest, CreateMakesADraftWithItsFolderAndNoEvent) {
    // The blanks on both sides must go before the prompt is stored; those between the words stay.
    auto p = create("  Why the sea is salty, explained for kids who ask too many questions at bedtime every night  ");
    EXPECT_EQ(p["status"], "draft");
    EXPECT_EQ(p["prompt"],
              "Why the sea is salty, explained for kids who ask too many questions at bedtime every night");
    // The first 70 characters end on a blank, which goes.
    EXPECT_EQ(p["title"], "Why the sea is salty, explained for kids who ask too many questions at");
    EXPECT_EQ(p["creditsSpent"], 0);
    // Both times are text of one fixed width with the largest unit first, so comparing them as
    // strings compares them in time.
    EXPECT_GE(p["updatedAt"], p["createdAt"]);
    ASSERT_EQ(p["stages"].size(), 9u);
    std::vector<std::string> names;
    for (const auto& s : p["stages"]) {
        EXPECT_EQ(s["status"], "pending");
        EXPECT_TRUE(s["summary"].is_null());
        names.push_back(s["stage"].get<std::string>());
    }
    // This order is a contract: other tests here reach into the list by number, such as 3 for
    // assets and 6 for edit, and an edit marks everything from some position on as stale.
    EXPECT_EQ(names, (std::vector<std::string>{"research", "script", "storyboard", "assets", "voice", "sound", "edit",
                                               "render", "review"}));
    EXPECT_EQ(p["settings"]["videoType"], "auto");
    std::string id = p["id"];
    EXPECT_TRUE(base::is_uuid(id));
    // The folder bears the id as its name and exists from creation on; deletion later finds it by
    // the same rule.
    EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "productions" / id));
    EXPECT_TRUE(sink.events().empty()) << "creation is answered, not announced";
    // The answer and the stored document must be the same, so a page can work with the answer
    // without loading again.
    EXPECT_EQ(stored_value(id), p);

    // Three characters are enough for a topic, while the trimmed "ab" of the next test is refused.
    // The accented letters take two bytes each in UTF-8 and must come through the trimming whole.
    auto three = create(" \u00e9t\u00e9 ");
    EXPECT_EQ(three["title"], "\u00e9t\u00e9");
    EXPECT_EQ(three["prompt"], "\u00e9t\u00e9");
}

TEST_F(EditingTest, CreateRefusesBadTopicsAndSettingsInTheirOrder) {
    struct Case {
        json prompt;
        json settings;
        std::string error;
    };
    // One character over the limit; the same text with 8000 is accepted at the end, which fixes
    // the border from both sides.
    const std::string long_topic(8001, 'a');
    // The first two cases fail on the topic, the others on the settings. Settings must be an
    // object: an array and null are refused alike, while an empty object is fine and leaves the
    // defaults.
    const Case cases[] = {
        {" ab ", json::object(), "Write the video topic (at least a few words)."},
        {long_topic, json::object(), "The topic is too long (max 8000 characters)."},
        {"A topic", {{"durationSec", 200}}, "Duration must be 10\u2013180 s."},
        {"A topic", {{"colour", "red"}}, "Unknown production setting: colour"},
        {"A topic", json::array(), "Invalid production settings."},
        {"A topic", nullptr, "Invalid production settings."},
        // The unknown key is reported before the wrong type, and settings before the topic.
        {"A topic", {{"zzz", 1}, {"durationSec", "x"}}, "Unknown production setting: zzz"},
        {"ab", {{"zzz", 1}}, "Unknown production setting: zzz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of("create_production", {{"prompt", c.prompt}, {"settings", c.settings}}), c.error) << c.error;
    // Only the beginning is compared, so the rest of the reader's wording may change. A null
    // language is a wrong type, not a request for the default.
    auto type_error = error_of("create_production", {{"prompt", "A topic"}, {"settings", {{"language", nullptr}}}});
    EXPECT_EQ(type_error.rfind("JSON: invalid type: null", 0), 0u) << type_error;
    EXPECT_EQ(create(std::string(8000, 'a'))["prompt"].get<std::string>().size(), 8000u);
    // Joining an empty string turns the count into text, the form query_text is compared in. One
    // row proves that the refused calls above left nothing behind.
    EXPECT_EQ(query_text("SELECT COUNT(*) || '' FROM productions"), "1") << "only the good one was stored";
}

// Source pages are checked by their text when settings are saved, which works offline and
// never waits on a name lookup; the fetch of a page resolves the name and checks its addresses.
TEST_F(EditingTest, SourceAddressesAreCheckedByTheirTextAndResolvedOnlyWhenFetched) {
    qb::test::CleanHttpSeam seam;
    qb::test::FakeService page;
    page.on("GET", "/wiki/Seawater", qb::test::FakeReply::text("inside"));
    // The resolver below holds this flag by reference, so one resolver serves both halves: while
    // the flag is true any lookup fails the test, afterwards lookups are expected.
    bool saving = true;
    http::test_seam::set_resolver([&](std::string_view host) -> Result<std::vector<std::string>> {
        if (saving) ADD_FAILURE() << host << " was looked up while settings were saved";
        // The public name leads to the loopback address, where the fake page listens. If the check
        // after the lookup were dropped, the request would reach that page and be counted.
        if (host == "en.wikipedia.org") return std::vector<std::string>{"127.0.0.1"};
        return fail(AppError::not_found("offline"));
    });
    const std::string source = fmt::format("http://en.wikipedia.org:{}/wiki/Seawater", page.port());
    std::string id =
        ok("create_production", {{"prompt", "Why the sea is salty"}, {"settings", {{"sourceUrls", {source}}}}})["id"];
    // This patch does not name the source pages, so the stored ones must not cause a lookup
    // either.
    ok("update_production_settings", {{"id", id}, {"patch", {{"platform", "reels"}}}});
    // A host that cannot be found is accepted here, since saving looks only at the text of the
    // address.
    ok("update_production_settings",
       {{"id", id}, {"patch", {{"sourceUrls", {source, "https://no-such-host.invalid/page"}}}}});
    // A literal address of the local network is still refused at once, in any spelling.
    const std::string local = "The address points to the local network \u2013 not allowed.";
    for (const char* address : {"http://10.0.0.7/admin", "http://0x7f.1/", "http://[::ffff:192.168.0.1]/"}) {
        EXPECT_EQ(error_of("update_production_settings", {{"id", id}, {"patch", {{"sourceUrls", {address}}}}}), local)
            << address;
        EXPECT_EQ(error_of("create_production", {{"prompt", "A topic"}, {"settings", {{"sourceUrls", {address}}}}}),
                  local)
            << address;
    }
    // The refused patches must leave the list of the last good save, which begins with the source
    // page.
    EXPECT_EQ(stored(id).settings.source_urls.front(), source);
    EXPECT_EQ(stored(id).settings.platform, "reels");

    // Fetching the saved page: the name stands for this machine, so nothing connects.
    saving = false;
    auto fetched = http::http_client().get(stored(id).settings.source_urls.front());
    ASSERT_FALSE(fetched);
    // The refusal after a lookup reads the same as the one for a literal address.
    EXPECT_EQ(fetched.error().display(), local);
    // The message alone could also come after a request was sent; the count shows that none
    // arrived.
    EXPECT_EQ(page.count("/wiki/Seawater"), 0u);
}

TEST_F(EditingTest, OwnMediaIsOpenedToThePageOnlyOnceTheProductionIsStored) {
    // A real picture is needed, because the file's content is examined and not just its name.
    auto made = test::make_still(dir.path(), "own.jpg");
    ASSERT_TRUE(made) << made.error().display();
    const std::string picture = made->string();
    auto p = ok("create_production", {{"prompt", "My holiday"}, {"settings", {{"userAssetPaths", {picture}}}}});
    // The list of opened files grows only through a creation that was stored; the rest of the test
    // compares against this state.
    EXPECT_EQ(allowed->list(), std::vector<std::string>{picture});
    // A refused creation opens nothing, even when the file itself is fine.
    auto other = test::make_still(dir.path(), "other.jpg", "blue");
    ASSERT_TRUE(other) << other.error().display();
    // "no" is too short for a topic, so the creation fails for a reason that has nothing to do
    // with the picture. The message does not matter here, only that the file stays closed.
    error_of("create_production", {{"prompt", "no"}, {"settings", {{"userAssetPaths", {other->string()}}}}});
    EXPECT_EQ(allowed->list(), std::vector<std::string>{picture});
    // Editing the list later opens nothing either.
    ok("update_production_settings", {{"id", p["id"]}, {"patch", {{"userAssetPaths", {picture, other->string()}}}}});
    EXPECT_EQ(allowed->list(), std::vector<std::string>{picture});

    // A name that reads as a photo is not enough: ffprobe must find a picture in the file, also
    // when a link with a photo's name leads to a text. Nothing of a refused list is opened or
    // stored, the good photo beside it included.
    auto notes = make_file("notes.txt");
    auto text_as_photo = make_file("text.jpg");
    // The link has a photo's name and leads to the text file, so both the name and the target
    // count in the check.
    std::filesystem::create_symlink(notes, dir.path() / "link.jpg");
    const std::string link = (dir.path() / "link.jpg").string();
    // The good photo stands first in each list. Opening files one by one while checking would let
    // it through before the bad one is reached, so the whole list has to be checked before
    // anything is opened.
    for (const auto& bad : {text_as_photo, link}) {
        EXPECT_EQ(error_of("create_production",
                           {{"prompt", "My holiday"}, {"settings", {{"userAssetPaths", {other->string(), bad}}}}}),
                  "Not a picture or video file: " + bad);
    }
    EXPECT_EQ(allowed->list(), std::vector<std::string>{picture});
    // Still the one production from the start of the test.
    EXPECT_EQ(query_text("SELECT COUNT(*) || '' FROM productions"), "1");

    // A photo the list names twice is read and opened once; the list stays as given.
    auto twice =
        ok("create_production", {{"prompt", "My holiday"}, {"settings", {{"userAssetPaths", {picture, picture}}}}});
    EXPECT_EQ(twice["settings"]["userAssetPaths"], json::array({picture, picture}));
    // One entry comes from the first production and one from this one. Opening the photo for each
    // mention would make three.
    EXPECT_EQ(allowed->list(), (std::vector<std::string>{picture, picture}));
}

TEST_F(EditingTest, SettingsPatchesMarkTheStagesOfTheTable) {
    struct Case {
        json patch;
        // The stage from which done stages become stale; empty: nothing is marked.
        std::string stale_from;
    };
    // A patch leads to one starting stage for all its keys together. An empty object and an empty
    // array as values still count, as the rows with "videoTypeOptions" and "userVideoUrls" show:
    // the key being there is enough.
    const Case cases[] = {
        {{{"platform", "reels"}}, ""},
        {json::object(), ""},
        {{{"quality", "premium"}, {"visualMode", "cinematic"}, {"aiLabel", true}}, ""},
        {{{"researchDepth", "deep"}}, "research"},
        {{{"videoTypeOptions", json::object()}}, "research"},
        {{{"voiceSpeed", 1.2}, {"language", "de-DE"}}, "script"},
        {{{"instructions", "Keep it calm."}}, "script"},
        {{{"styleId", "motion-pro"}}, "storyboard"},  // the stored value: presence counts
        {{{"userVideoUrls", json::array()}}, "storyboard"},
        {{{"voiceId", "cloud:en-US-calm"}}, "voice"},
        {{{"musicDirection", "soft piano"}}, "sound"},
    };
    // Each case gets a production of its own, so the stages one patch made stale cannot hide what
    // the next one does.
    for (const auto& c : cases) {
        std::string id = create()["id"];
        set_all_stages(id, "done");
        // The sink lasts for the whole test; without clearing it, the count of one below would
        // include the events of earlier cases.
        sink.clear();
        auto saved = ok("update_production_settings", {{"id", id}, {"patch", c.patch}});
        auto payloads = sink.payloads("production://update");
        ASSERT_EQ(payloads.size(), 1u) << c.patch.dump();
        // The event carries the whole saved document, equal to the answer, so a listener needs no
        // second request.
        EXPECT_EQ(json::parse(payloads[0]), saved);
        auto p = stored(id);
        for (const auto& [key, value] : c.patch.items()) EXPECT_EQ(stored_value(id)["settings"][key], value) << key;
        // With nothing to mark, the position is the table's size, 9, and every index lies below
        // it. For "script" it is 1: research stays done and the eight stages from script on become
        // stale.
        auto from = c.stale_from.empty() ? production::stage_table().size() : *production::stage_position(c.stale_from);
        for (std::size_t i = 0; i < p.stages.size(); ++i)
            EXPECT_EQ(p.stages[i].status, i < from ? "done" : "stale") << c.patch.dump() << " stage " << i;
    }
}

TEST_F(EditingTest, AChangedVideoTypeForgetsTheResolvedType) {
    std::string id = create()["id"];
    // The resolved type and its reason are put into the document directly, as if an earlier run
    // had found them.
    auto p = stored(id);
    p.video_type_resolved = "story";
    p.video_type_reason = "It tells of one person.";
    ASSERT_TRUE(save_production(*state, nullptr, p));
    // The patch names the key but repeats the stored "auto". The value decides here, not the
    // presence of the key, so the resolved type survives.
    auto same = ok("update_production_settings", {{"id", id}, {"patch", {{"videoType", "auto"}}}});
    EXPECT_EQ(same["videoTypeResolved"], "story");
    // Choosing "story" clears the result even though it had resolved to the same word: it belonged
    // to the "auto" setting.
    auto changed = ok("update_production_settings", {{"id", id}, {"patch", {{"videoType", "story"}}}});
    EXPECT_TRUE(changed["videoTypeResolved"].is_null());
    EXPECT_TRUE(changed["videoTypeReason"].is_null());
    EXPECT_EQ(changed["settings"]["videoType"], "story");
    EXPECT_EQ(error_of("update_production_settings", {{"id", id}, {"patch", {{"voiceSpeed", 5}}}}),
              "Voice speed must be 0.5\u20132.");
}

TEST_F(EditingTest, ScriptEditsWorkOutLengthsAndMarkTheLaterStages) {
    std::string id = create()["id"];
    set_all_stages(id, "done");
    // The length of 99 is wrong for every text used here, so finding it in an answer would mean
    // that the sent value was taken over.
    auto section = [](const std::string& text) {
        return json{{"id", "s1"},   {"purpose", "hook"}, {"text", text},
                    {"estSec", 99}, {"label", nullptr},  {"beats", json::array()}};
    };
    // The rate is a parameter because the one sent and the one used differ: an edit is measured
    // with the rate already stored, and the rate it brings counts from the next edit on.
    auto script = [&](std::vector<json> sections, double words_per_sec) {
        return json{{"title", "Salt"}, {"sections", std::move(sections)}, {"estimatedSec", 0},
                    {"targetSec", 45}, {"wordsPerSec", words_per_sec},    {"revisions", 0}};
    };
    EXPECT_EQ(error_of("update_script", {{"id", id}, {"script", script({section(" ")}, 2.0)}}),
              "The script must not contain empty sections.");
    // A script without sections gets the same message as one whose only section is blank.
    EXPECT_EQ(error_of("update_script", {{"id", id}, {"script", script({}, 2.0)}}),
              "The script must not contain empty sections.");
    // This script cannot be read at all, so it fails while the arguments are taken apart, and the
    // message names argument and command instead of a rule about scripts.
    auto bad = error_of("update_script", {{"id", id}, {"script", {{"title", "x"}}}});
    EXPECT_EQ(bad, "invalid args `script` for command `update_script`: missing field `sections`");

    // No stored script: 2.4 words per second; 24 words give 10 s.
    std::string words_24;
    // The blank goes before each word but the first, so the text has exactly 24 words and no empty
    // ones at its ends.
    for (int i = 0; i < 24; ++i) words_24 += (i ? " " : "") + std::string("word");
    auto saved =
        ok("update_script", {{"id", id}, {"script", script({section(words_24), section("one two\tthree")}, 0.2)}});
    EXPECT_EQ(saved["script"]["sections"][0]["estSec"], 10.0);
    // The tab separates words as a blank does: 3 words at 2.4 per second give 1.25 s, and with the
    // first section's 10 s the total is 11.25 s. The sent rate of 0.2 would have made the first
    // section 120 s.
    EXPECT_DOUBLE_EQ(saved["script"]["sections"][1]["estSec"].get<double>(), 3 / 2.4);
    EXPECT_DOUBLE_EQ(saved["script"]["estimatedSec"].get<double>(), 10.0 + 3 / 2.4);
    EXPECT_EQ(saved["script"]["wordsPerSec"], 0.2) << "kept as sent";
    // The edited stage itself stays done, as the script now is what the user wrote; the seven
    // stages built on it become stale.
    EXPECT_EQ(stage_statuses(stored(id)), (std::vector<std::string>{"done", "done", "stale", "stale", "stale", "stale",
                                                                    "stale", "stale", "stale"}));
    // Now the stored script's rate counts, but never below 0.5.
    saved = ok("update_script", {{"id", id}, {"script", script({section("one two three four five")}, 3.0)}});
    // The previous edit stored 0.2, which is raised to 0.5 for the sum. The 3.0 sent with this
    // script is stored but not yet used; it would have given about 1.67 s.
    EXPECT_EQ(saved["script"]["sections"][0]["estSec"], 10.0) << "5 words at 0.5 per second";
    saved = ok("update_script", {{"id", id}, {"script", script({section("one two three")}, 3.0)}});
    EXPECT_EQ(saved["script"]["sections"][0]["estSec"], 1.0) << "3 words at the stored 3 per second";
}

TEST_F(EditingTest, SceneEditsGoThroughTheSceneReaderAndMarkByWhatChanged) {
    struct Case {
        json patch;
        std::string stale_from;
        bool asset_kept;
        bool extras_kept;
    };
    // Two kinds of footage are dropped separately. New queries or another kind of asset drop the
    // scene's main asset, while a new layout or new secondary queries drop the extra ones; both
    // need the assets stage again. Narration goes back only to voice, and other changes, an empty
    // patch included, to edit.
    const Case cases[] = {
        {{{"searchQueries", {"calm sea"}}}, "assets", false, true},
        {{{"assetKind", "image"}}, "assets", false, true},
        {{{"layout", "split"}}, "assets", true, false},
        {{{"secondaryQueries", {"pier"}}}, "assets", true, false},
        {{{"narration", "The sea came in."}}, "voice", true, true},
        {{{"camera", "panLeft"}, {"intensity", 0.9}}, "edit", true, true},
        {json::object(), "edit", true, true},
        // Rewriting the stored queries is no change of footage.
        {{{"searchQueries", {"stormy sea waves", "old wooden boardwalk"}}}, "edit", true, true},
    };
    for (const auto& c : cases) {
        // Stores a new full document for every case, since a patch may take the scene's assets
        // away and the next case needs them back.
        auto p = store_full("ready");
        set_all_stages(p.id, "done");
        auto saved = ok("update_scene", {{"id", p.id}, {"sceneId", "s01-cold-open"}, {"patch", c.patch}});
        auto after = stored(p.id);
        const auto& scene = after.storyboard->scenes[0];
        EXPECT_EQ(scene.asset.has_value(), c.asset_kept) << c.patch.dump();
        // The scene has one extra asset to begin with, so the count is one when it is kept and
        // zero when it is dropped.
        EXPECT_EQ(scene.extra_assets.size(), c.extras_kept ? 1u : 0u) << c.patch.dump();
        for (const auto& [key, value] : c.patch.items()) EXPECT_EQ(saved["storyboard"]["scenes"][0][key], value);
        EXPECT_EQ(after.storyboard->scenes[1], p.storyboard->scenes[1]) << "other scenes stay";
        // For "assets" the position is 3, so stages 0 to 2 stay done and 3 to 8 become stale.
        auto from = *production::stage_position(c.stale_from);
        for (std::size_t i = 0; i < after.stages.size(); ++i)
            EXPECT_EQ(after.stages[i].status, i < from ? "done" : "stale") << c.patch.dump() << " stage " << i;
    }

    auto p = store_full("ready");
    // Scene id and patch are taken as JSON, so that a patch of a wrong form, such as the array
    // below, can be sent as well.
    auto scene_error = [&](const json& scene_id, const json& patch) {
        return error_of("update_scene", {{"id", p.id}, {"sceneId", scene_id}, {"patch", patch}});
    };
    // The id and the found asset belong to the program and are refused by name, whatever value is
    // sent, before the patch reaches the scene reader.
    EXPECT_EQ(scene_error("s01-cold-open", {{"id", "x"}}), "Property id cannot be changed directly.");
    EXPECT_EQ(scene_error("s01-cold-open", {{"asset", nullptr}, {"zzz", 1}}),
              "Property asset cannot be changed directly.");
    // The camera move has a message of its own, whereas an unknown transition comes back as the
    // scene reader's error behind "Invalid scene: ".
    EXPECT_EQ(scene_error("s01-cold-open", {{"camera", "zoomIn"}}), "Unknown camera move.");
    EXPECT_EQ(scene_error("s01-cold-open", {{"narration", 5}}),
              "Invalid scene: invalid type: integer `5`, expected a string");
    EXPECT_EQ(scene_error("s01-cold-open", {{"transition", "spin"}}).rfind("Invalid scene: ", 0), 0u);
    EXPECT_EQ(scene_error("s01-cold-open", json::array()), "Invalid scene change.");
    // Scene ids are matched exactly; the capital S makes this another id.
    EXPECT_EQ(scene_error("S01-cold-open", json::object()), "NOT_FOUND: Scene does not exist.");
    // Whole documents are compared, so a refused edit may not even renew the time of the last
    // change.
    EXPECT_EQ(stored(p.id), p) << "refused edits store nothing";

    // A missing storyboard is told apart from a missing scene: this production exists, but has not
    // reached that stage.
    std::string fresh = create()["id"];
    EXPECT_EQ(error_of("update_scene", {{"id", fresh}, {"sceneId", "sc1"}, {"patch", json::object()}}),
              "The production has no storyboard.");
}

TEST_F(EditingTest, TimelineEditsAreValidatedAndMarkTheRenderStale) {
    auto p = store_full("failed");
    set_all_stages(p.id, "done");
    // Starts from a valid timeline and breaks one thing, so the message can only come from that.
    auto broken = base_timeline();
    broken["version"] = 2;
    EXPECT_EQ(error_of("update_timeline", {{"id", p.id}, {"timeline", broken}}), "Unsupported timeline version 2");
    auto silent = base_timeline();
    // The clip's id appears in the message, which lets the user find the clip among several.
    silent["audio"] = json::array({{{"id", "vo"}, {"kind", "voice"}, {"path", ""}, {"start", 0}, {"duration", 1}}});
    EXPECT_EQ(error_of("update_timeline", {{"id", p.id}, {"timeline", silent}}),
              "Audio vo: the voice clip names no file.");
    // A timeline without its required fields fails while the arguments are read, before the checks
    // that gave the two messages above.
    auto unreadable = error_of("update_timeline", {{"id", p.id}, {"timeline", {{"version", 1}}}});
    EXPECT_EQ(unreadable.rfind("invalid args `timeline` for command `update_timeline`: missing field", 0), 0u)
        << unreadable;
    // Taken after the three refusals, so it shows that they changed nothing, and it gives the
    // lower limit for the finishing time below.
    auto before = stored(p.id);
    EXPECT_EQ(before.stages[6].summary, p.stages[6].summary);

    auto saved = ok("update_timeline", {{"id", p.id}, {"timeline", base_timeline()}});
    EXPECT_EQ(saved["timeline"]["scenes"].size(), 3u);
    auto after = stored(p.id);
    // Position 6 is the edit stage. A manual edit counts as its result, so it stays done with a
    // summary that says so, while render and review at 7 and 8 become stale.
    EXPECT_EQ(after.stages[6].status, "done");
    EXPECT_EQ(after.stages[6].summary, "Manually edited timeline");
    // The edit ends when the timeline changed: with this save, after every earlier one.
    ASSERT_TRUE(after.stages[6].finished_at);
    EXPECT_GE(*after.stages[6].finished_at, before.updated_at);
    EXPECT_LE(*after.stages[6].finished_at, after.updated_at);
    // Only the end of the stage moves; its start remains that of the run which produced it.
    EXPECT_EQ(after.stages[6].started_at, p.stages[6].started_at);
    EXPECT_EQ(stage_statuses(after),
              (std::vector<std::string>{"done", "done", "done", "done", "done", "done", "done", "stale", "stale"}));
    // One event for the one accepted save; the refused ones were not announced.
    EXPECT_EQ(sink.payloads("production://update").size(), 1u);
}

TEST_F(EditingTest, AScenePulledUnderItsNarrationIsRefusedAndNothingIsStored) {
    auto p = store_full("failed");
    set_all_stages(p.id, "done");
    auto voiced = base_timeline();
    // The first voice runs from 0.1 to 3.4 s. The dissolve lets scene 2 begin 0.5 s before scene 1
    // ends, at 3.5 s, and its voice follows 0.1 s later at 3.6 s. Between the voices 0.2 s are
    // free.
    voiced["audio"] = json::array({
        {{"id", "s1-vo"}, {"kind", "voice"}, {"path", "/media/s1.wav"}, {"start", 0.1}, {"duration", 3.3}},
        {{"id", "s2-vo"}, {"kind", "voice"}, {"path", "/media/s2.wav"}, {"start", 3.6}, {"duration", 2.0}},
    });
    ok("update_timeline", {{"id", p.id}, {"timeline", voiced}});
    const auto saved = stored(p.id);

    // Scene 1 from 4 s to 3 s, the second voice moving with its scene.
    auto shortened = voiced;
    // Scene 2 now begins at 2.5 s and its voice at 2.6 s. The first voice still ends at 3.4 s, so
    // both would speak for 3.4 - 2.6 = 0.80 s, the figure in the message.
    shortened["scenes"][0]["duration"] = 3.0;
    shortened["audio"][1]["start"] = 2.6;
    EXPECT_EQ(error_of("update_timeline", {{"id", p.id}, {"timeline", shortened}}),
              "Scene 1 is shorter than its narration (3.30 s): two voices would play at once for 0.80 s.");
    EXPECT_EQ(stored(p.id), saved);
    // Into the gap the narration leaves, it is taken.
    shortened["scenes"][0]["duration"] = 3.8;
    // Scene 2 begins at 3.3 s and its voice at 3.4 s, just where the first one ends. Voices may
    // touch; only an overlap is refused.
    shortened["audio"][1]["start"] = 3.4;
    EXPECT_EQ(ok("update_timeline", {{"id", p.id}, {"timeline", shortened}})["timeline"]["scenes"][0]["duration"], 3.8);
}

TEST_F(EditingTest, EditsOfARunningProductionAreRefused) {
    // The status in the document is enough for the refusal; no job is queued in this test.
    auto p = store_full("running");
    const std::string busy = "A production is already running \u2013 wait for it to finish or cancel it.";
    EXPECT_EQ(error_of("update_production_settings", {{"id", p.id}, {"patch", {{"platform", "reels"}}}}), busy);
    // Even a patch that changes nothing is refused, so the running state is checked whatever the
    // patch holds.
    EXPECT_EQ(error_of("update_scene", {{"id", p.id}, {"sceneId", "s01-cold-open"}, {"patch", json::object()}}), busy);
    EXPECT_EQ(error_of("update_timeline", {{"id", p.id}, {"timeline", base_timeline()}}), busy);
    // The script is the stored one and therefore readable; a malformed one would fail while the
    // arguments are read and never reach the running check.
    auto script = stored_value(p.id)["script"];
    EXPECT_EQ(error_of("update_script", {{"id", p.id}, {"script", script}}), busy);
    EXPECT_EQ(error_of("delete_production", {{"id", p.id}}), "The production is running \u2013 cancel it first.");
    // Neither the document nor the events show a trace of the refused commands.
    EXPECT_EQ(stored(p.id), p);
    EXPECT_TRUE(sink.events().empty());
    // One set of arguments serves all three commands, which works because each ignores the keys it
    // does not use. A missing production is reported ahead of anything in the patch.
    for (const char* command : {"update_production_settings", "update_scene", "delete_production"})
        EXPECT_EQ(error_of(command, {{"id", "nope"}, {"sceneId", "x"}, {"patch", json::object()}}),
                  "NOT_FOUND: Production does not exist.")
            << command;
}

TEST_F(EditingTest, TheListShowsReadableProductionsNewestFirst) {
    auto full = store_full("failed");
    // Two stages have failed, at 3 and 5, so the row has to choose; it shows the error of the
    // earlier one.
    full.stages[3].status = "failed";
    full.stages[3].error = "No footage.";
    full.stages[5].status = "failed";
    full.stages[5].error = "Later failure.";
    // The first picture scene gives the thumbnail.
    full.storyboard->scenes[1].asset = full.storyboard->scenes[0].asset;
    full.storyboard->scenes[1].asset->candidate.kind = "image";
    full.storyboard->scenes[1].asset->path = "/pictures/city.jpg";
    // Saved again, because the list reads the stored document and not this copy.
    ASSERT_TRUE(save_production(*state, nullptr, full));
    // Sets the row's time by hand. Two saves could fall into the same millisecond, and then the
    // order of the list would be left to chance.
    sql("UPDATE productions SET updated_at = '2000-01-01T00:00:00.000Z' WHERE id = '" + full.id + "'");
    std::string fresh_id = create("A fresh topic")["id"];
    // The id of this document is a number, so it cannot be read. Its row has the latest time of
    // all and would come first if it were listed; it must be left out without failing the whole
    // list.
    sql("INSERT INTO productions (id, title, status, data, created_at, updated_at) VALUES "
        "('damaged', 'Damaged', 'draft', '{\"id\": 1}', '2025-01-01T00:00:00.000Z', '2999-01-01T00:00:00.000Z')");

    auto list = ok("list_productions", json::object());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], fresh_id);
    EXPECT_EQ(list[0]["title"], "A fresh topic");
    // This production has no timeline, yet a length is shown; the other row takes its length from
    // its timeline.
    EXPECT_EQ(list[0]["durationSec"], 45.0);
    EXPECT_TRUE(list[0]["thumbnailPath"].is_null());
    EXPECT_TRUE(list[0]["lastRenderPath"].is_null());
    EXPECT_TRUE(list[0]["lastError"].is_null());
    EXPECT_EQ(list[0]["hasTimeline"], false);

    const auto& row = list[1];
    EXPECT_EQ(row["id"], full.id);
    // Once there is a script, its title is the one shown.
    EXPECT_EQ(row["title"], full.script->title);
    EXPECT_EQ(row["durationSec"], timeline::timeline_duration(*full.timeline));
    EXPECT_EQ(row["thumbnailPath"], "/pictures/city.jpg");
    EXPECT_EQ(row["lastRenderPath"], full.renders.back().path);
    EXPECT_EQ(row["lastError"], "No footage.");
    EXPECT_EQ(row["hasTimeline"], true);
    EXPECT_EQ(row["platform"], "shorts");
    EXPECT_EQ(row["quality"], "premium");
    EXPECT_EQ(row["status"], "failed");
    EXPECT_EQ(row.size(), 15u);
}

TEST_F(EditingTest, AQueuedRunIsNamedInTheDocumentBeforeAWorkerTakesIt) {
    std::string id = create()["id"];
    // Nothing in this test takes the job up, so it stays queued and the state between asking and
    // starting can be looked at.
    auto job = ok("run_production", {{"id", id}});
    EXPECT_EQ(job["status"], "queued");
    auto p = stored(id);
    // The document names the job as soon as it is queued, so a page can follow it at once.
    EXPECT_EQ(p.job_id, job["id"].get<std::string>());
    EXPECT_EQ(p.status, "draft") << "waiting is not running";
    auto payloads = sink.payloads("production://update");
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(json::parse(payloads[0])["jobId"], job["id"]);
    EXPECT_EQ(row_status_of(id), "queued");
    // The waiting run refuses a second one.
    EXPECT_EQ(error_of("run_production", {{"id", id}}),
              "A production is already running \u2013 wait for it to finish or cancel it.");
}

TEST_F(EditingTest, TheListTellsTheJobAtWorkOrWaitingAndTheNewestFinal) {
    auto p = store_full("draft");
    ASSERT_FALSE(p.renders.empty());
    // The newest render is made a final one, and a preview a day later is added behind it. The
    // list must skip the preview and give the time of the final.
    p.renders.back().kind = "final";
    p.renders.back().created_at = "2025-03-01T10:00:00.000Z";
    auto preview = p.renders.back();
    preview.kind = "preview";
    preview.created_at = "2025-03-02T10:00:00.000Z";
    p.renders.push_back(preview);
    // The pointer leads into the document, so this changes the stage that is saved next.
    find_stage_state(p, "review")->status = "stale";
    ASSERT_TRUE(save_production(*state, nullptr, p));

    auto edit = store_full("draft");
    // This option ties a production to an AI edit. The edit's jobs carry the edit's id and not the
    // production's, so the list has to compare with this value.
    edit.settings.video_type_options.insert_or_assign("autoEditId", qb::json::Any(json("edit-1")));
    ASSERT_TRUE(save_production(*state, nullptr, edit));
    // Writes the row directly, so that any kind and status can be set without running a job. The
    // id a job works on sits inside its JSON parameters.
    auto job = [&](const std::string& id, const std::string& kind, const std::string& status, const std::string& of) {
        sql("INSERT INTO jobs (id, kind, title, status, created_at, params_json) VALUES ('" + id + "', '" + kind +
            "', 't', '" + status + "', '2025-03-03T00:00:00.000Z', '{\"id\":\"" + of + "\"}')");
    };
    // Asks for the list anew on each call, so every job added in between counts. The row is
    // answered as a copy and outlives the list it came from.
    auto row_of = [&](const std::string& id) {
        for (const auto& row : ok("list_productions", json::object()))
            if (row["id"] == id) return row;
        ADD_FAILURE() << id << " is not listed";
        return json();
    };

    EXPECT_TRUE(row_of(p.id)["jobStatus"].is_null());
    EXPECT_EQ(row_of(p.id)["finalAt"], "2025-03-01T10:00:00.000Z");
    EXPECT_EQ(row_of(p.id)["reviewStatus"], "stale");
    // Jobs that have ended, or that are of a kind that does not work on productions, say nothing.
    job("j-done", "production", "completed", p.id);
    // Running and with the matching id: only its kind keeps this job out.
    job("j-import", "import_media", "running", p.id);
    EXPECT_TRUE(row_of(p.id)["jobStatus"].is_null());
    job("j-queued", "production", "queued", p.id);
    EXPECT_EQ(row_of(p.id)["jobStatus"], "queued");
    // A job at work outweighs one waiting, in whichever order they were found.
    job("j-render", "render", "running", p.id);
    EXPECT_EQ(row_of(p.id)["jobStatus"], "running");
    // An AI edit's production shows the AI edit's job; an AI edit of another id does not count.
    job("j-other-edit", "autoedit", "running", "edit-2");
    // The other edit's job is running, so a check by kind alone would show "running" here.
    EXPECT_TRUE(row_of(edit.id)["jobStatus"].is_null());
    job("j-edit", "autoedit", "queued", "edit-1");
    EXPECT_EQ(row_of(edit.id)["jobStatus"], "queued");
}

TEST_F(EditingTest, TheRenderThumbnailCountsOnlyWhenItsFileExists) {
    auto p = store_full("ready");
    // Without a storyboard no scene can give a picture, which leaves the render's own thumbnail as
    // the only source.
    p.storyboard.reset();
    auto renders = data_dir() / "productions" / p.id / "renders";
    std::filesystem::create_directories(renders);
    // The thumbnail is looked for beside the video under the same name with .jpg, so the render
    // has to point into a folder the test can write to.
    p.renders.back().path = (renders / "final-1.mp4").string();
    ASSERT_TRUE(save_production(*state, nullptr, p));
    // The disk is asked each time a row is made: the same document gives no thumbnail now and one
    // after the file appears, without being saved in between.
    EXPECT_TRUE(make_production_summary(p).thumbnail_path == std::nullopt);
    std::ofstream(renders / "final-1.jpg") << "jpeg";
    EXPECT_EQ(make_production_summary(p).thumbnail_path, (renders / "final-1.jpg").string());
    EXPECT_EQ(ok("list_productions", json::object())[0]["thumbnailPath"], (renders / "final-1.jpg").string());
}

TEST_F(EditingTest, DeleteRemovesTheRowAndOnlyTheProductionsOwnFolder) {
    std::string id = create()["id"];
    auto folder = data_dir() / "productions" / id;
    std::filesystem::create_directories(folder / "renders");
    std::ofstream(folder / "renders" / "final.mp4") << "video";
    // A link inside the folder is removed as a link; what it points to stays.
    auto outside = dir.path() / "outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "keep";
    // Removing the folder has to take the link away without entering it; following it would delete
    // the kept file outside.
    std::filesystem::create_directory_symlink(outside, folder / "link");
    auto p = stored(id);
    p.status = "failed";
    // A null second argument saves without announcing; the empty sink at the end of the test
    // covers this save too.
    ASSERT_TRUE(save_production(*state, nullptr, p));
    EXPECT_EQ(ok("delete_production", {{"id", id}}), nullptr);
    EXPECT_EQ(query_text("SELECT id FROM productions WHERE id = '" + id + "'"), "<none>");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
    // A second deletion finds no row and says so instead of passing in silence.
    EXPECT_EQ(error_of("delete_production", {{"id", id}}), "NOT_FOUND: Production does not exist.");
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(EditingTest, DeleteNeverFollowsALinkInPlaceOfTheFolder) {
    std::string id = create()["id"];
    auto folder = data_dir() / "productions" / id;
    // This call removes only an empty folder, which the new one still is; the link can then take
    // its name.
    std::filesystem::remove(folder);
    auto elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / "precious.txt") << "precious";
    std::filesystem::create_directory_symlink(elsewhere, folder);
    // The production can still be deleted: the row goes, and only the removal of files stops at
    // the link.
    EXPECT_EQ(ok("delete_production", {{"id", id}}), nullptr);
    EXPECT_EQ(query_text("SELECT id FROM productions WHERE id = '" + id + "'"), "<none>");
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "precious.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder)) << "the link itself is not the production's folder";
}

TEST_F(EditingTest, AnUnreadableProductionCanStillBeDeletedUnlessItsRowSaysRunning) {
    auto add_broken = [&](const std::string& id, const std::string& status) {
        // The title is a number, so the document cannot be read, while the row's own status column
        // still can. The doubled braces are how fmt writes single ones.
        sql(
            fmt::format("INSERT INTO productions (id, title, status, data, created_at, updated_at) VALUES "
                        "('{}', 'Broken', '{}', '{{\"title\": 3}}', '2025-01-01T00:00:00.000Z', "
                        "'2025-01-01T00:00:00.000Z')",
                        id, status));
        // The inner folder makes sure that the deletion has to remove a folder that is not empty.
        std::filesystem::create_directories(data_dir() / "productions" / id / "frames");
    };
    add_broken("d2b7c1a4-0000-4000-8000-000000000001", "draft");
    add_broken("d2b7c1a4-0000-4000-8000-000000000002", "running");
    // Shows that the document really is unreadable; without this the deletions below would prove
    // nothing special.
    EXPECT_EQ(error_of("get_production", {{"id", "d2b7c1a4-0000-4000-8000-000000000001"}}).rfind("JSON: ", 0), 0u);

    EXPECT_EQ(ok("delete_production", {{"id", "d2b7c1a4-0000-4000-8000-000000000001"}}), nullptr);
    EXPECT_EQ(query_text("SELECT id FROM productions WHERE id = 'd2b7c1a4-0000-4000-8000-000000000001'"), "<none>");
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "productions" / "d2b7c1a4-0000-4000-8000-000000000001"));

    // With no document to ask, the status column decides, and a row that says running keeps both
    // its entry and its folder.
    EXPECT_EQ(error_of("delete_production", {{"id", "d2b7c1a4-0000-4000-8000-000000000002"}}),
              "The production is running \u2013 cancel it first.");
    EXPECT_EQ(query_text("SELECT status FROM productions WHERE id = 'd2b7c1a4-0000-4000-8000-000000000002'"),
              "running");
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "productions" / "d2b7c1a4-0000-4000-8000-000000000002"));
}

TEST_F(EditingTest, QualityReportAndLastEditResult) {
    auto p = store_full("ready");
    // The report is handed out as stored, and a production that has none gives null; only an
    // unknown id is an error.
    EXPECT_EQ(ok("get_qc_report", {{"id", p.id}}), stored_value(p.id)["qc"]);
    std::string fresh = create()["id"];
    EXPECT_EQ(ok("get_qc_report", {{"id", fresh}}), nullptr);
    EXPECT_EQ(error_of("get_qc_report", {{"id", "nope"}}), "NOT_FOUND: Production does not exist.");

    EXPECT_EQ(ok("get_last_edit_result", {{"id", fresh}}), nullptr);
    // Unlike the report, the last edit result is looked up by its key alone, so an unknown
    // production gives null and no error.
    EXPECT_EQ(ok("get_last_edit_result", {{"id", "nope"}}), nullptr);
    production::EditResult result;
    result.applied = {"Cut 2 s from the first scene"};
    result.rejected = {"Make it purple"};
    {
        // The block ends the hold on the database before the commands below need it.
        auto conn = state->db.lock();
        ASSERT_TRUE(db::kv_put(*conn, "last_edit:" + fresh, production::serialize_edit_result(result)));
        // The value is valid JSON, but "applied" is a number instead of a list. The command
        // answers null for it, as if no result were stored.
        ASSERT_TRUE(db::kv_put(*conn, "last_edit:broken", "{\"applied\": 1}"));
    }
    EXPECT_EQ(ok("get_last_edit_result", {{"id", fresh}}), json::parse(production::serialize_edit_result(result)));
    EXPECT_EQ(ok("get_last_edit_result", {{"id", "broken"}}), nullptr);
}

TEST_F(EditingTest, SceneSearchProgressGoesToTheLogAlone) {
    // The capture has to exist before the message is logged.
    qb::test::LogCapture log;
    auto progress = scene_search_progress_logger();
    progress("Searching stock footage for scene sc2 …");
    // The text must arrive unchanged, the ellipsis included, as one line of level INFO under this
    // log name.
    EXPECT_NE(log.text().find("[quillbay_lib::production][INFO] Searching stock footage for scene sc2 …\n"),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace qb::production
