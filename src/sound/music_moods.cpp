// The music vocabulary: the 16 moods with their search words, tags and telling words; the filter
// of Openverse answers, the two scores of a track, and the choice of a video's moods from its
// type, film look, direction, arc and the moods of recent videos.
#include "sound/licensed_music.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "http/http.hpp"

namespace qb::sound {

namespace {

using Words = std::span<const std::string_view>;
using Json = nlohmann::json;

// ---------------------------------------------------------------- the table

namespace terms {
// Search words do double duty: besides being search terms in the table, they are looked for by
// add_hits in a video's own texts. Changing one therefore shifts the mood choice too. They have to
// be lower case, and a term of several words matches only as that exact phrase.
constexpr std::string_view mystery[] = {"mystery", "mysterious", "enigmatic", "mystic"};
constexpr std::string_view tension[] = {"tension", "suspense", "thriller", "tense"};
constexpr std::string_view documentary[] = {"documentary", "film score", "filmscore", "soundtrack"};
constexpr std::string_view epic[] = {"epic orchestral", "epic", "heroic", "majestic"};
constexpr std::string_view melancholic[] = {"melancholic", "melancholy", "sad piano", "sorrow"};
constexpr std::string_view hopeful[] = {"hopeful", "inspiring", "uplifting", "optimistic"};
constexpr std::string_view dark_ambient[] = {"dark ambient", "ominous", "dark atmosphere", "eerie"};
constexpr std::string_view cinematic_piano[] = {"cinematic piano", "piano film", "emotional piano", "piano"};
constexpr std::string_view strings[] = {"strings", "cello", "violin", "string quartet"};
constexpr std::string_view curious[] = {"curious", "playful", "quirky", "light electronic"};
constexpr std::string_view upbeat[] = {"upbeat", "energetic", "groove", "driving"};
constexpr std::string_view news[] = {"corporate", "modern background", "technology", "news"};
constexpr std::string_view nostalgic[] = {"nostalgic", "vintage", "waltz", "old time"};
constexpr std::string_view noir[] = {"noir", "dark jazz", "smoky jazz", "detective"};
constexpr std::string_view pulse[] = {"cinematic percussion", "pulsing",        "tension build", "ostinato",
                                      "cinematic drums",      "epic percussion"};
constexpr std::string_view synth[] = {"dark synth", "synthwave", "electronic ambient", "cyberpunk"};
}  // namespace terms

namespace tags {
constexpr std::string_view mystery[] = {"dark", "experimental"};
constexpr std::string_view tension[] = {"dark", "electronic"};
constexpr std::string_view documentary[] = {"music_for_film"};
constexpr std::string_view epic[] = {"orchestral", "epic"};
constexpr std::string_view melancholic[] = {"sad", "melancholy", "downtempo"};
constexpr std::string_view hopeful[] = {"piano", "acoustic"};
constexpr std::string_view dark_ambient[] = {"dark", "ambient"};
constexpr std::string_view cinematic_piano[] = {"piano"};
constexpr std::string_view strings[] = {"violin", "cello", "strings", "classical"};
constexpr std::string_view curious[] = {"chill", "electronic"};
constexpr std::string_view upbeat[] = {"dance", "funk", "electronic"};
constexpr std::string_view news[] = {"electronic", "chill"};
constexpr std::string_view nostalgic[] = {"classical", "jazz"};
constexpr std::string_view noir[] = {"jazz"};
constexpr std::string_view pulse[] = {"cinematic", "percussion", "soundtrack"};
constexpr std::string_view synth[] = {"electronic", "synthesizer"};
}  // namespace tags

namespace keys {
// Telling words are matched as substrings of lower-cased text, so a stem covers its whole family:
// "myster" is found in both "mystery" and "mysterious". A short stem is also found inside
// unrelated longer words, so each addition needs checking against ordinary titles.
constexpr std::string_view mystery[] = {"myster", "mystic", "enigm", "strange", "secret", "suspense"};
constexpr std::string_view tension[] = {"tension", "tense", "suspense", "thriller", "danger", "pulse"};
constexpr std::string_view documentary[] = {"documentary", "filmscore", "film",      "score",
                                            "soundtrack",  "cinematic", "underscore"};
constexpr std::string_view epic[] = {"epic", "heroic", "orchestra", "majestic", "powerful", "trailer", "battle"};
constexpr std::string_view melancholic[] = {"melanchol", "sad", "sorrow", "tragic", "emotional", "lament"};
constexpr std::string_view hopeful[] = {"hope", "inspir", "uplift", "optimis", "positive", "bright"};
constexpr std::string_view dark_ambient[] = {"dark", "ominous", "eerie", "haunt", "atmospher", "ambient"};
constexpr std::string_view cinematic_piano[] = {"piano"};
constexpr std::string_view strings[] = {"string", "violin", "cello", "quartet", "orchestra", "classical"};
constexpr std::string_view curious[] = {"curious", "playful", "quirky", "light", "pizzicato", "happy"};
constexpr std::string_view upbeat[] = {"upbeat", "energetic", "groove", "rhythm", "drive", "speed_high"};
constexpr std::string_view news[] = {"corporate", "news", "modern", "background", "neutral", "technology"};
constexpr std::string_view nostalgic[] = {"nostalg", "vintage", "retro", "waltz", "classical", "memories"};
constexpr std::string_view noir[] = {"noir", "jazz", "smoky", "detective"};
constexpr std::string_view pulse[] = {"percussion", "pulse",      "pulsing",   "ostinato", "drums",
                                      "drum",       "rhythmic",   "driving",   "build",    "taiko",
                                      "staccato",   "propulsive", "heartbeat", "ticking"};
constexpr std::string_view synth[] = {"synth", "electronic", "cyber", "retrowave"};
}  // namespace keys

// Genres listed here lift the penalty of unsuitable_genres while this mood is among the chosen
// profiles. The comparison is by whole name, so "house" does not also admit "deephouse".
constexpr std::string_view upbeat_genres[] = {"house", "techno", "rock", "pop"};
constexpr std::string_view synth_genres[] = {"techno"};

// Row order matters in three ways: documentary_row is an index into it, the score arrays of
// choose_music_moods run parallel to it, and equal scores are settled in favour of the earlier
// row. The number 16 is repeated in those arrays, so a new mood means changing them together. The
// word lists are only referred to and have static storage, so a copied profile stays valid.
constexpr std::array<MoodProfile, 16> table = {{
    {"mystery", "mysterious", terms::mystery, tags::mystery, keys::mystery, {}, "mysterious, enigmatic underscore"},
    {"tension",
     "tense",
     terms::tension,
     tags::tension,
     keys::tension,
     {},
     "tense suspense underscore with a low pulse"},
    {"documentary",
     "documentary",
     terms::documentary,
     tags::documentary,
     keys::documentary,
     {},
     "cinematic documentary underscore"},
    {"epic", "epic", terms::epic, tags::epic, keys::epic, {}, "epic orchestral build"},
    {"melancholic",
     "melancholic",
     terms::melancholic,
     tags::melancholic,
     keys::melancholic,
     {},
     "melancholic, sad, reflective"},
    {"hopeful", "hopeful", terms::hopeful, tags::hopeful, keys::hopeful, {}, "hopeful, uplifting, warm"},
    {"dark_ambient",
     "dark ambient",
     terms::dark_ambient,
     tags::dark_ambient,
     keys::dark_ambient,
     {},
     "dark ambient score with movement (not a static drone)"},
    {"cinematic_piano",
     "cinematic piano",
     terms::cinematic_piano,
     tags::cinematic_piano,
     keys::cinematic_piano,
     {},
     "modern cinematic piano with a gentle pulse"},
    {"strings", "strings", terms::strings, tags::strings, keys::strings, {}, "strings (cello/violin) underscore"},
    {"curious",
     "curious",
     terms::curious,
     tags::curious,
     keys::curious,
     {},
     "light, curious, playful modern underscore"},
    {"upbeat", "upbeat", terms::upbeat, tags::upbeat, keys::upbeat, upbeat_genres,
     "upbeat energetic beat with clear downbeats"},
    {"news", "neutral modern", terms::news, tags::news, keys::news, {}, "neutral modern background underscore"},
    {"nostalgic",
     "period / nostalgic",
     terms::nostalgic,
     tags::nostalgic,
     keys::nostalgic,
     {},
     "nostalgic, period-flavoured (vintage/classical)"},
    {"noir", "noir / jazz", terms::noir, tags::noir, keys::noir, {}, "film-noir dark jazz"},
    {"pulse",
     "pulsing cinematic",
     terms::pulse,
     tags::pulse,
     keys::pulse,
     {},
     "cinematic underscore with a steady pulse (percussion, pulsing low strings or an ostinato) that builds "
     "tension"},
    {"synth", "dark electronic", terms::synth, tags::synth, keys::synth, synth_genres,
     "dark modern synth / electronic pulse"},
}};

// Index of the "documentary" row, which mood_profile falls back to; it has to follow that row if
// the table is reordered.
constexpr std::size_t documentary_row = 2;

// Case-sensitive substring test, so callers lower-case the text first. An empty word would be
// found in every text.
bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Whole-value comparison, unlike contains: "progressivemetal" is not matched by "metal", which is
// why genre lists spell out each variant.
bool one_of(std::string_view value, Words words) { return std::find(words.begin(), words.end(), value) != words.end(); }

// Counts the listed words that occur, not their occurrences: "piano piano" counts once for
// "piano". Overlapping entries each count, so "drums" scores twice in a list holding both "drum"
// and "drums".
std::size_t count_contained(std::string_view text, Words words) {
    return static_cast<std::size_t>(
        std::count_if(words.begin(), words.end(), [&](std::string_view w) { return contains(text, w); }));
}

// The first 8 bytes of a SHA-256 digest, read as a little-endian number.
std::uint64_t digest_number(std::string_view text) {
    auto hex = base::sha256_hex(text);
    std::uint64_t value = 0;
    // Starts at byte 7 and shifts left each round, so byte 0 of the digest ends up lowest. A
    // digest beginning 02 01 followed by six zero bytes gives 0x0102, or 258, on every machine
    // whatever its own byte order.
    for (int i = 7; i >= 0; --i) {
        auto byte =
            static_cast<std::uint64_t>(base::hex_digit_value(hex[2 * i]) * 16 + base::hex_digit_value(hex[2 * i + 1]));
        value = (value << 8) | byte;
    }
    return value;
}

// The deterministic share 0..0.9999 of a seed and a name.
double seeded_share(std::uint64_t seed, std::string_view name) {
    // Keeps the last four decimal digits of the digest number: one ending in 6789 gives 0.6789.
    // The same seed and name always give the same share, so repeated runs agree, while another
    // seed reshuffles the names.
    return static_cast<double>(digest_number(fmt::format("{}:{}", seed, name)) % 10'000) / 10'000.0;
}

// ---------------------------------------------------------------- the filter's words

constexpr std::string_view vocal_title_words[] = {"vocal", "vox", "choir", "singing", "lyrics"};
// One of these anywhere in the lower-cased title is enough to drop a track. The trailing space in
// "rap " keeps "rapid" from matching.
constexpr std::string_view effect_title_words[] = {
    "loop",       "hit",     "boom",       "whoosh",   "sfx",    "impact", "riser",        "rumble",   "swoosh",
    "transition", "stinger", "jingle",     "voice",    "speech", "fx",     "glitch",       "drum kit", "one shot",
    "sample",     "karaoke", "a cappella", "acapella", "rap ",   "logo",   "podcast intro"};

std::string text_or_empty(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---------------------------------------------------------------- the score's words

constexpr std::string_view underscore_words[] = {
    "music",   "score",     "soundtrack", "cinematic",    "documentary", "underscore", "background",
    "minimal", "pulse",     "orchestral", "strings",      "piano",       "theme",      "atmospheric",
    "tension", "inspiring", "emotional",  "instrumental", "filmscore"};
// Some of these, such as "pulse" and "pulsing", describe the same trait, and music_mood_score
// counts at most two of them. "pulse" is in underscore_words as well, so that one word is worth
// 0.6 + 0.8 = 1.4.
constexpr std::string_view pulse_words[] = {"percussion", "pulse",    "pulsing", "ostinato",   "drums",  "rhythmic",
                                            "driving",    "staccato", "taiko",   "propulsive", "groove", "beat"};
constexpr std::string_view static_words[] = {"drone", "soundscape", "noise", "texture", "field recording"};
// Each word found costs 1.0 with no upper limit, so a title holding both "lead" and "vocal" loses
// 2.0.
constexpr std::string_view song_words[] = {"solo", "lead", "whistle", "melody",  "song",  "vocal", "vox",
                                           "sing", "feat", "remix",   "dubstep", "metal", "punk"};
// These add to the other lists: "solo piano" costs 1.2 here and 1.0 for "solo" in song_words, and
// wins back 0.6 for "piano", a net loss of 1.6. The space in "spa " keeps "space" from matching.
constexpr std::string_view relaxation_words[] = {"relax", "meditat", "sleep",      "lullaby",
                                                 "spa ",  "yoga",    "calm piano", "solo piano"};
// Each of these among a track's genres costs 2.0, unless one of the chosen profiles lists it in
// allowed_genres.
constexpr std::string_view unsuitable_genres[] = {
    "punk",     "metal",  "house",  "trance", "deephouse", "psytrance", "progressivemetal", "rap",
    "hardcore", "hiphop", "reggae", "pop",    "dubstep",   "techno",    "drumnbass",        "rock"};
constexpr std::string_view score_genres[] = {"newage", "ambient", "filmscore", "classical", "soundtrack"};

// ---------------------------------------------------------------- the mood choice's tables

struct Preference {
    std::string_view video_type;
    // Ids from the mood table, strongest first; the position alone decides the gain.
    std::vector<std::string_view> profiles;
};

const Preference preferences[] = {
    {"story", {"pulse", "tension", "strings", "cinematic_piano", "melancholic"}},
    {"documentary", {"documentary", "pulse", "strings", "tension", "cinematic_piano"}},
    {"mystery", {"mystery", "tension", "dark_ambient", "noir"}},
    {"explainer", {"curious", "hopeful", "news", "cinematic_piano"}},
    {"facts", {"curious", "upbeat", "hopeful"}},
    {"top_list", {"upbeat", "epic", "curious"}},
    {"motivation", {"hopeful", "cinematic_piano", "epic"}},
    {"news", {"news", "tension", "documentary"}},
};
// Used when the video type is empty or has no row above.
const std::vector<std::string_view> default_preference = {"documentary", "cinematic_piano", "strings"};

struct Gains {
    std::string_view key;
    std::vector<std::pair<std::string_view, double>> gains;
};

// A matching medium gives each of its moods 2.4, as much as second place in the video type's
// preference. For a "documentary" video shot as "film35", the documentary mood reaches 3.0 + 2.4 =
// 5.4.
const Gains medium_gains[] = {
    {"noir", {{"noir", 2.4}, {"mystery", 2.4}}},
    {"nightNeon", {{"synth", 2.4}, {"tension", 2.4}}},
    {"film35", {{"cinematic_piano", 2.4}, {"documentary", 2.4}}},
    {"digitalDoc", {{"documentary", 2.4}, {"cinematic_piano", 2.4}}},
    {"engraving", {{"strings", 2.4}, {"nostalgic", 2.4}}},
    {"periodPhoto", {{"strings", 2.4}, {"nostalgic", 2.4}, {"melancholic", 2.4}}},
    {"oilPainting", {{"strings", 2.4}, {"epic", 2.4}, {"melancholic", 2.4}}},
};
// Grades weigh less than the medium, so on their own they tip close decisions rather than overturn
// a first place.
const Gains grade_gains[] = {
    {"teal-orange", {{"epic", 1.0}}},
    {"warm", {{"hopeful", 1.0}}},
    {"sepia", {{"nostalgic", 1.0}}},
    {"cold", {{"tension", 1.0}, {"dark_ambient", 1.0}}},
    {"mono", {{"melancholic", 1.0}, {"noir", 1.0}}},
};
// A film look can carry several effects and their gains add up: "fog" with "rain" gives mystery
// 0.5 + 0.5 = 1.0.
const Gains fx_gains[] = {
    {"fog", {{"mystery", 0.5}, {"melancholic", 0.5}}},
    {"rain", {{"mystery", 0.5}, {"melancholic", 0.5}}},
    {"embers", {{"epic", 0.6}}},
    {"flicker-candle", {{"mystery", 0.6}}},
};
// Words in the film bible's music brief that speak for a mood, worth 0.8 each on top of what
// add_hits finds. They match as substrings, and two words for one mood both count: "cello and
// violin" adds 1.6 to strings.
const std::pair<std::string_view, std::string_view> brief_pairs[] = {
    {"cello", "strings"},   {"violin", "strings"}, {"piano", "cinematic_piano"}, {"dark", "dark_ambient"},
    {"swell", "epic"},      {"brass", "epic"},     {"synth", "synth"},           {"jazz", "noir"},
    {"sad", "melancholic"}, {"warm", "hopeful"},
};
// The same idea for the direction and arc, at 0.5 a word. "upbeat" also contains "beat", so it
// earns this bonus besides its two hits in add_hits: 2 × 0.7 + 0.5 = 1.9.
const std::pair<std::string_view, std::string_view> direction_pairs[] = {
    {"dark", "dark_ambient"}, {"sad", "melancholic"}, {"emotional", "cinematic_piano"},
    {"swell", "epic"},        {"build", "epic"},      {"silence", "dark_ambient"},
    {"bright", "hopeful"},    {"beat", "upbeat"},
};

// Returns table.size() for an unknown id, which is one past the last row, so a caller has to test
// the result before indexing with it.
std::size_t row_of(std::string_view id) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].id == id) return i;
    return table.size();
}

// Adds `gain` to the row of `id`; an id the table does not hold changes nothing.
void add(std::array<double, 16>& scores, std::string_view id, double gain) {
    if (auto row = row_of(id); row < table.size()) scores[row] += gain;
}

// Applies the gains of each row whose key equals `key` exactly; an unknown or empty style value
// leaves the scores as they were.
void add_gains(std::array<double, 16>& scores, std::span<const Gains> rows, std::string_view key) {
    for (const auto& row : rows)
        if (row.key == key)
            for (const auto& [id, gain] : row.gains) add(scores, id, gain);
}

// Every mood's hits in a lower-cased text: its keywords and its search terms the text holds.
void add_hits(std::array<double, 16>& scores, std::string_view text, double per_hit) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        // A word that is both keyword and search term counts twice: "piano" alone gives
        // cinematic_piano two hits. The limit of three keeps a wordy text from deciding
        // everything, so one text adds at most 4.2 to a mood at 1.4 per hit, or 2.1 at 0.7.
        auto hits = count_contained(text, table[i].keywords) + count_contained(text, table[i].search_terms);
        scores[i] += static_cast<double>(std::min<std::size_t>(hits, 3)) * per_hit;
    }
}

}  // namespace

std::span<const MoodProfile> mood_table() { return table; }

// Never fails: an unknown id yields the documentary profile, so a caller that must tell the two
// apart has to compare the returned id. The reference points into the constant table and stays
// valid.
const MoodProfile& mood_profile(std::string_view id) {
    auto row = row_of(id);
    return table[row < table.size() ? row : documentary_row];
}

// Only the title is lower-cased here. Tags and genres are taken as they are, so whoever builds a
// candidate must store them in lower case, as music_result_filter does, or the word lists will
// miss them.
std::string music_track_text(const MusicCandidate& candidate) {
    return fmt::format("{} {} {}", base::to_lower(candidate.title), fmt::join(candidate.tags, " "),
                       fmt::join(candidate.genres, " "));
}

// An answer of the wrong shape gives an empty list, not an error. The counts are added to and
// never reset, so one object can sum up several answers. A track is counted under the first check
// it fails, in the order licence, vocals, effects; entries dropped for their address, source or
// shape are not counted at all.
std::vector<MusicCandidate> music_result_filter(const nlohmann::json& answer, double min_sec,
                                                const OpenverseAudioQuery& query, MusicRejectCounts& counts) {
    std::vector<MusicCandidate> out;
    if (!answer.is_object()) return out;
    auto results = answer.find("results");
    if (results == answer.end() || !results->is_array()) return out;
    for (const auto& item : *results) {
        if (!item.is_object()) continue;
        auto license = base::ascii_lower(text_or_empty(item, "license"));
        double length = 0.0;
        // The duration arrives in milliseconds: 95000 becomes 95.0 seconds. A missing or
        // non-numeric one stays 0, which the length check below rejects for any positive min_sec.
        if (auto d = item.find("duration"); d != item.end() && d->is_number()) length = d->get<double>() / 1000.0;
        auto title = text_or_empty(item, "title");
        auto lower_title = base::to_lower(title);
        auto url = item.find("url");
        // Without an address there is nothing to fetch, so the entry is left out before any of the
        // counters are touched.
        if (url == item.end() || !url->is_string()) continue;
        std::vector<std::string> track_tags;
        if (auto t = item.find("tags"); t != item.end() && t->is_array())
            for (const auto& tag : *t) {
                // The limit applies to tags kept, so malformed tags use up no place. The vocal
                // check and both scores work on these 16 at most.
                if (track_tags.size() == 16) break;
                auto name = tag.is_object() ? tag.find("name") : tag.end();
                // The object test comes first on purpose: only then is `name` an iterator that may
                // be compared and read as a member.
                if (tag.is_object() && name != tag.end() && name->is_string())
                    track_tags.push_back(base::to_lower(name->get<std::string>()));
            }
        std::vector<std::string> track_genres;
        if (auto g = item.find("genres"); g != item.end() && g->is_array())
            for (const auto& genre : *g)
                if (genre.is_string()) track_genres.push_back(base::to_lower(genre.get<std::string>()));

        // Exact comparison, so "by-sa", "by-nc" and a missing licence are all refused, although
        // the search address already asks for these two licences.
        if (license != "by" && license != "cc0") {
            ++counts.license;
            continue;
        }
        // Tags are compared as whole names but the title by substring, so "choir" inside a longer
        // title word is enough.
        if (std::any_of(track_tags.begin(), track_tags.end(),
                        [](const std::string& t) { return one_of(t, music_vocal_tags); }) ||
            count_contained(lower_title, vocal_title_words) > 0) {
            ++counts.vocals;
            continue;
        }
        // Both length limits are inclusive: a track of exactly min_sec stays. Tracks that are too
        // short or too long are counted as effects together with those whose title gives them
        // away.
        if (length < min_sec || length > max_track_sec || count_contained(lower_title, effect_title_words) > 0) {
            ++counts.effects;
            continue;
        }
        auto address = url->get<std::string>();
        if (!http::check_public_url(address)) continue;
        auto source = text_or_empty(item, "source");
        // openverse_audio_url excludes this source only in searches not limited to the music
        // category, so the results of music-only searches are filtered here.
        if (source == "wikimedia_audio") continue;

        MusicCandidate c;
        c.id = text_or_empty(item, "id");
        // Moving is possible only now, since the title checks used the lower-cased copy; `title`,
        // `source`, `address` and the two lists must not be read after being moved from in this
        // block.
        c.title = std::move(title);
        auto creator = item.find("creator");
        c.creator = creator != item.end() && creator->is_string() ? creator->get<std::string>() : "unknown artist";
        // The trimmed text is copied into a string at once, because the text it was taken from is
        // a temporary that ends with this statement.
        auto version = std::string(base::trim(text_or_empty(item, "license_version")));
        c.license = license == "by" ? "CC BY" : "CC0";
        // Version "4.0" gives "CC BY 4.0"; without a version the label stays plain "CC BY" or
        // "CC0".
        if (!version.empty()) c.license += " " + version;
        c.license_url = text_or_empty(item, "license_url");
        c.source = std::move(source);
        c.landing_url = text_or_empty(item, "foreign_landing_url");
        c.url = std::move(address);
        c.tags = std::move(track_tags);
        c.genres = std::move(track_genres);
        // The mood that was searched for travels with the track, and mood_match_score later
        // rewards it when it is among the chosen profiles.
        c.mood = query.mood;
        c.query = query.text;
        c.duration_sec = length;
        out.push_back(std::move(c));
    }
    return out;
}

// Expects the profiles strongest first, the order in which choose_music_moods returns them, since
// the weight depends only on the position. No profiles give 0.
double mood_match_score(const MusicCandidate& candidate, std::span<const MoodProfile> profiles) {
    auto text = music_track_text(candidate);
    double score = 0.0;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        double weight = i == 0 ? 1.3 : i == 1 ? 0.9 : 0.6;
        auto count = count_contained(text, profiles[i].keywords);
        // With two keywords found for the first profile, and the track searched under that mood,
        // this makes 2 × 1.3 + 0.4 × 1.3 = 3.12. Keywords beyond the third add nothing, so a track
        // stuffed with tags gains no advantage.
        score += static_cast<double>(std::min<std::size_t>(count, 3)) * weight;
        if (candidate.mood == profiles[i].id) score += 0.4 * weight;
    }
    return score;
}

// Adds up independent bonuses and penalties, so the result has no fixed range, may be negative,
// and only means something compared with other tracks scored for the same length, profiles and
// seed.
double music_mood_score(const MusicCandidate& candidate, double needed_sec, std::span<const MoodProfile> profiles,
                        std::uint64_t seed) {
    auto text = music_track_text(candidate);
    auto count = [&](Words words) { return static_cast<double>(count_contained(text, words)); };
    // Only the pulse words are capped. A track whose sole matching words are "pulse" and "drone"
    // gets 0.6 + 0.8 - 1.5 = -0.1.
    double score = 0.6 * count(underscore_words) + 0.8 * std::min(count(pulse_words), 2.0) - 1.5 * count(static_words) -
                   1.0 * count(song_words) - 1.2 * count(relaxation_words);

    // The penalty is taken per genre: "rock" and "pop" together cost 4.0, but nothing when the
    // upbeat mood is among the profiles.
    for (const auto& genre : candidate.genres) {
        if (!one_of(genre, unsuitable_genres)) continue;
        bool allowed = std::any_of(profiles.begin(), profiles.end(),
                                   [&](const MoodProfile& p) { return one_of(genre, p.allowed_genres); });
        if (!allowed) score -= 2.0;
    }
    // "instrumental" is in underscore_words too, so as a tag it is worth 1.2 in all.
    if (std::find(candidate.tags.begin(), candidate.tags.end(), "instrumental") != candidate.tags.end()) score += 0.6;
    if (std::any_of(candidate.genres.begin(), candidate.genres.end(),
                    [](const std::string& g) { return one_of(g, score_genres); }))
        score += 0.6;

    double d = candidate.duration_sec;
    double l = needed_sec;
    // The best length is one and a half times the needed one. For 100 seconds, a track of 150 gets
    // 1.5, one of 300 gets 1.5 - 150/600 = 1.25, and very long ones level off at 0.7. A track of
    // 50 seconds gets only 0.6 × 50/100 = 0.3, so any track long enough beats any that is too
    // short. The long branch divides by the needed length, which therefore has to be above zero.
    double fit = d >= l ? 1.5 - std::min(std::abs(d - 1.5 * l) / (6.0 * l), 0.8) : 0.6 * d / std::max(l, 1.0);
    score += 2.0 * fit;
    score += 1.2 * mood_match_score(candidate, profiles);
    if (candidate.source == "ccmixter" || candidate.source == "jamendo") score += 0.5;
    // Adds less than 1.5, enough to reorder tracks of similar quality from one seed to the next
    // but not to rescue a clearly unsuitable one. Tracks with the same id get the same share.
    score += seeded_share(seed, candidate.id) * 1.5;
    return score;
}

// Depends on the production id alone, so a repeated run for the same production makes the same
// seeded picks.
std::uint64_t music_seed(std::string_view production_id) { return digest_number(production_id); }

// Gathers points per table row from the video type, film look and spoken direction, takes some off
// for moods used recently, adds a seeded share, and returns up to three profiles, strongest first.
// The order of the steps matters: the penalties have to come before the share, which is given only
// to rows still above zero.
MoodChoice choose_music_moods(const MusicRequest& request, std::span<const MusicHist> history) {
    std::array<double, 16> scores{};
    MoodChoice choice;

    const auto* preference = &default_preference;
    for (const auto& row : preferences)
        if (row.video_type == request.video_type) preference = &row.profiles;
    double position = 0.0;
    // For "story" this gives pulse 3.0, tension 2.4, strings 1.8, cinematic_piano 1.2 and
    // melancholic 0.6.
    for (auto id : *preference) add(scores, id, 3.0 - 0.6 * position++);
    choice.reasons.push_back(
        fmt::format("video type {}", request.video_type.empty() ? std::string("unspecified") : request.video_type));

    if (const auto& bible = request.style_bible) {
        add_gains(scores, medium_gains, bible->medium);
        add_gains(scores, grade_gains, bible->grade);
        for (const auto& fx : bible->fx) add_gains(scores, fx_gains, fx);
        choice.reasons.push_back(fmt::format("film style {} / grade {}", bible->medium, bible->grade));
        auto brief = base::to_lower(bible->music);
        // A brief of nothing but blanks adds neither points nor a reason.
        if (!base::trim(brief).empty()) {
            // For the brief "dark cello", strings gets two hits, 2.8, plus 0.8 from brief_pairs,
            // making 3.6; dark_ambient gets one hit, 1.4, plus 0.8, making 2.2.
            add_hits(scores, brief, 1.4);
            for (const auto& [word, id] : brief_pairs)
                if (contains(brief, word)) add(scores, id, 0.8);
            choice.reasons.emplace_back("film bible music brief");
        }
    }

    // Direction and arc are joined into one text, so a word repeated in several arc entries counts
    // once, and the limit of three hits covers them all together.
    auto spoken = base::to_lower(fmt::format("{} {}", request.direction, fmt::join(request.arc, " ")));
    add_hits(scores, spoken, 0.7);
    for (const auto& [word, id] : direction_pairs)
        if (contains(spoken, word)) add(scores, id, 0.5);

    std::size_t k = 0;
    for (const auto& entry : history) {
        // The video's own earlier entry is passed over, so running it again does not count against
        // its previous mood. This happens before `k` grows, so it takes none of the four places.
        if (entry.production == request.production_id) continue;
        if (k == 4) break;
        // For "pulse+tension" only "pulse" is penalised; without a plus sign find returns npos and
        // the whole text is taken.
        auto first = std::string_view(entry.mood).substr(0, entry.mood.find('+'));
        // The first four entries cost 1.0, 0.8, 0.6 and 0.4, so the order of `history` decides
        // which weighs most. Even all four against one mood total 2.8, less than the 3.0 of a
        // first place, so the video type's leading mood always stays above zero.
        add(scores, first, -(1.0 - 0.2 * static_cast<double>(k)));
        ++k;
    }

    auto seed = music_seed(request.production_id);
    // Moods nothing spoke for, or that the penalties pushed to zero or below, get no share and so
    // cannot enter by chance. A share just under 1.6 can lift a mood past one that leads by two
    // preference steps, 1.2, but not by three, 1.8.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (scores[i] > 0.0) scores[i] += seeded_share(seed, table[i].id) * 1.6;

    std::array<std::size_t, 16> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts row numbers instead of scores, so each score can still be traced to its mood. The
    // stable sort leaves equal scores in table order, which keeps the choice repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    for (auto row : order) {
        // Scores are in falling order here, so the first one at or below zero ends the search;
        // fewer than three profiles may come back.
        if (choice.profiles.size() == 3 || scores[row] <= 0.0) break;
        choice.profiles.push_back(table[row]);
    }
    if (choice.profiles.empty()) choice.profiles = {mood_profile("documentary"), mood_profile("cinematic_piano")};
    return choice;
}

}  // namespace qb::sound
