// The stock search in the stand-in ("/v1/assets/search"): a small catalogue of pictures and
// clips of the stock libraries, with real JPEG and MP4 files made by ffmpeg once per process and
// served under /files/. A query finds the entries that carry one of its words; every candidate
// carries the query exactly as sent, and each library gives at most `perProvider` per query.
// The catalogue holds licences the studio must refuse too, as a real library answer can.
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "standin_internal.hpp"

namespace qb::standin {

namespace {

// Checks the body of a stock search and answers it from a fixed table of entries.
// stock_search_price refuses a malformed body and gives the price; stock_search_run reads the same
// fields without checking them again, so a body must have passed the first before it reaches the
// second. The run gets the generated media from stock_files, walks the table for each query, keeps
// rows by word, kind and library quota, and stores media through the job's tools to get the
// addresses in the answer. The generated files are shared by all searches and guarded by a mutex.
constexpr std::chrono::seconds stock_media_timeout{60};
// Also written out in the error text of stock_search_price ("1 to 8 texts"), so the two change
// together; the same goes for the two limits below.
constexpr std::size_t stock_max_queries = 8;
constexpr std::size_t stock_query_chars = 100;
// Signed, like the type the JSON number is read as for the range check, so that a negative
// perProvider compares as sent instead of wrapping round to a large count.
constexpr std::int64_t stock_max_per_provider = 20;
// The length of every clip file.
constexpr double stock_clip_sec = 1.0;

// The media files the catalogue's entries point at.
enum class StockMedia { harbour_still, street_still, harbour_clip, street_clip };

// The text members are views, so they must point at text that lives as long as the program, as the
// string literals of the table do.
struct StockEntry {
    // Compared by exact spelling in entry_id and entry_page, and used as the key of the quota per
    // library; entry_page gives an Openverse page to a provider it does not name.
    std::string_view provider;
    // This word goes into the id and the page address, so the pictures of Pexels and Pixabay carry
    // "photo" here.
    std::string_view kind;  // "image" or "video"
    // For Wikimedia the key keeps its "File:" prefix, because the page address is built by putting
    // the key straight after the wiki path.
    std::string_view key;   // the library's own id, after the provider and kind words
    // Sent in the answer but not searched: a query for "tugboat" finds nothing, though one title
    // has the word, because entry_matches looks at `words` alone.
    std::string_view title;
    std::string_view author;
    // Sent as it stands. Nothing here filters on it, so a row with a refused licence comes back
    // like any other match.
    std::string_view licence;
    std::string_view licence_url;  // empty: none
    // True for the rows under the CC BY licences, with or without SA or NC, and for the video
    // excerpt; false for CC0, the two library licences and the row with all rights reserved.
    bool attribution = false;
    std::string_view words;  // lower-case words a query may name, blank-separated
    // Many rows share one generated file. A clip must go with kind "video" and a still with the
    // other kinds, since the answer takes the duration from the kind and the bytes from here.
    StockMedia media;
};

// The licence addresses are named once, so that rows under one licence give the same licenseUrl; a
// row without an address holds an empty text, which the answer turns into null.
constexpr std::string_view pexels_licence = "https://www.pexels.com/license/";
constexpr std::string_view pixabay_licence = "https://pixabay.com/service/license-summary/";
constexpr std::string_view by_licence = "https://creativecommons.org/licenses/by/4.0/";
constexpr std::string_view by_sa_licence = "https://creativecommons.org/licenses/by-sa/4.0/";
constexpr std::string_view by_nc_licence = "https://creativecommons.org/licenses/by-nc/4.0/";
constexpr std::string_view cc0_licence = "https://creativecommons.org/publicdomain/zero/1.0/";

// Matching is by whole word, so both spellings and the singular and plural forms are listed one by
// one; a form left out is not found.
constexpr std::string_view harbour_words = "harbour harbor port crane cranes ship ships container dock";
// One shared word is enough for a match, so "harbour at night" returns these rows through "night"
// beside the harbour rows.
constexpr std::string_view street_words = "street city night traffic neon rain";
// The unloading of a container ship, the road through the wizard with its source pages, in more
// shots than the harbour entries alone give (a query for the harbour or its cranes finds none of
// them).
constexpr std::string_view cargo_words = "container containers ship ships unloading unloaded quay cargo straddle yard";
// The topics of the wizard's examples and of the roads through the studio, two entries each: a
// clip and a freely licensed photo, on the same generated media as the harbour and the street.
constexpr std::string_view bee_words = "bee bees honeybee honeybees honey hive beehive flower flowers nectar";
constexpr std::string_view sky_words = "sky rainbow sunlight clouds sunset";
// The list is split at blanks, so "ocean liner" is no phrase here: a query with just "ocean" finds
// these rows.
constexpr std::string_view liner_words = "titanic iceberg ocean liner atlantic";
constexpr std::string_view gps_words = "gps satellite satellites phone smartphone navigation";
// Not "apollo" nor "launch": a query for a mission is the NASA library's, which the studio asks
// itself, and the stand-in's stock answers none of it.
constexpr std::string_view space_words = "space rocket rockets moon astronaut astronauts spacecraft";
constexpr std::string_view animal_words = "animal animals wolf bear snake wildlife forest";
// "landing" makes a query for "moon landing" find these rows as well as the space rows, which it
// reaches through "moon".
constexpr std::string_view plane_words = "plane airplane aircraft pilot runway cockpit landing";
constexpr std::string_view brain_words = "brain neuron neurons scan doctor";
constexpr std::string_view mountain_words = "mountain mountains snow tent hikers winter";
// There is no stemming, which is why "runner" and "running" both stand here.
constexpr std::string_view training_words = "runner running training athlete discipline gym";
constexpr std::string_view telescope_words = "telescope planet planets stars galaxy";
// Lighthouses, for the storyboard road ("How lighthouses guide ships"): not "light", which the
// studio's picture descriptions name for their lighting.
constexpr std::string_view lighthouse_words = "lighthouse lighthouses beacon lantern coast coastline keeper";

// Twelve harbour entries, two of them non-commercial; the street entries carry the other
// refused licences (all rights reserved, a video platform excerpt); then the other topics.
constexpr std::array<StockEntry, 49> stock_catalogue = {{
    {"pexels", "video", "41001", "Container ship entering the harbour at dawn", "Jonas Berg", "Pexels License",
     pexels_licence, false, harbour_words, StockMedia::harbour_clip},
    {"pexels", "video", "41002", "Harbour cranes loading a ship", "Mara Lind", "Pexels License", pexels_licence, false,
     harbour_words, StockMedia::harbour_clip},
    {"pexels", "photo", "41003", "Cranes over the container port", "Jonas Berg", "Pexels License", pexels_licence,
     false, harbour_words, StockMedia::harbour_still},
    {"pexels", "photo", "41004", "Stacked containers on the dock", "Ines Roth", "Pexels License", pexels_licence, false,
     harbour_words, StockMedia::harbour_still},
    {"pixabay", "video", "52001", "Tugboat pushing a cargo ship in the port", "harbourfilms", "Pixabay Content License",
     pixabay_licence, false, harbour_words, StockMedia::harbour_clip},
    {"pixabay", "photo", "52002", "Port crane against the evening sky", "portlight", "Pixabay Content License",
     pixabay_licence, false, harbour_words, StockMedia::harbour_still},
    {"pixabay", "photo", "52003", "Ships moored in the old harbour", "portlight", "Pixabay Content License",
     pixabay_licence, false, harbour_words, StockMedia::harbour_still},
    {"wikimedia", "video", "File:Harbour_cranes_timelapse.webm", "Harbour cranes timelapse", "Dock Worker",
     "CC BY-SA 4.0", by_sa_licence, true, harbour_words, StockMedia::harbour_clip},
    {"wikimedia", "image", "File:Container_port_aerial.jpg", "Container port aerial view", "Aerial Archive",
     "CC BY 4.0", by_licence, true, harbour_words, StockMedia::harbour_still},
    {"wikimedia", "image", "File:Harbour_crane_detail.jpg", "Harbour crane detail", "Night Shooter", "CC BY-NC 4.0",
     by_nc_licence, true, harbour_words, StockMedia::harbour_still},
    {"openverse", "image", "ov-harbour-1", "Harbour at blue hour", "Quay Photographer", "CC0 1.0", cc0_licence, false,
     harbour_words, StockMedia::harbour_still},
    {"openverse", "image", "ov-harbour-2", "Ship under the port cranes", "Quay Photographer", "CC BY-NC 4.0",
     by_nc_licence, true, harbour_words, StockMedia::harbour_still},
    {"pexels", "video", "41101", "Traffic on a rainy city street at night", "Mara Lind", "Pexels License",
     pexels_licence, false, street_words, StockMedia::street_clip},
    {"pixabay", "photo", "52101", "Neon signs in a city street", "citylights", "Pixabay Content License",
     pixabay_licence, false, street_words, StockMedia::street_still},
    {"wikimedia", "image", "File:Night_street_in_the_rain.jpg", "Night street in the rain", "Street Walker",
     "CC BY 4.0", by_licence, true, street_words, StockMedia::street_still},
    {"openverse", "image", "ov-street-1", "City street at night", "Studio Nightfall", "All rights reserved", "", false,
     street_words, StockMedia::street_still},
    {"youtube", "video", "StreetNight01", "Night drive through the city", "Drive Channel",
     "YouTube Standard License (short muted excerpt)", "", true, street_words, StockMedia::street_clip},
    {"openverse", "image", "ov-street-2", "Rain on the city street", "Puddle Lens", "CC BY-NC 4.0", by_nc_licence, true,
     street_words, StockMedia::street_still},
    {"pexels", "video", "42001", "Straddle carrier driving a container across the yard", "Ines Roth", "Pexels License",
     pexels_licence, false, cargo_words, StockMedia::street_clip},
    {"pexels", "video", "42002", "Container lifted off a cargo ship at the quay", "Jonas Berg", "Pexels License",
     pexels_licence, false, cargo_words, StockMedia::harbour_clip},
    {"pixabay", "video", "52501", "Cargo ship unloading at the container quay", "portlight", "Pixabay Content License",
     pixabay_licence, false, cargo_words, StockMedia::street_clip},
    {"pixabay", "photo", "52502", "Container stacks in the yard", "portlight", "Pixabay Content License",
     pixabay_licence, false, cargo_words, StockMedia::street_still},
    {"wikimedia", "image", "File:Unloading_a_container_ship.jpg", "Unloading a container ship", "Quay Archive",
     "CC BY 4.0", by_licence, true, cargo_words, StockMedia::harbour_still},
    {"openverse", "image", "ov-cargo-1", "Cargo ship at the quay", "Quay Photographer", "CC0 1.0", cc0_licence, false,
     cargo_words, StockMedia::street_still},
    {"pexels", "video", "43001", "Honeybees on a frame of the beehive", "Lena Imker", "Pexels License", pexels_licence,
     false, bee_words, StockMedia::harbour_clip},
    {"wikimedia", "image", "File:Honeybee_on_a_flower.jpg", "Honeybee gathering nectar on a flower", "Meadow Lens",
     "CC BY 4.0", by_licence, true, bee_words, StockMedia::street_still},
    {"pixabay", "video", "53001", "Rainbow over the hills after the shower", "skywatch", "Pixabay Content License",
     pixabay_licence, false, sky_words, StockMedia::street_clip},
    {"openverse", "image", "ov-sky-1", "Blue sky with white clouds", "Cloud Counter", "CC0 1.0", cc0_licence, false,
     sky_words, StockMedia::harbour_still},
    {"pexels", "video", "43101", "Iceberg drifting in the ocean", "Polar Films", "Pexels License", pexels_licence,
     false, liner_words, StockMedia::street_clip},
    {"wikimedia", "image", "File:Ocean_liner_1912.jpg", "An ocean liner leaving port in 1912", "Archive Scans",
     "CC BY-SA 4.0", by_sa_licence, true, liner_words, StockMedia::harbour_still},
    {"pexels", "video", "43201", "Phone navigation map in a car", "Route Maker", "Pexels License", pexels_licence,
     false, gps_words, StockMedia::harbour_clip},
    {"wikimedia", "image", "File:GPS_satellite_model.jpg", "Model of a GPS satellite", "Orbit Archive", "CC BY 4.0",
     by_licence, true, gps_words, StockMedia::street_still},
    {"pixabay", "video", "53101", "Rocket launch into the night sky", "launchpad", "Pixabay Content License",
     pixabay_licence, false, space_words, StockMedia::street_clip},
    {"wikimedia", "image", "File:Astronaut_on_the_moon.jpg", "Astronaut standing on the moon", "Space Archive",
     "CC0 1.0", cc0_licence, false, space_words, StockMedia::harbour_still},
    {"pexels", "video", "43301", "Wolf walking through a forest", "Wild Frames", "Pexels License", pexels_licence,
     false, animal_words, StockMedia::harbour_clip},
    {"openverse", "image", "ov-animal-1", "Brown bear in the wildlife park", "Forest Lens", "CC BY 4.0", by_licence,
     true, animal_words, StockMedia::street_still},
    {"pexels", "video", "43401", "Airplane landing on a runway", "Apron View", "Pexels License", pexels_licence, false,
     plane_words, StockMedia::street_clip},
    {"wikimedia", "image", "File:Cockpit_of_an_airliner.jpg", "Cockpit of an airliner with its pilot", "Flight Deck",
     "CC BY-SA 4.0", by_sa_licence, true, plane_words, StockMedia::harbour_still},
    {"pixabay", "video", "53201", "Doctor looking at a brain scan", "clinicfilm", "Pixabay Content License",
     pixabay_licence, false, brain_words, StockMedia::harbour_clip},
    {"wikimedia", "image", "File:Neurons_under_a_microscope.jpg", "Neurons of the brain under a microscope",
     "Lab Images", "CC BY 4.0", by_licence, true, brain_words, StockMedia::street_still},
    {"pexels", "video", "43501", "Hikers crossing a snowy mountain pass", "Summit Reels", "Pexels License",
     pexels_licence, false, mountain_words, StockMedia::street_clip},
    {"openverse", "image", "ov-mountain-1", "A tent in the snow below the mountains", "Winter Camp", "CC BY 4.0",
     by_licence, true, mountain_words, StockMedia::harbour_still},
    {"pexels", "video", "43601", "Runner training at dawn", "Track Films", "Pexels License", pexels_licence, false,
     training_words, StockMedia::harbour_clip},
    {"pixabay", "photo", "53301", "Athlete lacing running shoes in the gym", "fitframe", "Pixabay Content License",
     pixabay_licence, false, training_words, StockMedia::street_still},
    {"pexels", "video", "43701", "Telescope turning toward the stars", "Night Sky Lab", "Pexels License",
     pexels_licence, false, telescope_words, StockMedia::street_clip},
    {"wikimedia", "image", "File:Planet_and_galaxy_view.jpg", "A planet in front of a galaxy", "Observatory Archive",
     "CC BY 4.0", by_licence, true, telescope_words, StockMedia::harbour_still},
    {"pexels", "video", "43801", "Lighthouse beam sweeping over the sea at night", "Coast Reels", "Pexels License",
     pexels_licence, false, lighthouse_words, StockMedia::harbour_clip},
    {"wikimedia", "image", "File:Lighthouse_on_a_rocky_coast.jpg", "Lighthouse on a rocky coast", "Shore Archive",
     "CC BY 4.0", by_licence, true, lighthouse_words, StockMedia::street_still},
    {"pixabay", "photo", "53401", "A ship passing the lighthouse at dusk", "coastwatch", "Pixabay Content License",
     pixabay_licence, false, lighthouse_words, StockMedia::harbour_still},
}};

// One generated medium held in memory; `bytes` is a string used as a byte buffer, with binary
// content.
struct StockFile {
    std::string bytes;
    std::string content_type;
    // Reported as the size of each candidate, so it has to agree with the size ffmpeg is given in
    // make_stock_file.
    int width = 0;
    int height = 0;
};

// Runs ffmpeg once with a generated test pattern as input, so no source material is needed, and
// takes the encoded file from standard output, so no temporary file has to be named or removed. A
// failed run comes back as an error that carries ffmpeg's own message.
Result<StockFile> make_stock_file(const std::filesystem::path& ffmpeg, StockMedia media) {
    // The two questions are independent: `clip` picks encoder and container, `harbour` picks the
    // pattern. harbour_clip gives true and true, street_still false and false.
    bool clip = media == StockMedia::harbour_clip || media == StockMedia::street_clip;
    bool harbour = media == StockMedia::harbour_still || media == StockMedia::harbour_clip;
    auto source = harbour ? "testsrc2=size=320x180:rate=25" : "smptebars=size=320x180:rate=25";
    auto spec = ffmpeg::hidden_command(ffmpeg);
    // Input options have to stand before "-i" and output options after it, so this goes in ahead
    // of either branch below. "-v error" keeps the standard error text down to what the failure
    // message needs.
    spec.argv.insert(spec.argv.end(), {"-v", "error", "-f", "lavfi", "-i", source});
    if (clip) {
        // A pipe cannot be rewound, which a plain MP4 needs to complete its index; the movflags
        // ask for a fragmented file that is written straight through. "-t 1" ends the endless
        // pattern after 25 frames and must agree with stock_clip_sec. yuv420p is the pixel format
        // that players commonly decode.
        spec.argv.insert(spec.argv.end(), {"-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                           "-movflags", "frag_keyframe+empty_moov", "-f", "mp4", "-"});
    } else {
        // The limit of one frame ends the run; without it the pattern would go on until the
        // timeout.
        spec.argv.insert(spec.argv.end(), {"-frames:v", "1", "-c:v", "mjpeg", "-f", "image2pipe", "-"});
    }
    auto out = TRY(platform::run_process(spec, stock_media_timeout));
    // An empty output is refused as well as a bad exit, since an empty file would otherwise be
    // kept and served for the life of the process.
    if (!out.exit.success() || out.stdout_text.empty())
        return fail(AppError::other("The stock media could not be made: " + base::utf8_lossy(out.stderr_text)));
    // The size repeats the 320x180 asked for above; it is not read back from the encoded file.
    return StockFile{std::move(out.stdout_text), clip ? "video/mp4" : "image/jpeg", 320, 180};
}

// The four media files, made at the first search of the process and kept for its life.
Result<const std::array<StockFile, 4>*> stock_files() {
    // Held during the whole making, so a second search that arrives meanwhile waits and then finds
    // the files instead of starting ffmpeg again.
    static std::mutex made_mutex;
    // Filled once and not replaced afterwards, which is why a pointer into it can be handed out
    // and read after the lock is released.
    static std::optional<std::array<StockFile, 4>> made;
    std::lock_guard lock(made_mutex);
    if (made) return &*made;
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!ffmpeg) return fail(AppError::other("The stock media could not be made: ffmpeg is not installed."));
    // A local array first: if the third file fails, TRY leaves with `made` still empty, and the
    // next search starts again with all four.
    std::array<StockFile, 4> files;
    // The enumerator's value is the array index, from harbour_still at 0 to street_clip at 3, here
    // and in stock_search_run. A new medium needs a place in the array and in this list, and a new
    // clip one in still_of too.
    for (auto media :
         {StockMedia::harbour_still, StockMedia::street_still, StockMedia::harbour_clip, StockMedia::street_clip})
        files[static_cast<std::size_t>(media)] = TRY(make_stock_file(*ffmpeg, media));
    made = std::move(files);
    return &*made;
}

// The query's lower-case words.
std::vector<std::string> query_words(std::string_view query) { return base::alphanumeric_words(base::to_lower(query)); }

// True as soon as one query word equals one listed word: "old harbour" matches the harbour rows,
// though "old" is listed nowhere.
bool entry_matches(const StockEntry& entry, const std::vector<std::string>& words) {
    auto listed = base::split_white(entry.words);
    for (const auto& word : words)
        for (auto own : listed)
            if (own == word) return true;
    // Also the result when the query yields no words at all, so such a query adds no candidates
    // rather than the whole table.
    return false;
}

// The request and the answer know two kinds, so a "photo" row has to count as an image, or a
// search for images would miss it.
std::string_view entry_kind(const StockEntry& entry) { return entry.kind == "video" ? "video" : "image"; }

// Pexels and Pixabay ids name the kind, as in "pexels:video:41001"; the others go straight to the
// key, as in "youtube:StreetNight01". No two rows share provider and key, so an id names one row.
std::string entry_id(const StockEntry& entry) {
    if (entry.provider == "pexels" || entry.provider == "pixabay")
        return fmt::format("{}:{}:{}", entry.provider, entry.kind, entry.key);
    return fmt::format("{}:{}", entry.provider, entry.key);
}

std::string entry_page(const StockEntry& entry) {
    if (entry.provider == "pexels") return fmt::format("https://www.pexels.com/{}/{}/", entry.kind, entry.key);
    // The added "s" turns "photo" into "photos" and "video" into "videos"; the Pexels path takes
    // the word unchanged.
    if (entry.provider == "pixabay") return fmt::format("https://pixabay.com/{}s/id-{}/", entry.kind, entry.key);
    if (entry.provider == "wikimedia") return fmt::format("https://commons.wikimedia.org/wiki/{}", entry.key);
    if (entry.provider == "youtube") return fmt::format("https://www.youtube.com/watch?v={}", entry.key);
    // Reached by the Openverse rows, the one provider of the table not named above.
    return fmt::format("https://openverse.org/image/{}", entry.key);
}

}  // namespace

// Stops at the first fault with a message for the caller. There are no defaults: kind,
// perProvider, portrait and queries must all be present, and quality may be left out.
Result<std::int64_t> stock_search_price(const Json& body) {
    static const std::set<std::string> known = {"kind", "perProvider", "portrait", "queries", "quality"};
    // Runs before the field checks, so a misspelt "perprovider" is reported by its name rather
    // than as a missing perProvider.
    for (const auto& [key, value] : body.items())
        if (!known.contains(key)) return fail(AppError::invalid(fmt::format("Unknown field {}.", key)));
    auto kind = text_field(body, "kind");
    if (!kind || (*kind != "any" && *kind != "image" && *kind != "video"))
        return fail(AppError::invalid("kind must be any, image or video."));
    const auto per = body.find("perProvider");
    // Presence, type and range are tested in this order, because a value of another JSON type
    // cannot be read as a number. 2.0 is refused as a floating-point value; 20 passes and 21 does
    // not.
    if (per == body.end() || !per->is_number_integer() || per->get<std::int64_t>() < 1 ||
        per->get<std::int64_t>() > stock_max_per_provider)
        return fail(AppError::invalid("perProvider must be a whole number from 1 to 20."));
    const auto portrait = body.find("portrait");
    if (portrait == body.end() || !portrait->is_boolean())
        return fail(AppError::invalid("portrait must be a boolean."));
    const auto queries = body.find("queries");
    // A bare text is refused even when there is just one query, since the loops here and in
    // stock_search_run go through the elements of a list.
    if (queries == body.end() || !queries->is_array() || queries->empty() || queries->size() > stock_max_queries)
        return fail(AppError::invalid("queries must be a list of 1 to 8 texts."));
    for (const auto& query : *queries) {
        // Trimming serves the emptiness test alone: three blanks are refused, and 100 letters with
        // a blank in front count as 101 and are refused too.
        if (!query.is_string() || base::trim(query.get<std::string>()).empty() ||
            count_chars(query.get<std::string>()) > stock_query_chars)
            return fail(AppError::invalid("Every query must be text of 1 to 100 characters."));
    }
    // The search itself is free; the material is paid for when it is used.
    return 0;
}

// Goes through the queries in order and through the catalogue from top to bottom for each, so the
// candidates come out grouped by query. A row found by two queries appears twice, with the same id
// but its own query text and its own file.
Result<Json> stock_search_run(const Json& body, const JobTools& tools) {
    // Comes before anything is stored, so a search that cannot get its media fails without leaving
    // files behind.
    const auto* files = TRY(stock_files());
    auto kind = body["kind"].get<std::string>();
    // Read as an unsigned count; the price check has refused zero and negative values by then.
    auto per_provider = body["perProvider"].get<std::size_t>();
    // Every candidate has a file of its own, as every library item has its own address; the
    // preview pictures are stored once per answer.
    auto new_file = [&](StockMedia media) {
        const auto& file = (*files)[static_cast<std::size_t>(media)];
        return tools.put_media_file(file.bytes, file.content_type);
    };
    // Local to one run, and it holds two entries at most, because still_of turns each medium into
    // one of two stills.
    std::map<StockMedia, std::string> previews;
    auto preview_url = [&](StockMedia media) {
        // try_emplace looks up and inserts in one step, and `added` marks the first use of a
        // still. An answer with twelve harbour rows stores twelve media files but one preview.
        auto [it, added] = previews.try_emplace(media);
        if (added) it->second = new_file(media);
        return it->second;
    };
    // A clip is previewed by the still of the same pattern, since a thumbnail has to be a picture;
    // a still is its own preview.
    auto still_of = [](StockMedia media) {
        return media == StockMedia::harbour_clip  ? StockMedia::harbour_still
               : media == StockMedia::street_clip ? StockMedia::street_still
                                                  : media;
    };

    // Made an array at once, so that a search without a match answers with an empty list and not
    // with null.
    auto candidates = Json::array();
    for (const auto& query_value : body["queries"]) {
        auto query = query_value.get<std::string>();
        auto words = query_words(query);
        // Declared inside the loop, so each query starts with a fresh quota. Views can be keys
        // because the catalogue outlives the map.
        std::map<std::string_view, std::size_t> per_library;
        // The table order decides who gets in when the quota is short: with perProvider 2 and kind
        // "any", "harbour" gives Pexels 41001 and 41002 and leaves out 41003 and 41004.
        for (const auto& entry : stock_catalogue) {
            if (!entry_matches(entry, words)) continue;
            if (kind != "any" && entry_kind(entry) != kind) continue;
            // The last of the three tests, so that rows dropped for word or kind do not use up the
            // quota: with kind "image" and perProvider 1, "harbour" still gives Pexels 41003,
            // after two clips. The count is compared before it goes up, so a limit of 2 lets 0 and
            // 1 pass.
            if (per_library[entry.provider]++ >= per_provider) continue;
            const auto& file = (*files)[static_cast<std::size_t>(entry.media)];
            // What a row does not have goes out as null: the duration of a picture, the licence
            // address of a row without one. `query` keeps its capitals, though the words used for
            // matching were lowered.
            Json c = {
                {"id", entry_id(entry)},
                {"provider", entry.provider},
                {"kind", entry_kind(entry)},
                {"url", new_file(entry.media)},
                {"thumbUrl", preview_url(still_of(entry.media))},
                {"width", file.width},
                {"height", file.height},
                {"durationSec", entry_kind(entry) == "video" ? Json(stock_clip_sec) : Json(nullptr)},
                {"title", entry.title},
                {"author", entry.author},
                {"sourcePage", entry_page(entry)},
                {"license", entry.licence},
                {"licenseUrl", entry.licence_url.empty() ? Json(nullptr) : Json(entry.licence_url)},
                {"attributionRequired", entry.attribution},
                {"query", query},
            };
            candidates.push_back(std::move(c));
        }
    }
    return Json{{"candidates", std::move(candidates)}};
}

}  // namespace qb::standin
