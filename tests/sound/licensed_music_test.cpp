// The rules of the licensed-music selection that need no network: the mood table, the Openverse
// filter and the ccMixter reader, both scores, the mood choice, the search plan and its
// addresses, the duplicate key, the download's file names, the labels and credits, the AI's user
// text and the pulse test. Most of them are case files in tests/fixtures/sound/music/.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>

#include "base/base.hpp"
#include "sound/licensed_music.hpp"
#include "sound/sound.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::sound {
namespace {

using Json = nlohmann::json;

std::vector<std::string> music_words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

// mood_profile() answers an unknown id with documentary, so "tension, mystery" with a blank after
// the comma would yield tension and documentary.
std::vector<MoodProfile> profiles_of(const std::string& ids) {
    std::vector<MoodProfile> out;
    for (const auto& id : split_commas(ids)) out.push_back(mood_profile(id));
    return out;
}

// Absent keys take the default, so a case lists just the fields it is about. A key that is present
// must have the right type, or value() throws, null included.
MusicCandidate candidate_from(const Json& j) {
    MusicCandidate c;
    c.id = j.value("id", "");
    c.title = j.value("title", "");
    c.creator = j.value("creator", "");
    c.license = j.value("license", "");
    c.license_url = j.value("licenseUrl", "");
    c.source = j.value("source", "");
    c.landing_url = j.value("landingUrl", "");
    c.url = j.value("url", "");
    c.tags = j.value("tags", std::vector<std::string>{});
    c.genres = j.value("genres", std::vector<std::string>{});
    c.mood = j.value("mood", "");
    c.query = j.value("query", "");
    c.duration_sec = j.value("durationSec", 0.0);
    return c;
}

// One line with each field that candidate_from() can set, in a fixed order. The case files hold
// this text literally, so a change here changes the expected results of the filter and ccmixter
// cases.
std::string candidate_line(const MusicCandidate& c) {
    return fmt::format("{} | {} | {} | {} | {} | {} | {} | {} | tags [{}] | genres [{}] | {} | {} | {} s", c.id,
                       c.title, c.creator, c.license, c.license_url, c.source, c.landing_url, c.url,
                       fmt::join(c.tags, ","), fmt::join(c.genres, ","), c.mood, c.query, c.duration_sec);
}

std::string counts_line(const MusicRejectCounts& r) {
    return fmt::format("counts: recent {}, vocals {}, effects {}, offMood {}, license {}", r.recent, r.vocals,
                       r.effects, r.off_mood, r.license);
}

// The counts come last even when the list is empty, so a case in which no track survives still
// shows why the tracks were turned away.
std::string candidates_text(const std::vector<MusicCandidate>& found, const MusicRejectCounts& counts) {
    std::string out;
    for (const auto& c : found) out += candidate_line(c) + "\n";
    return out + counts_line(counts);
}

MusicRequest request_from(const Json& j) {
    MusicRequest r;
    r.production_id = j.value("productionId", "");
    r.video_type = j.value("videoType", "");
    r.direction = j.value("direction", "");
    r.format = j.value("format", "");
    r.arc = j.value("arc", std::vector<std::string>{});
    r.needed_sec = j.value("neededSec", 0.0);
    // The style bible is set only when the key is there, which lets a case tell no style bible
    // from one with empty fields.
    if (j.contains("styleBible")) {
        const auto& b = j["styleBible"];
        r.style_bible = MusicStyleBible{b.value("medium", ""), b.value("grade", ""),
                                        b.value("fx", std::vector<std::string>{}), b.value("music", "")};
    }
    return r;
}

std::vector<MusicHist> history_from(const Json& j) {
    std::vector<MusicHist> out;
    for (const auto& h : j.value("history", Json::array()))
        out.push_back({h.value("id", ""), h.value("url", ""), h.value("title", ""), h.value("creator", ""),
                       h.value("mood", ""), h.value("production", ""), h.value("at", "")});
    return out;
}

// Runs one case: the command's first word chooses the function under test, the input is its data,
// and the returned text is compared with the case's expected text. For the commands that take
// arguments, a wrong number of words matches no branch and ends in the throw at the bottom.
std::string run_music_case(const test::Case& c) {
    auto words = music_words(c.command);
    if (words.empty()) throw std::runtime_error("no command");
    const auto& verb = words[0];
    MusicRejectCounts counts;
    if (verb == "filter" && words.size() == 4) {
        // The command reads: filter, a number, the mood, the query. The query is therefore a
        // single word, and it asks for page 1, music only.
        OpenverseAudioQuery q{words[3], words[2], 1, true};
        auto found = music_result_filter(Json::parse(c.input), test::case_number(words[1]), q, counts);
        return candidates_text(found, counts);
    }
    if (verb == "ccmixter" && words.size() == 4) {
        auto found =
            read_ccmixter_results(Json::parse(c.input), words[1], words[2], test::case_number(words[3]), counts);
        return candidates_text(found, counts);
    }
    if (verb == "match" && words.size() == 2) {
        return fmt::format("{:.2f}", mood_match_score(candidate_from(Json::parse(c.input)), profiles_of(words[1])));
    }
    if (verb == "moods" && words.size() == 1) {
        auto input = Json::parse(c.input);
        auto history = history_from(input);
        auto choice = choose_music_moods(request_from(input), history);
        std::vector<std::string> ids;
        for (const auto& p : choice.profiles) ids.emplace_back(p.id);
        return fmt::format("moods: {}\nreasons: {}", fmt::join(ids, ", "), fmt::join(choice.reasons, " | "));
    }
    if (verb == "plan" && words.size() == 3) {
        // words[1] is a production id that is turned into the seed, so the same id and moods must
        // give the same text on every run.
        auto plan = plan_music_searches(profiles_of(words[2]), music_seed(words[1]));
        std::string out;
        for (const auto& q : plan.openverse)
            out += fmt::format("openverse \"{}\" {} p{} {}\n  {}\n", q.text, q.mood, q.page,
                               q.music_only ? "music" : "all", openverse_audio_url(q));
        for (const auto& s : plan.ccmixter)
            out += fmt::format("ccmixter {} {} offset {}\n  {}\n", s.tag, s.mood, s.offset,
                               ccmixter_query_url(s.tag, s.offset));
        // Drops the newline after the last address. It relies on a plan with at least one search,
        // as pop_back() needs a non-empty string.
        out.pop_back();
        return out;
    }
    if (verb == "url" && words.size() == 3) {
        OpenverseAudioQuery q{c.input, "mystery", static_cast<std::uint32_t>(test::case_number(words[1])),
                              words[2] == "music"};
        return openverse_audio_url(q);
    }
    if (verb == "dedup") {
        std::string out;
        std::istringstream in(c.input);
        // Each input line is "title / creator". The first " / " divides it; without one the whole
        // line is the title and the creator is empty.
        for (std::string line; std::getline(in, line);) {
            auto bar = line.find(" / ");
            if (!out.empty()) out += "\n";
            out += music_dedup_key(line.substr(0, bar), bar == std::string::npos ? "" : line.substr(bar + 3));
        }
        return out;
    }
    if (verb == "texts") {
        auto candidate = candidate_from(Json::parse(c.input));
        return fmt::format("label: {}\ncredit: {}\nfile: {}", music_label(candidate),
                           music_credit_line(candidate).value_or("(none)"),
                           music_target_path("music", candidate.url).string());
    }
    if (verb == "pick-text") {
        // Moods are a comma-separated string inside the input here, not a command word as in match
        // and plan.
        auto input = Json::parse(c.input);
        std::vector<MusicCandidate> candidates;
        for (const auto& j : input["candidates"]) candidates.push_back(candidate_from(j));
        // Every line is written between "> " and "|", so that trailing blanks show and no line
        // starts with the case files' comment mark.
        std::string out;
        std::istringstream text(
            music_pick_user_text(candidates, profiles_of(input["moods"]), request_from(input["request"])));
        for (std::string line; std::getline(text, line);) out += (out.empty() ? "> " : "\n> ") + line + "|";
        return out;
    }
    throw std::runtime_error("unknown command: " + c.command);
}

void check(std::string_view name) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "sound" / "music" / std::string(name),
                          run_music_case);
}

TEST(LicensedMusicCases, OpenverseFilter) { check("openverse_filter.cases"); }
TEST(LicensedMusicCases, CcmixterReader) { check("ccmixter_reader.cases"); }
TEST(LicensedMusicCases, MoodMatch) { check("mood_match.cases"); }
TEST(LicensedMusicCases, MoodChoice) { check("mood_choice.cases"); }
TEST(LicensedMusicCases, SearchPlan) { check("search_plan.cases"); }
TEST(LicensedMusicCases, TextsAndNames) { check("texts.cases"); }

TEST(MoodTable, SixteenRowsInOrderWithFourTermsEachAndTheDocumentaryFallback) {
    auto table = mood_table();
    ASSERT_EQ(table.size(), 16u);
    std::vector<std::string_view> ids;
    for (const auto& row : table) {
        ids.push_back(row.id);
        EXPECT_GE(row.search_terms.size(), 4u) << row.id;
        EXPECT_FALSE(row.ccmixter_tags.empty()) << row.id;
        EXPECT_FALSE(row.brief.empty()) << row.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string_view>{"mystery", "tension", "documentary", "epic", "melancholic", "hopeful",
                                                  "dark_ambient", "cinematic_piano", "strings", "curious", "upbeat",
                                                  "news", "nostalgic", "noir", "pulse", "synth"}));
    // An unknown id falls back to documentary instead of failing, and ids are compared with their
    // letter case: "Mystery" is unknown.
    EXPECT_EQ(mood_profile("jazz").id, "documentary");
    EXPECT_EQ(mood_profile("Mystery").id, "documentary");
    EXPECT_EQ(mood_profile("dark_ambient").label, "dark ambient");
}

// The seed is the digest's first eight bytes read little-endian.
TEST(MusicSeed, IsTheLittleEndianStartOfTheDigest) {
    auto hex = base::sha256_hex("prod-7");
    std::uint64_t expected = 0;
    // Two hex digits make one byte. Counting down from byte 7 shifts byte 0 in last, into the
    // lowest place: a digest starting 01 02 gives a number that ends in hex 0201.
    for (int i = 7; i >= 0; --i) expected = (expected << 8) | std::stoull(hex.substr(2 * i, 2), nullptr, 16);
    EXPECT_EQ(music_seed("prod-7"), expected);
    EXPECT_NE(music_seed("prod-7"), music_seed("prod-8"));
}

// All tracks share one id and carry no tags or genres, so in the difference of two scores the
// jitter and other equal terms cancel out and the length term is left.
MusicCandidate plain_track(double seconds) {
    MusicCandidate c;
    c.id = "same-id";
    c.title = "Untitled";
    c.duration_sec = seconds;
    return c;
}

TEST(MusicMoodScore, LengthFitGenresAndJitter) {
    auto moods = profiles_of("tension,mystery");
    const std::uint64_t seed = 42;
    auto score = [&](const MusicCandidate& c, double needed, const std::vector<MoodProfile>& p) {
        return music_mood_score(c, needed, p, seed);
    };
    // With the same id (so the same jitter) only the length term differs: 3.0 at one and a half
    // times the need, 0.6 for half of it, 1.2 at most for any track that must loop.
    EXPECT_NEAR(score(plain_track(90), 60, moods) - score(plain_track(30), 60, moods), 3.0 - 0.6, 1e-9);
    // A track exactly as long as needed has ratio 1.0, 0.5 short of the ideal 1.5, so its fit is
    // 1.5 - 0.5 / 6 = 1.417, doubled to 2.83.
    EXPECT_NEAR(score(plain_track(60), 60, moods) - score(plain_track(30), 60, moods), 2 * (1.5 - 0.5 / 6) - 0.6, 1e-9);
    // Being 0.1 s short already means looping: the term falls from 2.83 to 2 x 0.6 x 59.9 / 60 =
    // 1.198.
    EXPECT_NEAR(score(plain_track(59.9), 60, moods) - score(plain_track(30), 60, moods), 2 * 0.6 * 59.9 / 60 - 0.6,
                1e-9);
    // Far too long: the fit stops falling at 0.7.
    EXPECT_NEAR(score(plain_track(900), 30, moods) - score(plain_track(15), 30, moods), 2 * 0.7 - 2 * 0.3, 1e-9);

    auto rock_pop = plain_track(90);
    rock_pop.genres = {"rock", "pop"};
    // Rock and pop together cost 4.0 under tension and mystery, but nothing under upbeat, as the
    // next check shows.
    EXPECT_NEAR(score(plain_track(90), 60, moods) - score(rock_pop, 60, moods), 4.0, 1e-9);
    auto upbeat = profiles_of("upbeat");
    EXPECT_NEAR(score(plain_track(90), 60, upbeat) - score(rock_pop, 60, upbeat), 0.0, 1e-9);

    // "pulse" is in two groups; the pulse group counts at most two words.
    auto pulsing = plain_track(90);
    pulsing.tags = {"pulse", "drums", "taiko", "groove"};
    auto news = profiles_of("news");
    // The 0.8 counts twice though the track has four tags, and 0.6 more comes from the other group
    // of "pulse": 2.2 in all.
    EXPECT_NEAR(score(pulsing, 60, news) - score(plain_track(90), 60, news), 0.6 + 0.8 * 2, 1e-9);

    // The jitter: the same seed and id always, another seed another value, below 1.5.
    auto a = plain_track(90);
    EXPECT_EQ(music_mood_score(a, 60, moods, 1), music_mood_score(a, 60, moods, 1));
    double base_score = music_mood_score(a, 60, moods, 1);
    bool differs = false;
    for (std::uint64_t s = 2; s < 12; ++s) {
        double other = music_mood_score(a, 60, moods, s);
        // The two scores differ by the jitter alone, so their distance stays below its span of
        // 1.5.
        EXPECT_LT(std::abs(other - base_score), 1.5);
        differs = differs || other != base_score;
    }
    EXPECT_TRUE(differs);
}

TEST(HeaderNumber, DecimalsWithAnOptionalPlusOnly) {
    // The wanted header stands second and is asked for in other letter case, so each call also
    // checks that names are compared without case.
    auto read = [](std::string value) {
        return header_number({{"X-Other", "1"}, {"Retry-After", value}}, "retry-after");
    };
    EXPECT_EQ(read("10"), 10u);
    EXPECT_EQ(read(" +7\t"), 7u);
    // The largest 64-bit value is still read; one more gives nothing instead of wrapping round to
    // 0.
    EXPECT_EQ(read("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(read("18446744073709551616"), std::nullopt);
    EXPECT_EQ(read("-1"), std::nullopt);
    EXPECT_EQ(read(""), std::nullopt);
    EXPECT_EQ(read("1.5"), std::nullopt);
    EXPECT_EQ(read("Wed, 21 Oct 2026 07:28:00 GMT"), std::nullopt);
    // A no-break space is not trimmed like a blank or tab. The literal is split because a hex
    // escape takes all hex digits that follow, so the 5 would become part of the escape.
    EXPECT_EQ(read("\xC2\xA0"
                   "5"),
              std::nullopt);
    EXPECT_EQ(header_number({}, "retry-after"), std::nullopt);
    // Only the first header of the name counts.
    EXPECT_EQ(header_number({{"retry-after", "x"}, {"Retry-After", "3"}}, "Retry-After"), std::nullopt);
}

TEST(PulseTest, TempoConfidenceAndEightBeats) {
    MusicMap map;
    map.bpm = 120;
    map.confidence = 0.25;
    // Eight beats, all at 0.0: the test counts them and does not look at their times. Confidence
    // and count stand exactly at their limits here, and each check below breaks one condition.
    map.beats.assign(8, 0.0);
    EXPECT_TRUE(has_clear_pulse(map));
    map.confidence = 0.249;
    EXPECT_FALSE(has_clear_pulse(map));
    map.confidence = 0.9;
    map.beats.resize(7);
    EXPECT_FALSE(has_clear_pulse(map));
    // Eight beats again, so that the missing tempo is the one cause.
    map.beats.resize(8);
    map.bpm = 0;
    EXPECT_FALSE(has_clear_pulse(map));
}

// The process's time zone for the life of the object, then the one it had.
class ScopedTimeZone {
public:
    // Copies the old value before setenv(), which may invalidate the pointer that getenv()
    // returned. tzset() makes the C library read the new TZ. The environment belongs to the whole
    // process, so no other thread may use it meanwhile.
    explicit ScopedTimeZone(const std::string& zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
    // A variable that was not set is removed again, because an empty TZ is not the same as none.
    ~ScopedTimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

TEST(MusicHistoryTime, FractionDigitsAsNeededAndTheZeroOffsetInEveryTimeZone) {
    using namespace std::chrono;
    const sys_seconds whole{seconds(1'781'000'000)};
    // The zones are written out in full, so that they hold without the zone database.
    struct Zone {
        const char* tz;
        int local_hour;  // what the wall clock there reads at 10:13:20 UTC
    };
    // In POSIX zone strings the sign counts westward, so CET-1 lies an hour east of UTC. The date
    // is in June: summer time makes it 12 o'clock there and 6 in the New York zone, and it is
    // 15:43 at +5:30.
    const Zone zones[] = {
        {"UTC0", 10}, {"CET-1CEST,M3.5.0,M10.5.0/3", 12}, {"EST5EDT,M3.2.0,M11.1.0", 6}, {"<+0530>-5:30", 15}};
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.tz);
        const ScopedTimeZone in_zone(zone.tz);
        // The zone is in force: the machine's own clock reads another hour there.
        const std::time_t t = system_clock::to_time_t(whole);
        std::tm local{};
        ASSERT_NE(localtime_r(&t, &local), nullptr);
        ASSERT_EQ(local.tm_hour, zone.local_hour);

        EXPECT_EQ(music_history_time(whole), "2026-06-09T10:13:20+00:00");
        // The fraction takes 3, 6 or 9 digits, the fewest of these that hold it exactly; a whole
        // second, as above, has none.
        EXPECT_EQ(music_history_time(whole + milliseconds(250)), "2026-06-09T10:13:20.250+00:00");
        EXPECT_EQ(music_history_time(whole + microseconds(1)), "2026-06-09T10:13:20.000001+00:00");
        EXPECT_EQ(music_history_time(whole + nanoseconds(5)), "2026-06-09T10:13:20.000000005+00:00");
    }
    // Just before midnight in New York it is already the next day in UTC.
    const ScopedTimeZone new_york("EST5EDT,M3.2.0,M11.1.0");
    // EST is five hours behind UTC in December, so 23:30 there is written as local time plus 5 h:
    // 04:30 on 1 January.
    EXPECT_EQ(music_history_time(sys_days{2026y / 12 / 31} + hours(23) + minutes(30) + hours(5)),
              "2027-01-01T04:30:00+00:00");
}

TEST(MusicPickSchema, TwoRequiredPropertiesAndNoOthers) {
    EXPECT_EQ(music_pick_schema(),
              Json::parse(R"({"type":"object","properties":{"index":{"type":"integer"},"reason":{"type":"string"}},
                             "required":["index","reason"],"additionalProperties":false})"));
    EXPECT_TRUE(music_pick_system_text.starts_with("You are a music supervisor for premium cinematic documentaries"));
    EXPECT_TRUE(music_pick_system_text.ends_with("Answer by index; the reason in English, one sentence."));
    EXPECT_NE(music_pick_system_text.find("a meditative pad;it MUST fit"), std::string_view::npos);
}

}  // namespace
}  // namespace qb::sound
