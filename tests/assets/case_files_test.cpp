// Runs the case files of tests/fixtures/assets/.
//
// Commands (a "string" is a JSON string, so that blanks at its ends survive):
//   licence [provider=<id>] [youtube=off]
//                     - one licence string per line; prints "<string> -> usable" or
//                       "<string> -> <reason>". The provider is "stock" unless given; the
//                       footage mode allows regular YouTube videos unless youtube=off
//   youtube_mode      - one setting string per line; prints "<string> -> <mode>"
//   youtube_label     - one licence string per line; prints "<string>: true" or "<string>: false"
//   pd_scope          - one JSON array [licence, categories, date, author known] per line;
//                       prints the note or "no note"
//   decode            - one string per line; prints decode_html_entities as a string
//   known_author      - one string per line; prints "<string>: true" or "<string>: false"
//   with_fragment     - one JSON array [link, start, duration] per line; prints the link
//   parse_fragment    - one string per line; prints "<base> | <start> | <duration>" or "(none)"
//   similarity        - one JSON array [title or null, title or null] per line; prints the
//                       similarity with four decimals
//   slug              - one string per line; prints the title or "(none)"
//   score             - one candidate per line; prints "<id>: <score> strong|weak"
//   rank              - a line "queries: <JSON array>", optionally "registry: empty", then one
//                       candidate per line; prints the ranked ids, one per line
//   dedupe            - one candidate per line; prints the kept ids, one per line
//   priority          - one "<provider> | <query>" per line; prints the priority and whether
//                       the provider fits the query
//   registry ["query"]
//                     - the input lines are "- <text>" / "+ <text>" pairs that edit the built-in
//                       registry document (each removed text must occur exactly once) and
//                       "append <string>" lines that add a text at its end; none reads it
//                       unchanged. Prints the providers read and, with a query, the
//                       priority and topic fit of every source of the table and of "loc"
//   hint              - the same edits; prints prompt_hint of the registry read
// A candidate is a JSON object of candidate keys in which only `id` is needed: `provider`
// defaults to the id's part before the first colon, `kind` to "image", `url` to
// "https://media.test/<id>", `thumbUrl` to that link with ".jpg" (null leaves it absent), width
// and height to 1920 and 1080, `license` to "CC0" and `query` to "q".
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::assets {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string as_string(const std::string& line) { return json::parse(line).get<std::string>(); }

std::optional<std::string> optional_text(const json& object, const char* key, std::optional<std::string> fallback) {
    if (!object.contains(key)) return fallback;
    if (object[key].is_null()) return std::nullopt;
    return object[key].get<std::string>();
}

AssetCandidate candidate_of(const std::string& line) {
    auto object = json::parse(line);
    AssetCandidate c;
    c.id = object.at("id").get<std::string>();
    c.provider = object.value("provider", c.id.substr(0, c.id.find(':')));
    c.kind = object.value("kind", "image");
    c.url = object.value("url", "https://media.test/" + c.id);
    c.thumb_url = optional_text(object, "thumbUrl", c.url + ".jpg");
    c.width = object.value("width", 1920u);
    c.height = object.value("height", 1080u);
    if (object.contains("durationSec")) c.duration_sec = object["durationSec"].get<double>();
    c.title = optional_text(object, "title", std::nullopt);
    c.author = optional_text(object, "author", std::nullopt);
    c.license = object.value("license", "CC0");
    c.query = object.value("query", "q");
    return c;
}

std::string run_licence(const test::Case& c) {
    std::istringstream words(c.command);
    std::string word, provider = "stock";
    bool youtube_allowed = true;
    words >> word;
    while (words >> word) {
        if (word.starts_with("provider="))
            provider = word.substr(9);
        else if (word == "youtube=off")
            youtube_allowed = false;
        else
            throw std::runtime_error("unknown licence option " + word);
    }
    std::vector<std::string> out;
    for (const auto& line : test::nonblank_lines(c.input)) {
        AssetCandidate candidate;
        candidate.provider = provider;
        candidate.license = as_string(line);
        auto reason = check_asset_licence(candidate, [&] { return youtube_allowed; });
        out.push_back(line + " -> " + reason.value_or("usable"));
    }
    return test::joined_or_none(out);
}

std::string run_pd_scope(const test::Case& c) {
    std::vector<std::string> out;
    for (const auto& line : test::nonblank_lines(c.input)) {
        auto row = json::parse(line);
        auto note = check_commons_pd_scope(row.at(0).get<std::string>(), row.at(1).get<std::string>(),
                                           row.at(2).get<std::string>(), row.at(3).get<bool>());
        out.push_back(note.value_or("no note"));
    }
    return test::joined_or_none(out);
}

std::string run_per_line(const test::Case& c, const std::function<std::string(const std::string&)>& each) {
    std::vector<std::string> out;
    for (const auto& line : test::nonblank_lines(c.input)) out.push_back(each(line));
    return test::joined_or_none(out);
}

std::optional<std::string_view> title_in(const json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get_ref<const std::string&>();
}

std::string run_rank(const test::Case& c) {
    std::vector<std::string> queries;
    bool empty_registry = false;
    std::vector<AssetCandidate> candidates;
    for (const auto& line : test::nonblank_lines(c.input)) {
        if (line.starts_with("queries: "))
            queries = json::parse(line.substr(9)).get<std::vector<std::string>>();
        else if (line == "registry: empty")
            empty_registry = true;
        else
            candidates.push_back(candidate_of(line));
    }
    auto ranked = empty_registry ? rank_asset_candidates(std::move(candidates), queries, Registry{})
                                 : rank_asset_candidates(std::move(candidates), queries);
    std::vector<std::string> ids;
    for (const auto& candidate : ranked) ids.push_back(candidate.id);
    return test::joined_or_none(ids);
}

std::string run_dedupe(const test::Case& c) {
    std::vector<AssetCandidate> candidates;
    for (const auto& line : test::nonblank_lines(c.input)) candidates.push_back(candidate_of(line));
    std::vector<std::string> ids;
    for (const auto& candidate : dedupe_asset_candidates(std::move(candidates))) ids.push_back(candidate.id);
    return test::joined_or_none(ids);
}

// The built-in document with the case's edits applied.
std::string edited_document(const test::Case& c) {
    std::string document(registry_document());
    std::string removed;
    for (const auto& line : test::lines_of(c.input)) {
        if (line.empty()) continue;
        if (line.starts_with("append ")) {
            document += as_string(line.substr(7));
            continue;
        }
        if (line.starts_with("- ")) {
            removed = line.substr(2);
            continue;
        }
        if (!line.starts_with("+")) throw std::runtime_error("an edit line must start with '- ' or '+': " + line);
        std::string added = line.size() > 2 ? line.substr(2) : "";
        auto at = document.find(removed);
        if (removed.empty() || at == std::string::npos || document.find(removed, at + 1) != std::string::npos)
            throw std::runtime_error("the text to replace must occur exactly once: " + removed);
        document.replace(at, removed.size(), added);
        removed.clear();
    }
    return document;
}

std::string run_registry(const test::Case& c) {
    auto read = parse_registry(edited_document(c));
    std::vector<std::string> out{fmt::format("providers: {}", read.providers.size())};
    for (const auto& p : read.providers)
        out.push_back(fmt::format("{} ({}): weight {}, kinds {}, {} best-for, {} topics", p.id, p.name, p.weight,
                                  fmt::join(p.kinds, "+"), p.best_for.size(), p.topics.size()));
    auto space = c.command.find(' ');
    if (space != std::string::npos) {
        auto query = as_string(c.command.substr(space + 1));
        std::vector<std::string_view> ids;
        for (const auto& source : asset_sources) ids.push_back(source.id);
        ids.push_back("loc");
        for (auto id : ids)
            out.push_back(fmt::format("{}: priority {}, {}", id, provider_priority(read, id, query),
                                      provider_fits_topic(read, id, query) ? "fits" : "no fit"));
    }
    return test::joined_or_none(out);
}

std::string run_case(const test::Case& c) {
    std::string verb = c.command.substr(0, c.command.find(' '));
    if (verb == "licence") return run_licence(c);
    if (verb == "pd_scope") return run_pd_scope(c);
    if (verb == "youtube_mode")
        return run_per_line(c, [](const std::string& line) {
            return line + " -> " + std::string(normalize_youtube_footage_mode(as_string(line)));
        });
    if (verb == "youtube_label")
        return run_per_line(c, [](const std::string& line) {
            return line + (is_youtube_licence_label(as_string(line)) ? ": true" : ": false");
        });
    if (verb == "decode")
        return run_per_line(c,
                            [](const std::string& line) { return json(decode_html_entities(as_string(line))).dump(); });
    if (verb == "known_author")
        return run_per_line(c, [](const std::string& line) {
            return line + (is_known_author(as_string(line)) ? ": true" : ": false");
        });
    if (verb == "with_fragment")
        return run_per_line(c, [](const std::string& line) {
            auto row = json::parse(line);
            return with_time_fragment(row.at(0).get<std::string>(), row.at(1).get<double>(), row.at(2).get<double>());
        });
    if (verb == "parse_fragment")
        return run_per_line(c, [](const std::string& line) -> std::string {
            auto range = parse_time_fragment(as_string(line));
            if (!range) return "(none)";
            return fmt::format("{} | {} | {}", range->base, range->start_sec, range->duration_sec);
        });
    if (verb == "similarity")
        return run_per_line(c, [](const std::string& line) {
            auto row = json::parse(line);
            return fmt::format("{:.4f}", title_word_similarity(title_in(row.at(0)), title_in(row.at(1))));
        });
    if (verb == "slug")
        return run_per_line(
            c, [](const std::string& line) { return title_from_url_slug(as_string(line)).value_or("(none)"); });
    if (verb == "score")
        return run_per_line(c, [](const std::string& line) {
            auto candidate = candidate_of(line);
            return fmt::format("{}: {:.3f} {}", candidate.id, asset_candidate_score(candidate),
                               is_strong_candidate(candidate) ? "strong" : "weak");
        });
    if (verb == "rank") return run_rank(c);
    if (verb == "dedupe") return run_dedupe(c);
    if (verb == "priority")
        return run_per_line(c, [](const std::string& line) {
            auto bar = line.find(" | ");
            if (bar == std::string::npos) throw std::runtime_error("expected '<provider> | <query>': " + line);
            auto provider = line.substr(0, bar);
            auto query = line.substr(bar + 3);
            return fmt::format("{}: {} ({})", line, provider_priority(provider, query),
                               provider_fits_topic(provider, query) ? "fits" : "no fit");
        });
    if (verb == "registry") return run_registry(c);
    if (verb == "hint") return prompt_hint(parse_registry(edited_document(c)));
    return "unknown command " + c.command;
}

class CaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(CaseFiles, OutputsMatch) {
    test::check_case_file(fs::path(test::fixtures_dir) / "assets" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(Assets, CaseFiles,
                         ::testing::Values("licence.cases", "metadata.cases", "registry.cases", "ranking.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::assets
