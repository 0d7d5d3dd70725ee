// The sound library's manifest, the foley word rule and scores, the ambience choice and the
// planning of foley cues.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "sound/foley.hpp"
#include "sound/sfx.hpp"

namespace qb::sound {
namespace {

// Finds a manifest entry by name. It throws on an unknown name, so a renamed sound fails its test
// with that name in the message instead of dereferencing end().
const Entry& library_sound(std::string_view name) {
    const auto& library = foley_library();
    auto it = std::find_if(library.begin(), library.end(), [&](const Entry& e) { return e.name == name; });
    if (it == library.end()) throw std::runtime_error("no library sound " + std::string(name));
    return *it;
}

production::StoryScene scene(std::string id, std::string narration, std::string visual, double intensity = 0.5) {
    production::StoryScene s;
    s.id = std::move(id);
    s.narration = std::move(narration);
    s.visual = std::move(visual);
    s.intensity = intensity;
    return s;
}

// Normalises both texts, since foley_word_hits() works on normalised text, where each word stands
// between blanks. Without a year, the limits on modern sounds do not apply.
FoleyMatch match_of(std::string narration, std::string visual, std::optional<std::int32_t> year = std::nullopt) {
    FoleyMatch m;
    m.narration = foley_normalize(narration);
    m.visual = foley_normalize(visual);
    m.story_year = year;
    return m;
}

// ---------------------------------------------------------------------------------------------
// The named effects

TEST(SfxRecipes, ElevenRecipesAndTheirGraphFiles) {
    std::vector<std::string_view> names;
    for (const auto& r : sfx_synth_recipes()) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"whoosh", "whoosh_short", "swoosh_up", "impact", "boom", "riser",
                                                    "tick", "pop", "glitch", "amb_room", "ambient_drone"}));
    // sfx_synth_graph() appends a chain that reads its input from the label [o], so a recipe that
    // ended in another label would not connect.
    for (const auto& r : sfx_synth_recipes()) EXPECT_TRUE(r.graph.ends_with("[o]")) << r.name;
    EXPECT_EQ(sfx_synth_graph(sfx_synth_recipes()[6]),
              "aevalsrc='0.8*sin(2*PI*2300*t)*exp(-85*t)+0.3*sin(2*PI*4600*t)*exp(-140*t)':s=48000:d=0.07[o];"
              "[o]aformat=sample_rates=48000:channel_layouts=stereo,alimiter=limit=0.8:level=false[out]");
    // -map_metadata -1 drops the source's tags and +bitexact keeps the ffmpeg version out, so
    // neither gets into the WAV.
    EXPECT_EQ(sfx_decode_args("boom.src.ogg", "boom.part.wav"),
              (std::vector<std::string>{"-i", "boom.src.ogg", "-ar", "48000", "-ac", "2", "-c:a", "pcm_s16le",
                                        "-map_metadata", "-1", "-fflags", "+bitexact", "-y", "boom.part.wav"}));
    ASSERT_EQ(sfx_recordings().size(), 44u);
    EXPECT_EQ(sfx_recordings().front().name, "whoosh");
    EXPECT_EQ(sfx_recordings()[23].name, "error_buzz");
    EXPECT_EQ(sfx_recordings()[24].name, "glitch");
    EXPECT_EQ(sfx_recordings().back().name, "amb_dark");
    // Ogg pages begin with the bytes "OggS", so this shows that the embedded data is Ogg audio and
    // not empty.
    for (const auto& r : sfx_recordings()) EXPECT_TRUE(r.bytes.starts_with("OggS")) << r.name;
    for (const auto& r : foley_recordings()) EXPECT_TRUE(r.bytes.starts_with("OggS")) << r.name;
}

// ---------------------------------------------------------------------------------------------
// The manifest

TEST(FoleyManifest, BuiltInManifestListsTheRecordingsInOrder) {
    const auto& library = foley_library();
    // Both sizes are asserted first, since the loop reads both lists with one index. Entry i of
    // the manifest must describe recording i: a sound added to one list alone, or in another
    // place, shifts the pairs after it.
    ASSERT_EQ(library.size(), 51u);
    ASSERT_EQ(foley_recordings().size(), 51u);
    for (std::size_t i = 0; i < library.size(); ++i) {
        EXPECT_EQ(library[i].name, foley_recordings()[i].name);
        EXPECT_EQ(library[i].file, library[i].name + ".ogg");
        EXPECT_EQ(library[i].channels, 2);
        EXPECT_EQ(library[i].license, "CC0 1.0");
        // The credits describe the generated files, not an outside archive.
        EXPECT_EQ(library[i].via.find("Freesound"), std::string::npos);
    }
    EXPECT_EQ(std::count_if(library.begin(), library.end(), [](const Entry& e) { return e.kind == "hit"; }), 37);
    const auto& near = library.front();
    EXPECT_EQ(near.name, "fx_explosion_near");
    EXPECT_EQ(near.keywords.front(), "výbuch");
    EXPECT_EQ(near.keywords.back(), "mushroom cloud");
    EXPECT_EQ(near.prefer, (std::vector<std::string>{"debris", "trosk", "close", "blízk", "grenade", "granát"}));
    EXPECT_DOUBLE_EQ(near.peak_at_sec, 0.06);
    EXPECT_DOUBLE_EQ(near.lufs, -18.3);
    const auto& whistle = library_sound("fx_steam_whistle");
    EXPECT_TRUE(whistle.require_prefer);
    EXPECT_EQ(whistle.keywords.size(), 9u + 16u);
    EXPECT_EQ(library_sound("fx_siren_police").min_year, 1960);
    EXPECT_EQ(library_sound("amb_fire_big").avoid.size(), 7u);
    // The trailing blank in "port " and the leading "=" in "=bay" are part of the word rule, so
    // parsing must not trim them: without the blank, "port" would also find "portrait".
    const auto& harbour = library_sound("amb_water_lapping").keywords;
    EXPECT_NE(std::find(harbour.begin(), harbour.end(), "port "), harbour.end());
    EXPECT_NE(std::find(harbour.begin(), harbour.end(), "=bay"), harbour.end());
    EXPECT_EQ(library.back().name, "fx_air_raid_siren");
    EXPECT_EQ(library.back().description, "Air-raid siren wail");
}

// An entry without prefer words, avoid words, the require-prefer mark and a first year, the four
// whose defaults are tested. It is pasted into a document with fmt::format, where "{{" and "}}"
// stand for single braces.
constexpr std::string_view minimal_entry =
    R"({"name":"fx_a","file":"fx_a.ogg","category":"bell","kind":"hit","keywords":["bell"],"description":"d",)"
    R"("license":"CC0 1.0","author":"a","title":"t","source":"s","via":"v","durationSec":1,"lufs":-18,)"
    R"("channels":2,"peakAtSec":0.1,"originalSec":1,"trimmedFromSec":0})";

// The document also carries keys outside the sounds list and ends in blanks and line ends; neither
// may count as an error.
TEST(FoleyManifest, OptionalFieldsDefaultAndExtraKeysAreSkipped) {
    auto index = parse_foley_manifest(fmt::format(R"({{"license":"x","processing":"y","sounds":[{}]}} )"
                                                  "\r\n\t",
                                                  minimal_entry));
    ASSERT_TRUE(index) << index.error().display();
    ASSERT_EQ(index->sounds.size(), 1u);
    const auto& e = index->sounds[0];
    EXPECT_TRUE(e.prefer.empty());
    EXPECT_TRUE(e.avoid.empty());
    EXPECT_FALSE(e.require_prefer);
    EXPECT_EQ(e.min_year, 0);
}

TEST(FoleyManifest, MissingRequiredFieldOrTrailingTextIsAJsonError) {
    std::string without_lufs(minimal_entry);
    // The 11 characters are the whole of "lufs":-18, with its comma, so the text stays valid JSON
    // and the missing field is the one thing that can be at fault.
    without_lufs.erase(without_lufs.find(R"("lufs":-18,)"), 11);
    auto missing = parse_foley_manifest(fmt::format(R"({{"sounds":[{}]}})", without_lufs));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Json);
    EXPECT_NE(missing.error().message().find("lufs"), std::string::npos);
    auto trailing = parse_foley_manifest(fmt::format(R"({{"sounds":[{}]}} x)", minimal_entry));
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().kind(), ErrorKind::Json);
    EXPECT_FALSE(parse_foley_manifest(R"({"sounds":[]} {})"));
}

// ---------------------------------------------------------------------------------------------
// Words

TEST(FoleyWords, NormalisingKeepsLettersAndDigitsOfEveryScriptInLowerCase) {
    // Each character that is no letter or digit becomes its own blank, and one blank is added at
    // both ends. The comma and the space after it therefore give two blanks, as do "!" and the
    // end.
    EXPECT_EQ(foley_normalize("Výbuch, otřásl 1912!"), " výbuch  otřásl 1912  ");
    EXPECT_EQ(foley_normalize(""), "  ");
    EXPECT_EQ(foley_normalize("ship's horn"), " ship s horn ");
    EXPECT_EQ(foley_normalize("ΣΟΦΊΑ Straße"), " σοφία straße ");
    EXPECT_EQ(foley_normalize("İ"), " i̇ ");  // the full mapping: one letter becomes two
}

TEST(FoleyWords, WordRuleTable) {
    struct Case {
        std::string_view text, word;
        bool found;
    };
    // A bare word needs to match just the start of a word: "war" finds "warship". A trailing blank
    // ties the end as well, so "port " misses "portrait", and "=" asks for the whole word.
    // Punctuation turns into blanks on both sides, so "air-raid" and "air raid" find each other,
    // but runs of blanks are not merged, so "blew up" misses a text with two blanks between the
    // words. A word with nothing left after the marks finds nothing.
    const Case cases[] = {
        {"the war ended", "=war", true},
        {"a warship", "=war", false},
        {"in wartime", "=war", false},
        {"a warship", "war", true},
        {"in wartime", "war", true},
        {"the port.", "port ", true},
        {"back to port", "port ", true},
        {"a portrait", "port ", false},
        {"kra plula", "kra ", true},
        {"krajina", "kra ", false},
        {"a boom", "=boom", true},
        {"a boomtown", "=boom", false},
        {"the ship's horn", "ship's horn", true},
        {"the ship horn", "ship's horn", false},
        {"an air-raid", "air raid", true},
        {"the air raid", "air-raid", true},
        {"a man-of-war", "man-of-war", true},
        {"it blew up", "blew up", true},
        {"it blew  up", "blew up", false},
        {"Explozivní", "exploz", true},
        {"harbour and harbor", "harbo", true},
        {"anything", "", false},
        {"anything", "=", false},
        {"anything", "--", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(foley_has_word(foley_normalize(c.text), c.word), c.found) << c.text << " / " << c.word;
}

TEST(FoleyWords, ExplosionWordsReadBoomOnlyAsAWholeWord) {
    EXPECT_TRUE(explosion_keywords(foley_normalize("Explosion over the harbour")));
    EXPECT_TRUE(explosion_keywords(foley_normalize("a huge boom")));
    EXPECT_TRUE(explosion_keywords(foley_normalize("boom bass drop")));
    // "exploz" may match by its beginning, but "boom" may not, or "boomtown" would count as a
    // blast.
    EXPECT_FALSE(explosion_keywords(foley_normalize("a boomtown street")));
    EXPECT_TRUE(explosion_keywords(foley_normalize("Ohnivá koule")));
}

TEST(FoleyWords, SceneTextsJoinShotInsertsVisualQueriesAndEffects) {
    auto s = scene("s1", "Výbuch!", "harbour");
    s.search_queries = {"old ship", "pier"};
    s.sfx = {"boom_bass", "whoosh"};
    production::CineShot cine;
    cine.shot = "Wide shot";
    cine.inserts = {"flag", "rope"};
    s.cine = cine;
    auto m = foley_match_text(s);
    EXPECT_EQ(m.narration, " výbuch  ");
    // Shot, inserts, visual, queries and effect names are joined in this order, and the underscore
    // of "boom_bass" becomes a blank, so its two parts can match as separate words.
    EXPECT_EQ(m.visual, " wide shot flag rope harbour old ship pier boom bass whoosh ");
    EXPECT_FALSE(m.story_year);
    s.cine.reset();
    // Without a shot, the empty places of shot and inserts still add their separators: two blanks,
    // and a third from the normalising.
    EXPECT_EQ(foley_match_text(s).visual, "   harbour old ship pier boom bass whoosh ");
}

// 1850 is read from "1850s", so a decade counts as its first year. "12.000", "19120" and "2101"
// give no year: a thousands group, five digits and a year out of range.
TEST(FoleyWords, EarliestStoryYear) {
    std::vector<production::StoryScene> scenes{scene("a", "In 1912 the ship sailed", "in the 1850s"),
                                               scene("b", "12.000 men, 19120, 2101", "")};
    EXPECT_EQ(earliest_story_year(scenes), 1850);
    scenes[0].visual = "";
    EXPECT_EQ(earliest_story_year(scenes), 1912);
    production::CineShot cine;
    cine.shot = "a street of 1899";
    scenes[1].cine = cine;
    EXPECT_EQ(earliest_story_year(scenes), 1899);
    EXPECT_FALSE(earliest_story_year(std::vector{scene("c", "12.000, 19120 and 2101", "0999")}));
}

// ---------------------------------------------------------------------------------------------
// Scores

TEST(FoleyScores, ExplosionsNeedOneInThePictures) {
    // "Výbuch" is the entry's first keyword, yet in the narration alone it scores nothing: an
    // explosion must also be in the visual text. Below, the same narration scores once the
    // pictures show one.
    EXPECT_EQ(
        foley_word_hits(library_sound("fx_explosion_near"), match_of("Výbuch otřásl městem", "a calm street")).score,
        0.0);
    auto hits = foley_word_hits(library_sound("fx_explosion_near"),
                                match_of("Výbuch otřásl městem", "explosion over the harbour"));
    EXPECT_GT(hits.score, 0.0);
    EXPECT_TRUE(hits.narration_hit);
}

TEST(FoleyScores, StoryYearGatesModernSounds) {
    // In a story of 1912 the three sirens score 0 though their words are present, while gunfire
    // still scores. The police siren, for one, starts at 1960.
    const auto m = match_of("the siren wailed as the police car came", "gunfire in the distance, air raid", 1912);
    EXPECT_EQ(foley_word_hits(library_sound("fx_siren_distant"), m).score, 0.0);
    EXPECT_EQ(foley_word_hits(library_sound("fx_siren_police"), m).score, 0.0);
    EXPECT_EQ(foley_word_hits(library_sound("fx_air_raid_siren"), m).score, 0.0);
    EXPECT_GT(foley_word_hits(library_sound("fx_gunfire_distant"), m).score, 0.0);
    auto timeless = m;
    timeless.story_year.reset();
    EXPECT_GT(foley_word_hits(library_sound("fx_siren_police"), timeless).score, 0.0);
    EXPECT_GT(foley_word_hits(library_sound("fx_air_raid_siren"), timeless).score, 0.0);
}

TEST(FoleyScores, RequirePreferAvoidAndTheFormula) {
    const auto& whistle = library_sound("fx_steam_whistle");
    // The words match keywords, but this sound demands a prefer word as well, and there is none.
    EXPECT_EQ(foley_word_hits(whistle, match_of("the train left the railway station", "locomotive")).score, 0.0);
    // Keywords: train, railway (narration, N 2), locomotive (visual, V 1); prefer: departure (P 1).
    auto hits = foley_word_hits(whistle, match_of("the train's departure from the railway", "locomotive"));
    // Score = 1.5 x V + 1.2 x P + N, here 1.5 + 1.2 + 2 = 4.7. A word seen weighs more than a word
    // spoken.
    EXPECT_DOUBLE_EQ(hits.score, 1.5 * 1 + 1.2 * 1 + 2);
    EXPECT_TRUE(hits.narration_hit);
    auto visual_only = foley_word_hits(whistle, match_of("", "steam whistle warning"));
    EXPECT_FALSE(visual_only.narration_hit);
    // whistle, steam whistle (V 2); prefer: whistle, warning (P 2).
    EXPECT_DOUBLE_EQ(visual_only.score, 1.5 * 2 + 1.2 * 2);
    const auto& fire = library_sound("amb_fire_big");
    EXPECT_GT(foley_word_hits(fire, match_of("the city was burning", "")).score, 0.0);
    // The avoid word in the visual text cancels the narration's match outright instead of lowering
    // the score.
    EXPECT_EQ(foley_word_hits(fire, match_of("the city was burning", "a candle")).score, 0.0);
    Entry empty = library_sound("fx_gunshot");
    empty.keywords.clear();
    EXPECT_EQ(foley_word_hits(empty, match_of("pistol gunshot", "pistol")).score, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Ambiences

bool accept_all(std::string_view) { return true; }

TEST(FoleyAmbience, NarrationAloneNeedsTwoWords) {
    // "rain" only in the narration: score 1, not enough.
    std::vector scenes{scene("s1", "the rain", "a quiet room")};
    EXPECT_FALSE(pick_library_sound(scenes, 0, accept_all));
    // "rain" and "rainy" both find "rainy": score 2.
    scenes[0].narration = "a rainy day";
    EXPECT_EQ(pick_library_sound(scenes, 0, accept_all), "amb_rain_heavy");
    // Seen in the pictures, one word is enough.
    std::vector seen{scene("s1", "", "rain on the window")};
    EXPECT_EQ(pick_library_sound(seen, 0, accept_all), "amb_rain_heavy");
    // Index 1 lies past the single scene, which gives no sound rather than an error; the same
    // comes back when the acceptance test refuses every name.
    EXPECT_FALSE(pick_library_sound(seen, 1, accept_all));
    EXPECT_FALSE(pick_library_sound(seen, 0, [](std::string_view) { return false; }));
}

TEST(FoleyAmbience, FirstOfEqualScoresWinsAndTheAcceptanceTestFilters) {
    // "murmur" is in neither keyword list; "crowd" is a keyword of both crowd ambiences, which
    // score the same here: the manifest's earlier one wins.
    std::vector scenes{scene("s1", "", "a crowd")};
    EXPECT_EQ(pick_library_sound(scenes, 0, accept_all), "amb_crowd_murmur");
    // Refusing the winner lets the next best through, so the acceptance test applies during the
    // choice and not to its result alone.
    EXPECT_EQ(pick_library_sound(scenes, 0, [](std::string_view n) { return n != "amb_crowd_murmur"; }),
              "amb_crowd_aftermath");
    // A prefer word lifts the later one above it.
    scenes[0].visual = "a crowd of survivors after the accident";
    EXPECT_EQ(pick_library_sound(scenes, 0, accept_all), "amb_crowd_aftermath");
}

}  // namespace
}  // namespace qb::sound
