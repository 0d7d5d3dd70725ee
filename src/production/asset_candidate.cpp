/*
 * Converts AssetCandidate records to and from JSON and carries a time range in the fragment of a
 * URL. One field table drives writing, reading and key lookup, and the two form-specific parsers
 * turn away the opposite JSON form before using the common reader. The fragment functions stand
 * apart from the JSON code and form a pair: one writes `#t=start,end`, the other reads it back as
 * a start and a duration.
 */
#include "production/asset_candidate.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::production {

// The optional values may be missing from an object, but an array gives all 15.
QB_JSON_RECORD(AssetCandidate) {
    // The order matters: match_asset_candidate_field answers positions in this table.
    static constexpr json::Field fields[] = {
        json::field<&AssetCandidate::id>("id"),
        json::field<&AssetCandidate::provider>("provider"),
        json::field<&AssetCandidate::kind>("kind"),
        json::field<&AssetCandidate::url>("url"),
        json::field<&AssetCandidate::thumb_url>("thumbUrl").required_in_array_form(),
        json::field<&AssetCandidate::width>("width"),
        json::field<&AssetCandidate::height>("height"),
        json::field<&AssetCandidate::duration_sec>("durationSec").required_in_array_form(),
        json::field<&AssetCandidate::title>("title").required_in_array_form(),
        json::field<&AssetCandidate::author>("author").required_in_array_form(),
        json::field<&AssetCandidate::source_page>("sourcePage").required_in_array_form(),
        json::field<&AssetCandidate::license>("license"),
        json::field<&AssetCandidate::license_url>("licenseUrl").required_in_array_form(),
        json::field<&AssetCandidate::attribution_required>("attributionRequired"),
        json::field<&AssetCandidate::query>("query"),
    };
    // Stops the build when a field is added or removed without the count being changed to match.
    static_assert(std::size(fields) == asset_candidate_field_count);
    return {"AssetCandidate", fields};
}

nlohmann::json asset_candidate_to_value(const AssetCandidate& candidate) {
    // A candidate holds no file paths, so its value form cannot fail.
    auto value = json::write_value(candidate);
    return value ? std::move(*value) : nlohmann::json();
}

json::Read<AssetCandidate> asset_candidate_from_value(const nlohmann::json& value) {
    return json::read_value<AssetCandidate>(value);
}

json::Read<AssetCandidate> parse_asset_candidate_text(std::string_view text) {
    return json::read_text<AssetCandidate>(text);
}

namespace {

// The error of a value of the other form: the record reader would take it, these entries do not.
json::Read<AssetCandidate> wrong_form(std::string found) {
    json::RecordError error;
    error.kind = json::ReadErrorKind::invalid_type;
    error.subject = std::move(found);
    error.expected = "struct AssetCandidate";
    return tl::unexpected(std::move(error));
}

}  // namespace

json::Read<AssetCandidate> parse_asset_candidate_value(const nlohmann::json& object) {
    // Only an array is refused here; numbers, strings and null go on to the reader, which judges
    // them itself.
    if (object.is_array()) return wrong_form("sequence");
    return json::read_value<AssetCandidate>(object);
}

json::Read<AssetCandidate> parse_asset_candidate_seq(const nlohmann::json& array) {
    if (array.is_object()) return wrong_form("map");
    return json::read_value<AssetCandidate>(array);
}

// Keys are compared exactly, case included: "id" gives 0 and "thumbUrl" gives 4, while "thumb_url"
// gives nullopt.
std::optional<std::size_t> match_asset_candidate_field(std::string_view key) {
    auto fields = json_record(json::Tag<AssetCandidate>{}).fields;
    for (std::size_t k = 0; k < fields.size(); ++k)
        if (fields[k].key == key) return k;
    return std::nullopt;
}

namespace {

// A decimal number that makes up the whole text; infinities and NaN are no time.
std::optional<double> read_seconds(std::string_view text) {
    double value = 0;
    // from_chars ignores the locale and skips no leading blanks, hence the trimming by the caller.
    // It stops at the first character that does not fit, so "12.5s" fails the check of `end`.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

// Replaces any fragment already there. The second number is the end, not the length: "v.mp4#x"
// with start 2 and duration 3.5 gives "v.mp4#t=2.0,5.5". Times are rounded to tenths.
std::string with_time_fragment(std::string_view url, double start_sec, double duration_sec) {
    return fmt::format("{}#t={:.1f},{:.1f}", url.substr(0, url.find('#')), start_sec, start_sec + duration_sec);
}

std::optional<TimeFragment> parse_time_fragment(std::string_view url) {
    auto marker = url.find("#t=");
    if (marker == std::string_view::npos) return std::nullopt;
    std::string_view range = url.substr(marker + 3);
    auto comma = range.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto start = read_seconds(base::trim(range.substr(0, comma)));
    auto end = read_seconds(base::trim(range.substr(comma + 1)));
    // An empty or reversed range is refused, so "#t=2.0,2.0" gives nullopt.
    if (!start || !end || *start < 0 || *start >= *end) return std::nullopt;
    // For "v.mp4#t=2.0,5.5" this holds "v.mp4", 2 and 3.5.
    return TimeFragment{std::string(url.substr(0, marker)), *start, *end - *start};
}

}  // namespace qb::production
