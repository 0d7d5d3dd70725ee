// Runs the archive case files of tests/fixtures/assets/ (the year finder, the picture kinds, the
// screening, the reading of Commons file information, previews and request keys) and checks the
// trimming rule of the Commons answer cache.
//
// Commands (a "string" is a JSON string, so that blanks at its ends survive):
//   year            - one string per line; prints "<string> -> <year>" or "<string> -> none"
//   kind            - one string per line; prints "<string> -> <PictureKind>"
//   from_candidate  - one candidate per line; prints "<caption> | <year> | <full width>×<full height>"
//   classify [year=<n>]
//                   - one photo per line; prints "<id>: kept, rank <r> – <reason>" or
//                     "<id>: rejected (<kind>) – <reason>"
//   screen [year=<n>]
//                   - one photo per line; prints the log lines, then "=> <id> | <title>" for
//                     every returned candidate in order
//   imageinfo <string>
//                   - the input lines form one answer of Commons; prints the log lines and every
//                     photo read from it with the string as query
//   thumbnail       - one JSON array [chosen, full, full width, size or null] per line; prints
//                     the preview or "(none)"
//   cache_key       - one JSON array of [key, value] pairs per line; prints the key
//   form            - the same input; prints the form-encoded query
//   limit           - one number per line; prints "<n> -> <limit text>"
// A photo is a JSON object with `id` and optionally `title`, `caption`, `year`, `full`
// ([width, height]), `width`, `height` (default 1920×1080), `kind` ("image"), `provider` (the
// id's part before the first colon), `license` ("CC0") and `query` (""); a candidate the same
// without caption, year and full size.
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/archive_photos.hpp"
#include "assets/commons.hpp"
#include "http/http.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::assets::archive_cases {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::string> lines_in(const test::Case& c) {
    std::vector<std::string> lines;
    for (auto& line : test::lines_of(c.input))
        if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    if (lines.empty()) return "(none)";
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

std::string string_of(const std::string& line) { return json::parse(line).get<std::string>(); }

std::optional<int> year_option(const std::string& command) {
    auto at = command.find("year=");
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(command.substr(at + 5));
}

AssetCandidate candidate_from(const json& object) {
    AssetCandidate c;
    c.id = object.at("id").get<std::string>();
    c.provider = object.value("provider", c.id.substr(0, c.id.find(':')));
    c.kind = object.value("kind", "image");
    c.url = object.value("url", "https://media.test/" + c.id);
    c.thumb_url = c.url + ".jpg";
    c.width = object.value("width", 1920u);
    c.height = object.value("height", 1080u);
    if (object.contains("title")) c.title = object["title"].get<std::string>();
    c.license = object.value("license", "CC0");
    c.query = object.value("query", "");
    return c;
}

ArchivePhoto photo_from(const std::string& line) {
    auto object = json::parse(line);
    ArchivePhoto photo;
    photo.candidate = candidate_from(object);
    photo.caption = object.value("caption", "");
    if (object.contains("year")) photo.year = object["year"].get<int>();
    if (object.contains("full")) {
        photo.full_width = object["full"].at(0).get<std::uint32_t>();
        photo.full_height = object["full"].at(1).get<std::uint32_t>();
    }
    return photo;
}

QueryParams params_from(const std::string& line) {
    QueryParams params;
    for (const auto& pair : json::parse(line)) params.emplace_back(pair.at(0), pair.at(1));
    return params;
}

std::string per_line(const test::Case& c, const std::function<std::string(const std::string&)>& each) {
    std::vector<std::string> out;
    for (const auto& line : lines_in(c)) out.push_back(each(line));
    return joined_lines(out);
}

std::string run_classify(const test::Case& c) {
    auto story_year = year_option(c.command);
    return per_line(c, [&](const std::string& line) {
        auto photo = photo_from(line);
        auto verdict = classify_not_a_photograph(photo, story_year);
        if (verdict.keep)
            return fmt::format("{}: kept, rank {} – {}", photo.candidate.id, verdict.rank, verdict.reason);
        return fmt::format("{}: rejected ({}) – {}", photo.candidate.id, picture_kind_name(verdict.picture_kind),
                           verdict.reason);
    });
}

std::string run_screen(const test::Case& c) {
    std::vector<ArchivePhoto> photos;
    for (const auto& line : lines_in(c)) photos.push_back(photo_from(line));
    std::vector<std::string> out;
    auto kept = mark_period_artwork(std::move(photos), year_option(c.command),
                                    [&](std::string_view line) { out.emplace_back(line); });
    for (const auto& candidate : kept)
        out.push_back(fmt::format("=> {} | {}", candidate.id, candidate.title.value_or("(no title)")));
    return joined_lines(out);
}

std::string or_none(const std::optional<std::string>& text) { return text ? *text : "none"; }

std::string run_imageinfo(const test::Case& c) {
    auto query = string_of(c.command.substr(c.command.find(' ') + 1));
    auto answer = json::parse(c.input);
    std::vector<std::string> out;
    auto photos = read_commons_imageinfo(answer, query, [&](std::string_view line) { out.emplace_back(line); });
    for (const auto& p : photos) {
        const auto& k = p.candidate;
        out.push_back(fmt::format("{} {} {} {}×{} full {}×{}", k.id, k.provider, k.url, k.width, k.height, p.full_width,
                                  p.full_height));
        out.push_back("  thumb: " + or_none(k.thumb_url));
        out.push_back("  title: " + or_none(k.title));
        out.push_back("  author: " + or_none(k.author));
        out.push_back(fmt::format("  licence: \"{}\" link {} attribution {}", k.license, or_none(k.license_url),
                                  k.attribution_required ? "yes" : "no"));
        out.push_back("  page: " + or_none(k.source_page));
        out.push_back("  caption: " + json(p.caption).dump());
        out.push_back("  year: " + (p.year ? std::to_string(*p.year) : std::string("none")));
        out.push_back("  query: " + k.query);
    }
    return joined_lines(out);
}

std::string run_case(const test::Case& c) {
    std::string verb = c.command.substr(0, c.command.find(' '));
    if (verb == "year")
        return per_line(c, [](const std::string& line) {
            auto year = extract_year(string_of(line));
            return line + " -> " + (year ? std::to_string(*year) : std::string("none"));
        });
    if (verb == "kind")
        return per_line(c, [](const std::string& line) {
            return line + " -> " + std::string(picture_kind_name(picture_text_class(string_of(line))));
        });
    if (verb == "from_candidate")
        return per_line(c, [](const std::string& line) {
            auto photo = archive_photo_from_candidate(candidate_from(json::parse(line)));
            return fmt::format("\"{}\" | {} | {}×{}", photo.caption, photo.year ? std::to_string(*photo.year) : "none",
                               photo.full_width, photo.full_height);
        });
    if (verb == "classify") return run_classify(c);
    if (verb == "screen") return run_screen(c);
    if (verb == "imageinfo") return run_imageinfo(c);
    if (verb == "thumbnail")
        return per_line(c, [](const std::string& line) {
            auto row = json::parse(line);
            std::optional<std::uint64_t> size;
            if (!row.at(3).is_null()) size = row.at(3).get<std::uint64_t>();
            return commons_thumbnail_url(row.at(0).get<std::string>(), row.at(1).get<std::string>(),
                                         row.at(2).get<std::uint64_t>(), size)
                .value_or("(none)");
        });
    if (verb == "cache_key")
        return per_line(c, [](const std::string& line) { return commons_cache_key(params_from(line)); });
    if (verb == "form")
        return per_line(c, [](const std::string& line) { return http::form_encode(params_from(line)); });
    if (verb == "limit")
        return per_line(c,
                        [](const std::string& line) { return line + " -> " + commons_limit_text(std::stoul(line)); });
    return "unknown command " + c.command;
}

class ArchiveCaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(ArchiveCaseFiles, OutputsMatch) {
    test::check_case_file(fs::path(test::fixtures_dir) / "assets" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(Archive, ArchiveCaseFiles, ::testing::Values("archive_screening.cases", "commons_files.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

using std::chrono::hours;
using std::chrono::seconds;
using Instant = std::chrono::steady_clock::time_point;

TEST(CommonsAnswerCache, AnEntryStandsForAnHourAndIsReplacedAfterwards) {
    CommonsResponseCache cache;
    Instant t0{hours(10)};
    cache.store("k", json{{"n", 1}}, t0);
    EXPECT_EQ(cache.lookup("k", t0 + seconds(3599)), json({{"n", 1}}));
    EXPECT_FALSE(cache.lookup("k", t0 + seconds(3600)));
    cache.store("k", json{{"n", 2}}, t0 + seconds(3600));
    EXPECT_EQ(cache.lookup("k", t0 + seconds(3601)), json({{"n", 2}}));
    EXPECT_EQ(cache.size(), 1u);
}

TEST(CommonsAnswerCache, FourHundredAndOneYoungEntriesAreAllDroppedBeforeTheNextStore) {
    CommonsResponseCache cache;
    Instant t0{hours(10)};
    for (int i = 0; i < 400; ++i) cache.store(fmt::format("k{}", i), json(i), t0);
    cache.store("k400", json(400), t0);  // 400 entries before it: no trimming yet
    EXPECT_EQ(cache.size(), 401u);
    cache.store("new", json("x"), t0 + seconds(1));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.lookup("new", t0 + seconds(2)));
}

TEST(CommonsAnswerCache, StaleEntriesGoFirstAndTheYoungOnesStayWhenThatIsEnough) {
    CommonsResponseCache cache;
    Instant t0{hours(10)};
    for (int i = 0; i < 5; ++i) cache.store(fmt::format("old{}", i), json(i), t0);
    for (int i = 0; i < 396; ++i) cache.store(fmt::format("young{}", i), json(i), t0 + seconds(1800));
    ASSERT_EQ(cache.size(), 401u);
    cache.store("new", json("x"), t0 + seconds(3600));
    // The five from t0 are an hour old; 396 remain, few enough to keep, and the new one joins them.
    EXPECT_EQ(cache.size(), 397u);
    EXPECT_FALSE(cache.lookup("old0", t0 + seconds(3600)));
    EXPECT_TRUE(cache.lookup("young0", t0 + seconds(3600)));
}

TEST(CommonsAnswerCache, OneStaleEntryLeavesFourHundredWhichAreKept) {
    CommonsResponseCache cache;
    Instant t0{hours(10)};
    cache.store("old", json(0), t0);
    for (int i = 0; i < 400; ++i) cache.store(fmt::format("young{}", i), json(i), t0 + seconds(3000));
    ASSERT_EQ(cache.size(), 401u);
    cache.store("new", json("x"), t0 + seconds(3600));
    EXPECT_EQ(cache.size(), 401u);
    EXPECT_FALSE(cache.lookup("old", t0 + seconds(3600)));
    EXPECT_TRUE(cache.lookup("young399", t0 + seconds(3600)));
}

}  // namespace
}  // namespace qb::assets::archive_cases
