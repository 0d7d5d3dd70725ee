// The Internet Archive's openly licensed films as a clip source: the scene's words cut to a
// few distinctive terms, one advanced search in trusted collections (a wider OR search when it
// finds too little), up to six films checked in parallel and each cut into up to three short
// segments around its thumbnail pictures.
#include "assets/clip_sources.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "assets/source_fetch.hpp"
#include "base/text.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"

namespace qb::assets {

namespace {

constexpr SourceFetch archive_fetch{"Internet Archive", "archive", std::chrono::milliseconds(25'000)};
constexpr std::size_t archive_terms_max = 4;
constexpr std::size_t archive_films_checked = 6;
constexpr std::size_t archive_segments_per_film = 3;
constexpr std::uint32_t archive_max_side = 1920;
constexpr std::uint32_t archive_min_side = 400;
constexpr double archive_min_length_sec = 6;
constexpr double archive_segment_max_sec = 12;
constexpr double archive_segment_min_sec = 4;
// Films at most this long give one segment from the start; longer ones three.
constexpr double archive_short_film_sec = 18;

constexpr std::array<std::string_view, 17> archive_stop_words = {
    "the",     "and",     "old",     "with",     "film",     "shot",     "view",      "video",      "close",
    "footage", "archive", "vintage", "archival", "historic", "newsreel", "cinematic", "historical",
};

struct ArchiveFormat {
    std::string_view name;
    int rank;
};
constexpr std::array<ArchiveFormat, 5> archive_formats = {{
    {"h.264 HD", 4},
    {"h.264", 3},
    {"h.264 IA", 3},
    {"MPEG4", 2},
    {"512Kb MPEG4", 1},
}};

struct ArchiveCollection {
    std::string_view id;
    std::string_view label;
};
constexpr std::array<ArchiveCollection, 3> archive_collections = {{
    {"prelinger", "Prelinger Archives"},
    {"universal_newsreels", "Universal Newsreels"},
    {"fedflix", "FedFlix / US Government"},
}};

struct ArchiveThumb {
    double time_sec = 0;
    std::string name;
};

// The archive's own domain, which the credits show.
std::string archive_domain() {
    auto base = http::endpoint_url("internet_archive");
    if (!base) return "archive.org";
    auto url = http::parse_url(*base);
    return url ? url->host : std::string("archive.org");
}

std::optional<double> archive_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || std::isnan(value)) return std::nullopt;
    return value;
}

// The archive writes a file's length in seconds ("95.3") or as a clock ("01:35.30", "1:02:05"):
// each colon-separated part after the first holds under 60, and only the last has a fraction.
std::optional<double> archive_clock(std::string_view text) {
    double total = 0;
    int parts = 0;
    while (true) {
        auto colon = text.find(':');
        auto part = text.substr(0, colon);
        bool last = colon == std::string_view::npos;
        if (part.empty() || (!last && part.find('.') != std::string_view::npos)) return std::nullopt;
        if (part.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
        auto value = archive_decimal(part);
        if (!value || (parts > 0 && *value >= 60)) return std::nullopt;
        total = total * 60 + *value;
        if (++parts > 3) return std::nullopt;
        if (last) break;
        text.remove_prefix(colon + 1);
    }
    return total;
}

// A number or a text holding one.
std::optional<double> archive_number(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return archive_decimal(value->get_ref<const std::string&>());
    return std::nullopt;
}

// A file's length: seconds as a number or a text, or the clock form.
std::optional<double> archive_length(const nlohmann::json* value) {
    if (value && value->is_string() && value->get_ref<const std::string&>().find(':') != std::string::npos)
        return archive_clock(value->get_ref<const std::string&>());
    return archive_number(value);
}

// Negative values count as 0, fractions are cut off, large values are held at the 32-bit top.
std::uint32_t archive_pixels(const nlohmann::json* value) {
    auto number = archive_number(value);
    if (!number || *number <= 0) return 0;
    if (*number >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(*number);
}

std::optional<ArchiveFileCandidate> archive_file_candidate(const nlohmann::json& file) {
    auto name = json_member_text(file, "name");
    auto format = json_member_text(file, "format");
    if (!name || !format || !base::ascii_lower(*name).ends_with(".mp4")) return std::nullopt;
    auto known = std::find_if(archive_formats.begin(), archive_formats.end(),
                              [&](const ArchiveFormat& f) { return f.name == *format; });
    if (known == archive_formats.end()) return std::nullopt;
    ArchiveFileCandidate r{*name, 0, archive_pixels(json_member(file, "width")),
                           archive_pixels(json_member(file, "height")), known->rank};
    if (std::max(r.width, r.height) > archive_max_side) return std::nullopt;
    auto length = archive_length(json_member(file, "length"));
    if (!length || *length < archive_min_length_sec) return std::nullopt;
    r.length_sec = *length;
    return r;
}

}  // namespace

std::vector<ArchiveFileCandidate> pick_archive_video_files(const nlohmann::json& files) {
    std::vector<ArchiveFileCandidate> candidates;
    if (!files.is_array()) return candidates;
    for (const auto& file : files)
        if (auto candidate = archive_file_candidate(file)) candidates.push_back(std::move(*candidate));
    return candidates;
}

namespace {

std::string archive_base_name(std::string_view name) {
    auto dot = name.rfind('.');
    std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    while (base.ends_with("_512kb")) base.remove_suffix(6);
    while (base.ends_with(".ia")) base.remove_suffix(3);
    return std::string(base);
}

std::optional<ArchiveThumb> archive_thumb(const nlohmann::json& file, std::string_view base_name) {
    constexpr std::string_view marker = ".thumbs/";
    if (json_member_text(file, "format") != "Thumbnail") return std::nullopt;
    auto name = json_member_text(file, "name");
    if (!name) return std::nullopt;
    auto at = name->find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::string_view prefix = std::string_view(*name).substr(0, at);
    if (!prefix.starts_with(base_name) && !base_name.starts_with(prefix)) return std::nullopt;
    std::string_view behind = std::string_view(*name).substr(at + marker.size());
    auto underscore = behind.rfind('_');
    std::string_view stamp = underscore == std::string_view::npos ? behind : behind.substr(underscore + 1);
    while (stamp.ends_with(".jpg")) stamp.remove_suffix(4);
    auto time = archive_decimal(stamp);
    if (!time) return std::nullopt;
    return ArchiveThumb{*time, *name};
}

std::string archive_credit(const nlohmann::json& metadata) {
    auto domain = archive_domain();
    const auto* inner = json_member(metadata, "metadata");
    const auto* collection = inner ? json_member(*inner, "collection") : nullptr;
    std::string label = domain;
    if (collection && collection->is_array() && !collection->empty() && collection->front().is_string()) {
        label = collection->front().get<std::string>();
        for (const auto& known : archive_collections)
            if (known.id == label) label = std::string(known.label);
    }
    return fmt::format("{} ({})", label, domain);
}

bool is_archive_numeral_word(std::string_view word) {
    return std::all_of(word.begin(), word.end(), [](char c) { return (c >= '0' && c <= '9') || c == 's'; });
}

bool archive_keeps_character(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c == '-';
    auto u = static_cast<UChar32>(c);
    if (c > 0xA9 && u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(u);
    return c > 0xB1 && (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER);
}

std::string archive_join(const std::vector<std::string>& terms, std::string_view separator) {
    return fmt::format("{}", fmt::join(terms, separator));
}

nlohmann::json archive_identifier_value(const nlohmann::json& doc) {
    const auto* id = json_member(doc, "identifier");
    return id ? *id : nlohmann::json();
}

}  // namespace

std::vector<std::string> archive_search_terms(std::string_view query) {
    std::string cleaned;
    for (std::size_t pos = 0; pos < query.size();) {
        auto start = pos;
        auto c = base::next_scalar(query, pos);
        if (archive_keeps_character(c))
            cleaned.append(query.substr(start, pos - start));
        else
            cleaned += ' ';
    }
    std::vector<std::string> terms;
    for (auto piece : base::split_white(cleaned)) {
        if (terms.size() == archive_terms_max) break;
        auto word = base::to_lower(piece);
        if (word.size() <= 2 || base::is_one_of(archive_stop_words, word) || is_archive_numeral_word(word)) continue;
        terms.push_back(std::move(word));
    }
    return terms;
}

std::string archive_rows_text(std::uint32_t count) {
    return std::to_string(std::min<std::uint32_t>(count - count / 2, 6) + 2);
}

std::optional<ArchiveLicence> licence_url_is_free(std::string_view url) {
    auto lower = base::ascii_lower(url);
    auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    if (has("/publicdomain/zero")) return ArchiveLicence{"CC0 1.0", false};
    if (has("/publicdomain/mark") || has("/licenses/publicdomain")) return ArchiveLicence{"Public domain", false};
    if (has("/licenses/by-sa/")) return ArchiveLicence{"CC BY-SA", true};
    if (has("/licenses/by/")) return ArchiveLicence{"CC BY", true};
    return std::nullopt;
}

std::string archive_download_url(std::string_view identifier, std::string_view name) {
    auto path = fmt::format("/download/{}/{}", identifier, replace_every(percent_encode_unreserved(name), "%2F", "/"));
    return http::endpoint_url("internet_archive", path).value_or("");
}

bool is_safe_archive_identifier(std::string_view identifier) {
    if (identifier.empty()) return false;
    bool only_dots = std::all_of(identifier.begin(), identifier.end(), [](char c) { return c == '.'; });
    bool allowed = std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
    return allowed && !only_dots;
}

Result<nlohmann::json> archive_get_json(std::string_view url,
                                        const std::vector<std::pair<std::string, std::string>>& params) {
    return source_get_json(archive_fetch, url, params);
}

Result<std::vector<nlohmann::json>> archive_advanced_search(std::string_view rows, std::string_view terms) {
    auto url = TRY(http::endpoint_url("internet_archive", "/advancedsearch.php"));
    auto q =
        fmt::format("(title:({0}) OR subject:({0}) OR description:({0})) AND mediatype:movies AND {1} AND licenseurl:*",
                    terms, "collection:(prelinger OR universal_newsreels OR fedflix OR nasa)");
    auto answer = TRY(archive_get_json(url, {{"q", q},
                                             {"fl[]", "identifier"},
                                             {"fl[]", "title"},
                                             {"fl[]", "licenseurl"},
                                             {"fl[]", "year"},
                                             {"rows", std::string(rows)},
                                             {"output", "json"}}));
    const auto* response = json_member(answer, "response");
    const auto* docs = response ? json_member(*response, "docs") : nullptr;
    if (!docs || !docs->is_array()) return std::vector<nlohmann::json>{};
    return std::vector<nlohmann::json>(docs->begin(), docs->end());
}

ArchiveCheck check_archive_item(std::string_view query, const nlohmann::json& doc) {
    auto identifier = json_member_text(doc, "identifier");
    if (!identifier) return std::string("missing identifier");
    auto licence_url = json_member_text(doc, "licenseurl");
    auto licence = licence_url ? licence_url_is_free(*licence_url) : std::nullopt;
    if (!licence) return std::string("unsuitable licence");
    // The search drops such documents already; a direct caller gets no path changed either.
    if (!is_safe_archive_identifier(*identifier)) return std::string("missing identifier");

    auto metadata_url = http::endpoint_url("internet_archive", fmt::format("/metadata/{}", *identifier));
    if (!metadata_url) return metadata_url.error().display();
    auto metadata = archive_get_json(*metadata_url, {});
    if (!metadata) return metadata.error().display();

    static const nlohmann::json no_files = nlohmann::json::array();
    const auto* found_files = json_member(*metadata, "files");
    const nlohmann::json& files = found_files && found_files->is_array() ? *found_files : no_files;
    auto renditions = pick_archive_video_files(files);
    std::stable_sort(renditions.begin(), renditions.end(), [](const auto& a, const auto& b) {
        auto pa = static_cast<std::uint32_t>(a.width * a.height);
        auto pb = static_cast<std::uint32_t>(b.width * b.height);
        if (pa != pb) return pa > pb;
        return a.rank > b.rank;
    });
    if (renditions.empty()) return std::string("no playable MP4");
    const auto& chosen = renditions.front();
    if (std::max(chosen.width, chosen.height) < archive_min_side)
        return fmt::format("resolution too low {}×{}", chosen.width, chosen.height);

    auto base_name = archive_base_name(chosen.name);
    std::vector<ArchiveThumb> thumbs;
    for (const auto& file : files)
        if (auto t = archive_thumb(file, base_name)) thumbs.push_back(std::move(*t));
    std::stable_sort(thumbs.begin(), thumbs.end(),
                     [](const ArchiveThumb& a, const ArchiveThumb& b) { return a.time_sec < b.time_sec; });

    double length = chosen.length_sec;
    auto title = json_member_text(doc, "title").value_or(*identifier);
    std::string year;
    if (const auto* value = json_member(doc, "year")) {
        if (value->is_string())
            year = fmt::format(" ({})", value->get<std::string>());
        else if (value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0))
            year = fmt::format(" ({})", value->get<std::uint64_t>());
    }
    auto credit = archive_credit(*metadata);
    auto rendition_url = archive_download_url(*identifier, chosen.name);

    std::vector<AssetCandidate> segments;
    if (thumbs.empty()) return segments;
    std::vector<double> targets = length <= archive_short_film_sec
                                      ? std::vector<double>{0}
                                      : std::vector<double>{0.22 * length, 0.5 * length, 0.75 * length};
    for (double target : targets) {
        const ArchiveThumb* nearest = &thumbs.front();
        for (const auto& t : thumbs)
            if (std::abs(t.time_sec - target) < std::abs(nearest->time_sec - target)) nearest = &t;
        double start = nearest->time_sec;
        if (!(std::abs(start - target) < 0.15 * length + 30)) continue;
        double span = std::min(length - start - 0.5, archive_segment_max_sec);
        if (span < archive_segment_min_sec) continue;
        auto whole_seconds = start <= 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(start);
        auto id_end = fmt::format(":{}", whole_seconds);
        if (std::any_of(segments.begin(), segments.end(),
                        [&](const AssetCandidate& c) { return c.id.ends_with(id_end); }))
            continue;

        AssetCandidate c;
        c.id = fmt::format("archive:{}:{}", *identifier, whole_seconds);
        c.provider = "archive";
        c.kind = "video";
        c.url = start <= 0.5 && span >= length - 1 ? rendition_url : with_time_fragment(rendition_url, start, span);
        c.thumb_url = archive_download_url(*identifier, nearest->name);
        c.width = chosen.width;
        c.height = chosen.height;
        c.duration_sec = span;
        c.title = fmt::format("{}{} – archival film, segment {:.0f}:{:02.0f}", title, year, std::floor(start / 60),
                              std::fmod(start, 60));
        c.author = credit;
        c.source_page = http::endpoint_url("internet_archive", fmt::format("/details/{}", *identifier)).value_or("");
        c.license = licence->text;
        std::string https_licence = *licence_url;
        if (auto at = https_licence.find("http://"); at != std::string::npos) https_licence.replace(at, 7, "https://");
        c.license_url = std::move(https_licence);
        c.attribution_required = licence->attribution_required;
        c.query = std::string(query);
        segments.push_back(std::move(c));
        if (segments.size() == archive_segments_per_film) break;
    }
    return segments;
}

Result<std::vector<AssetCandidate>> search_internet_archive(const ProviderQuery& query, const ArchiveLog& log) {
    if (!query.video) return std::vector<AssetCandidate>{};
    pace_source_requests("archive", pacing::archive);
    auto terms = archive_search_terms(query.query);
    if (terms.empty()) return std::vector<AssetCandidate>{};
    auto rows = archive_rows_text(query.count);
    auto docs = TRY(archive_advanced_search(rows, archive_join(terms, " ")));
    if (terms.size() >= 2 && docs.size() < 2) {
        // The wider search only adds; when it fails, the films already found still count.
        auto wider = archive_advanced_search(rows, archive_join(terms, " OR "));
        if (!wider) {
            if (log) log(fmt::format("Internet Archive {}: {}", query.query, wider.error().display()));
        } else {
            for (auto& doc : *wider) {
                auto id = archive_identifier_value(doc);
                bool known = std::any_of(docs.begin(), docs.end(), [&](const nlohmann::json& have) {
                    return archive_identifier_value(have) == id;
                });
                if (!known) docs.push_back(std::move(doc));
            }
        }
    }

    std::vector<nlohmann::json> kept;
    for (auto& doc : docs) {
        if (kept.size() == archive_films_checked) break;
        auto licence_url = json_member_text(doc, "licenseurl");
        if (!licence_url || !licence_url_is_free(*licence_url)) continue;
        // An identifier goes into request paths: one that could change a path is never used.
        if (auto id = json_member_text(doc, "identifier"); id && !is_safe_archive_identifier(*id)) continue;
        kept.push_back(std::move(doc));
    }

    std::vector<ArchiveCheck> checks(kept.size(), ArchiveCheck(std::string("thread error")));
    {
        std::vector<std::jthread> workers;
        workers.reserve(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i)
            workers.emplace_back([&, i, job = jobs::current_job()] {
                // The job's cancel reaches the item's requests on this thread too.
                jobs::CurrentJobScope scope(job);
                try {
                    checks[i] = check_archive_item(query.query, kept[i]);
                } catch (...) {
                    checks[i] = std::string("thread error");
                }
            });
    }

    std::vector<std::vector<AssetCandidate>> films;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (auto* reason = std::get_if<std::string>(&checks[i])) {
            if (log)
                log(fmt::format("Internet Archive {}: {}", json_member_text(kept[i], "identifier").value_or("?"),
                                *reason));
            continue;
        }
        films.push_back(std::move(std::get<std::vector<AssetCandidate>>(checks[i])));
    }
    std::vector<AssetCandidate> found;
    for (std::size_t round = 0; round < archive_segments_per_film; ++round)
        for (auto& film : films)
            if (round < film.size()) found.push_back(std::move(film[round]));
    if (found.size() > query.count) found.resize(query.count);
    return found;
}

}  // namespace qb::assets
