// Runs the case files of the clip sources: the MediaWiki answer records and the pure rules of
// the Commons media search, the space agency's library and the Internet Archive films.
//
// Commands:
//   mediawiki        - the input lines are one answer body; prints "ok <records as compact JSON>"
//                      or "error <reader text>"
//   meta_text        - the input is one answer body; prints every metadata entry of every file
//                      as "<page id> <name>: <meta_value_text>"
//   webm             - one JSON array of derivatives per line; prints the chosen src or "(none)"
//   commons_params   - one JSON object {"query", "count", "video"} per line; prints the pairs
//                      "key=value" joined by " & "
//   nasa_duration    - one JSON value per line; prints "<value> -> <seconds>" or "-> none"
//   rights           - one JSON string per line; prints "<string>: true|false"
//   nasa_link        - one JSON link object per line; prints "href w×h rel" or "(none)"
//   nasa_href        - one JSON string per line; prints the normalised address
//   nasa_details     - one JSON string per line; prints the details page
//   archive_terms    - one JSON string per line; prints the terms joined by " | " or "(none)"
//   archive_rows     - one count per line; prints "<count> -> <rows>"
//   licence_url      - one JSON string per line; prints "<text> (attribution)" / "<text>" /
//                      "not free"
//   archive_download - one JSON array [identifier, name] per line; prints the address
//   archive_id       - one JSON string per line; prints "<string>: safe|refused"
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/clip_sources.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

// A namespace of its own: the test files of the folder share one translation unit.
namespace qb::assets::clip_source_cases {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string run_per_line(const test::Case& c, const std::function<std::string(const std::string&)>& each) {
    std::vector<std::string> out;
    for (const auto& line : test::lines_of(c.input))
        if (!line.empty()) out.push_back(each(line));
    return fmt::format("{}", fmt::join(out, "\n"));
}

std::string as_string(const std::string& line) { return json::parse(line).get<std::string>(); }

std::string run_mediawiki(const test::Case& c) {
    auto resp = mediawiki::read_mediawiki_response(c.input);
    if (!resp) return "error " + resp.error().text();
    auto text = qb::json::write_compact(*resp);
    return text ? "ok " + *text : "unwritable " + text.error().display();
}

std::string run_meta_text(const test::Case& c) {
    auto resp = mediawiki::read_mediawiki_response(c.input);
    if (!resp) return "error " + resp.error().text();
    std::vector<std::string> out;
    if (resp->query)
        for (const auto& page : resp->query->pages)
            for (const auto* infos : {&page.imageinfo, &page.videoinfo})
                for (const auto& info : *infos)
                    for (const auto& [name, meta] : info.extmetadata)
                        out.push_back(fmt::format("{} {}: {}", page.pageid, name,
                                                  mediawiki::meta_value_text(info.extmetadata, name).value_or("-")));
    out.push_back(fmt::format("Missing: {}", mediawiki::meta_value_text({}, "Missing").value_or("(none)")));
    return fmt::format("{}", fmt::join(out, "\n"));
}

std::string run_case(const test::Case& c) {
    std::istringstream words(c.command);
    std::string verb;
    words >> verb;
    if (verb == "mediawiki") return run_mediawiki(c);
    if (verb == "meta_text") return run_meta_text(c);
    if (verb == "webm")
        return run_per_line(c, [](const std::string& line) {
            auto derivatives = qb::json::read_text<std::vector<mediawiki::Derivative>>(line);
            if (!derivatives) return "error " + derivatives.error().text();
            for (std::size_t i = 0; i < derivatives->size(); ++i)
                if (is_suitable_webm((*derivatives)[i]))
                    return pick_webm_derivative(std::span(*derivatives).subspan(i + 1), &(*derivatives)[i])->src;
            return std::string("(none)");
        });
    if (verb == "commons_params")
        return run_per_line(c, [](const std::string& line) {
            auto object = json::parse(line);
            ProviderQuery q{object.at("query").get<std::string>(), object.at("count").get<std::uint32_t>(),
                            object.at("video").get<bool>(), false};
            std::vector<std::string> pairs;
            for (const auto& [key, value] : commons_media_params(q)) pairs.push_back(key + "=" + value);
            return fmt::format("{}", fmt::join(pairs, " & "));
        });
    if (verb == "nasa_duration")
        return run_per_line(c, [](const std::string& line) {
            auto seconds = parse_nasa_duration(json::parse(line));
            return seconds ? fmt::format("{} -> {}", line, *seconds) : fmt::format("{} -> none", line);
        });
    if (verb == "rights")
        return run_per_line(c, [](const std::string& line) {
            return fmt::format("{}: {}", line, has_third_party_notice(as_string(line)));
        });
    if (verb == "nasa_link")
        return run_per_line(c, [](const std::string& line) {
            auto link = parse_nasa_link(json::parse(line));
            return link ? fmt::format("{} {}×{} {}", link->href, link->width, link->height, link->rel)
                        : std::string("(none)");
        });
    if (verb == "nasa_href")
        return run_per_line(c, [](const std::string& line) { return normalize_nasa_href(as_string(line)); });
    if (verb == "nasa_details")
        return run_per_line(c, [](const std::string& line) { return nasa_details_url(as_string(line)); });
    if (verb == "archive_terms")
        return run_per_line(c, [](const std::string& line) {
            auto terms = archive_search_terms(as_string(line));
            return terms.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(terms, " | "));
        });
    if (verb == "archive_rows")
        return run_per_line(c, [](const std::string& line) {
            return fmt::format("{} -> {}", line, archive_rows_text(static_cast<std::uint32_t>(std::stoul(line))));
        });
    if (verb == "licence_url")
        return run_per_line(c, [](const std::string& line) {
            auto licence = licence_url_is_free(as_string(line));
            if (!licence) return fmt::format("{}: not free", line);
            return fmt::format("{}: {}{}", line, licence->text, licence->attribution_required ? " (attribution)" : "");
        });
    if (verb == "archive_download")
        return run_per_line(c, [](const std::string& line) {
            auto row = json::parse(line);
            return archive_download_url(row.at(0).get<std::string>(), row.at(1).get<std::string>());
        });
    if (verb == "archive_id")
        return run_per_line(c, [](const std::string& line) {
            return fmt::format("{}: {}", line, is_safe_archive_identifier(as_string(line)) ? "safe" : "refused");
        });
    return "unknown command " + c.command;
}

class ClipSourceCases : public ::testing::TestWithParam<const char*> {};

TEST_P(ClipSourceCases, OutputsMatch) {
    test::check_case_file(fs::path(test::fixtures_dir) / "assets" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(ClipSources, ClipSourceCases,
                         ::testing::Values("mediawiki_records.cases", "clip_sources.cases"), [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::assets::clip_source_cases
