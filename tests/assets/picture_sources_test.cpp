// Runs tests/fixtures/assets/picture_sources.cases: the request pairs, answer readers and
// candidate rules of the Openverse, Library of Congress, Pexels and Pixabay sources.
//
// Commands:
//   params <openverse|loc|pexels|pixabay>
//                     - one JSON object {"count", "video", "portrait"} per line (missing keys 0 or
//                       false); prints the form-encoded query (query "red fox", Pixabay key "K")
//   fit <limit>       - one "<width> <height>" per line; prints the scaled size
//   licence           - one JSON array [code, version or null] per line; prints the Openverse
//                       licence text and whether attribution is required
//   rights            - one JSON string per line; prints the Library of Congress licence or
//                       "unusable"
//   rendition         - one JSON string per line; prints "<address> <w>x<h>" or "(dropped)"
//   sized             - one JSON array [address, n] per line; prints the address or "(none)"
//   answer <openverse|loc|pexels_photos|pexels_videos|pixabay_photos|pixabay_videos>
//                     - the input is one answer body; prints one line per candidate (for the
//                       Library of Congress with caption, year and full size), the notices as
//                       "log: <line>", or "error: <text>" when the answer cannot be read
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/picture_sources.hpp"
#include "http/http.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::assets::picture_cases {
namespace {

using nlohmann::json;

// Feeds the non-blank input lines to `each` one at a time and keeps their order, so the nth result
// belongs to the nth non-blank line of the case. Blank lines may group the input without leaving a
// gap in the output.
std::string per_line(const test::Case& c, const std::function<std::string(const std::string&)>& each) {
    std::vector<std::string> out;
    for (const auto& line : test::nonblank_lines(c.input)) out.push_back(each(line));
    return test::joined_or_none(out);
}

// Splits the command on whitespace and takes the second word: "fit 640" gives "640", and further
// words are ignored. A missing argument throws, so the runners can use the result without testing
// for an empty text.
std::string word_after_command(const test::Case& c) {
    std::istringstream words(c.command);
    std::string command, argument;
    words >> command >> argument;
    if (argument.empty()) throw std::runtime_error("the command needs an argument");
    return argument;
}

// An absent value prints as "-", while a value that is present but empty prints as nothing, so the
// expected output tells the two apart.
std::string opt(const std::optional<std::string>& text) { return text ? *text : "-"; }

// The fixed part always prints every column, with "-" for an absent optional. All
// candidate-printing branches of run_answer share this line, so changing its order or wording
// changes the expected output of all of them.
std::string summary(const AssetCandidate& c) {
    auto line = fmt::format("{} | {} | thumb {} | {}x{} | title {} | author {} | page {} | {} | {} | attribution {}",
                            c.id, c.url, opt(c.thumb_url), c.width, c.height, opt(c.title), opt(c.author),
                            opt(c.source_page), c.license, opt(c.license_url), c.attribution_required);
    // Added only when the candidate has a duration, so a line without one simply ends after the
    // attribution column.
    if (c.duration_sec) line += fmt::format(" | {}s", *c.duration_sec);
    // run_answer gives every mapper the query "q". The column therefore appears only when a mapper
    // puts another text into the candidate, which makes such a change visible in the case.
    if (c.query != "q") line += " | query " + c.query;
    return line;
}

// The source is read once for the whole case, and each input row is then turned into its own
// query. The source name is checked inside the row callback, so an unknown one throws when the
// first row is handled.
std::string run_params(const test::Case& c) {
    auto source = word_after_command(c);
    return per_line(c, [&](const std::string& line) {
        auto row = json::parse(line);
        // value() falls back to the default only for a missing key; a key with a value of the
        // wrong type throws. A row of {} thus means count 0, no video and no portrait.
        ProviderQuery request{"red fox", row.value("count", 0u), row.value("video", false),
                              row.value("portrait", false)};
        if (source == "openverse") return http::form_encode(openverse_params(request));
        // Only the text and the count are passed on here, so "video" and "portrait" in a row make
        // no difference to this source.
        if (source == "loc") return http::form_encode(loc_params(request.query, request.count));
        if (source == "pexels") return http::form_encode(pexels_params(request));
        if (source == "pixabay") return http::form_encode(pixabay_params("K", request));
        throw std::runtime_error("unknown source " + source);
    });
}

// The limit comes from the command and applies to every row. stoul throws when the argument does
// not start with a number.
std::string run_fit(const test::Case& c) {
    auto limit = static_cast<std::uint32_t>(std::stoul(word_after_command(c)));
    return per_line(c, [&](const std::string& line) {
        std::istringstream numbers(line);
        // The zeros matter for a short row: for "640" the second read finds the end of the stream
        // and leaves h as it is, so the row prints as 640x0.
        std::uint32_t w = 0, h = 0;
        numbers >> w >> h;
        auto size = fit_longest_side({w, h}, limit);
        return fmt::format("{}x{} -> {}x{}", w, h, size.width, size.height);
    });
}

// Gets the licence text by sending a minimal item through the full item mapper and reading two
// fields of the candidate, so the cases cover the path that real answers take.
std::string run_licence(const test::Case& c) {
    return per_line(c, [](const std::string& line) {
        auto row = json::parse(line);
        openverse::Item item;
        item.id = "1";
        item.url = "https://images.test/1.jpg";
        item.license = row.at(0).get<std::string>();
        // A JSON null leaves the version unset, which is a different input from an empty version
        // text.
        if (!row.at(1).is_null()) item.license_version = row.at(1).get<std::string>();
        auto candidate = openverse_item_to_candidate(item, "q", {});
        return fmt::format("{} -> {}, attribution {}", line, candidate->license, candidate->attribution_required);
    });
}

// Callers name Answer and the compiler deduces Map. The map function runs only on an answer that
// was read; a read error becomes ordinary output, so a case can expect its text.
template <class Answer, class Map>
std::string read_and_map(const std::string& body, Map map) {
    // The leading :: is needed because plain `json` means the nlohmann type in this namespace.
    auto answer = ::qb::json::read_text<Answer>(body);
    if (!answer) return "error: " + answer.error().text();
    return test::joined_or_none(map(*answer));
}

// Each branch pairs an answer type with its mapper. Only the Openverse and Library of Congress
// mappers receive the sink, so only their output can carry notices.
std::string run_answer(const test::Case& c) {
    auto kind = word_after_command(c);
    std::vector<std::string> log;
    ArchiveLog sink = [&](std::string_view line) { log.push_back(fmt::format("log: {}", line)); };
    // Copies the notices as they stand at the time of the call, so it must run after the mapping
    // is complete. Notices come after all candidates, whichever item caused them.
    auto with_log = [&](std::vector<std::string> lines) {
        lines.insert(lines.end(), log.begin(), log.end());
        return lines;
    };
    if (kind == "openverse")
        return read_and_map<openverse::Resp>(c.input, [&](const openverse::Resp& answer) {
            std::vector<std::string> lines;
            // An item without a candidate gets no line of its own here; only a notice from the
            // mapper can show that it was left out.
            for (const auto& item : answer.results)
                if (auto candidate = openverse_item_to_candidate(item, "q", sink)) lines.push_back(summary(*candidate));
            return with_log(lines);
        });
    if (kind == "pexels_photos")
        return read_and_map<pexels::PhotoResp>(c.input, [&](const pexels::PhotoResp& answer) {
            std::vector<std::string> lines;
            for (const auto& candidate : pexels_items_to_candidates(answer, "q")) lines.push_back(summary(candidate));
            return lines;
        });
    if (kind == "pexels_videos")
        return read_and_map<pexels::VideoResp>(c.input, [&](const pexels::VideoResp& answer) {
            std::vector<std::string> lines;
            for (const auto& video : answer.videos) {
                auto candidate = pexels_video_to_candidate(video, "q");
                // A video without a candidate still prints its id, so the case shows which one was
                // dropped and where it stood.
                lines.push_back(candidate ? summary(*candidate) : fmt::format("video {}: no rendition", video.id));
            }
            return lines;
        });
    if (kind == "pixabay_photos")
        return read_and_map<pixabay::ImgResp>(c.input, [&](const pixabay::ImgResp& answer) {
            std::vector<std::string> lines;
            for (const auto& hit : answer.hits) {
                auto candidate = pixabay_image_to_candidate(hit, "q");
                lines.push_back(candidate ? summary(*candidate) : fmt::format("photo {}: left out", hit.id));
            }
            return lines;
        });
    if (kind == "pixabay_videos")
        return read_and_map<pixabay::VidResp>(c.input, [&](const pixabay::VidResp& answer) {
            std::vector<std::string> lines;
            for (const auto& hit : answer.hits) {
                auto candidate = pixabay_video_to_candidate(hit, "q");
                lines.push_back(candidate ? summary(*candidate) : fmt::format("video {}: no rendition", hit.id));
            }
            return lines;
        });
    if (kind == "loc") {
        std::vector<std::string> lines;
        // The parser takes a JSON value instead of a typed answer, so this branch does not go
        // through read_and_map and joins its lines itself.
        for (const auto& photo : parse_loc_results(json::parse(c.input), "q", sink)) {
            lines.push_back(summary(photo.candidate));
            lines.push_back(fmt::format("  caption {} | year {} | full {}x{}", photo.caption,
                                        photo.year ? std::to_string(*photo.year) : "-", photo.full_width,
                                        photo.full_height));
        }
        return test::joined_or_none(with_log(lines));
    }
    throw std::runtime_error("unknown answer kind " + kind);
}

std::string run_case(const test::Case& c) {
    std::istringstream words(c.command);
    std::string command;
    words >> command;
    if (command == "params") return run_params(c);
    if (command == "fit") return run_fit(c);
    if (command == "licence") return run_licence(c);
    if (command == "rights")
        return per_line(c, [](const std::string& line) {
            // Echoes the row as written, quotes included, next to its result. Writing rows as JSON
            // strings lets a case hold escapes and outer spaces.
            return fmt::format("{} -> {}", line,
                               loc_rights_licence(json::parse(line).get<std::string>()).value_or("unusable"));
        });
    if (command == "rendition")
        return per_line(c, [](const std::string& line) {
            auto rendition = loc_rendition(json::parse(line).get<std::string>());
            return rendition ? fmt::format("{} {}x{}", rendition->address, rendition->width, rendition->height)
                             : std::string("(dropped)");
        });
    if (command == "sized")
        return per_line(c, [](const std::string& line) {
            auto row = json::parse(line);
            return sized_image_url(row.at(0).get<std::string>(), row.at(1).get<std::uint32_t>()).value_or("(none)");
        });
    if (command == "answer") return run_answer(c);
    throw std::runtime_error("unknown command " + command);
}

// A new command needs a branch in run_case before the case file can use it.
TEST(PictureSourceCases, AllCasesHold) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "assets" / "picture_sources.cases", run_case);
}

TEST(PictureSources, TheClipRenditionRuleTakesTheLaterOfEqualPreferredAndTheFirstOfEqualSmallest) {
    std::vector<RenditionSize> equal_preferred = {{1080, 1920}, {1920, 1080}};
    // Both sizes cover 2,073,600 pixels, so only the order can decide; the result is an index, and
    // 1 is the later entry.
    EXPECT_EQ(choose_clip_rendition(equal_preferred), 1u);
    std::vector<RenditionSize> equal_smallest = {{3840, 2160}, {2560, 1440}, {1440, 2560}};
    // Entries 1 and 2 tie at 3,686,400 pixels, below the 8,294,400 of entry 0. Here the earlier of
    // the two wins, the reverse of the rule for preferred sizes.
    EXPECT_EQ(choose_clip_rendition(equal_smallest), 1u);
    std::vector<RenditionSize> empty_areas = {{0, 0}, {640, 0}};
    // A size with a zero side has no area and is never chosen, so a list of nothing else gives no
    // index.
    EXPECT_EQ(choose_clip_rendition(empty_areas), std::nullopt);
}

}  // namespace
}  // namespace qb::assets::picture_cases
