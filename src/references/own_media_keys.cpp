// The keys of the user's files, file addresses, and the subtitles of linked videos.
#include <sys/stat.h>

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "assets/assets.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "references/own_media.hpp"

namespace qb::references {

namespace fs = std::filesystem;

std::string own_media_key(const fs::path& path) {
    long long size = 0, modified = 0;
    struct stat st {};
    // stat follows symbolic links, so a link is keyed by the size and time of its target. A
    // modification time before 1970 counts as 0.
    if (::stat(path.c_str(), &st) == 0) {
        size = static_cast<long long>(st.st_size);
        modified = st.st_mtime > 0 ? static_cast<long long>(st.st_mtime) : 0;
    }
    // The path is hashed as given, without being made absolute, so two spellings of one file get
    // two keys. Previews and shot caches are found by this key alone: changing the format makes
    // all existing ones unreachable.
    return base::sha256_hex(fmt::format("{}|{}|{}", path.string(), size, modified));
}

std::string path_to_file_url(const fs::path& path) {
    const std::string& text = path.native();
    if (!path.is_absolute()) {
        std::string slashed = text;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        return "file:///" + slashed;
    }
    auto keep = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    };
    std::string url = "file://";
    for (unsigned char c : text) {
        if (keep(c))
            url += static_cast<char>(c);
        else
            url += fmt::format("%{:02X}", c);
    }
    return url;
}

std::optional<double> parse_vtt_timestamp(std::string_view text) {
    std::string cleaned(base::trim(text));
    std::replace(cleaned.begin(), cleaned.end(), ',', '.');
    double total = 0;
    std::size_t start = 0;
    while (true) {
        auto end = cleaned.find(':', start);
        auto part = std::string_view(cleaned).substr(start, end == std::string::npos ? std::string::npos : end - start);
        double value = 0;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The whole part must be consumed, so "5s" fails, as does the empty part in "1::2".
        // from_chars also accepts "inf" and "nan", which the finiteness test turns away.
        if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || !std::isfinite(value))
            return std::nullopt;
        // Each further part shifts the earlier ones up by a factor of 60: "01:02:03.5" runs
        // through 1 and 62 to 3723.5.
        total = total * 60 + value;
        if (end == std::string::npos) return total;
        start = end + 1;
    }
}

namespace {

// Everything between "<" and the next ">" removed, both included; a "<" that is never closed
// stays as it is.
std::string without_vtt_tags(std::string_view line) {
    // For example "<c>Hi</c> a < b" gives "Hi a < b": the last "<" has no closing partner, so the
    // loop ends and the rest is copied.
    std::string out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        auto open = line.find('<', pos);
        if (open == std::string_view::npos) break;
        auto close = line.find('>', open);
        if (close == std::string_view::npos) break;
        out.append(line.substr(pos, open - pos));
        pos = close + 1;
    }
    out.append(line.substr(std::min(pos, line.size())));
    return out;
}

struct VttTiming {
    double start = 0;
    double end = 0;
};

std::optional<VttTiming> vtt_timing_line(std::string_view line) {
    auto arrow = line.find("-->");
    if (arrow == std::string_view::npos) return std::nullopt;
    auto start = parse_vtt_timestamp(line.substr(0, arrow));
    // Only the first word after the arrow is the end time; cue settings such as "align:start" may
    // follow it and are ignored.
    auto words = base::split_white(line.substr(arrow + 3));
    if (!start || words.empty()) return std::nullopt;
    auto end = parse_vtt_timestamp(words.front());
    if (!end) return std::nullopt;
    return VttTiming{*start, *end};
}

}  // namespace

std::vector<SubtitleCue> parse_vtt_cues(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::vector<SubtitleCue> cues;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto timing = vtt_timing_line(lines[i]);
        if (!timing) continue;
        // This loop advances the outer index, so the cue's text lines are not examined again as
        // timing lines. It stops at the blank line that ends the cue.
        for (++i; i < lines.size() && !base::trim(lines[i]).empty(); ++i) {
            // Tags go before entities are decoded; the other way round, an escaped "&lt;b&gt;"
            // would become a tag and vanish from the spoken text.
            auto cleaned = std::string(base::trim(assets::decode_html_entities(without_vtt_tags(lines[i]))));
            if (cleaned.empty()) continue;
            // Recomputed for each line because adding a cue can move the vector's storage. The
            // window covers kept cues only, so a sentence spoken again after three others is kept.
            auto recent = cues.size() > 3 ? cues.end() - 3 : cues.begin();
            bool repeated =
                std::any_of(recent, cues.end(), [&](const SubtitleCue& cue) { return cue.text == cleaned; });
            if (!repeated) cues.push_back({std::move(cleaned), timing->start, timing->end});
        }
    }
    return cues;
}

std::string subtitle_language_spec(std::string_view language) {
    // Without a "-" the find gives npos and the whole code is used: "de" gives "de.*,en.*", and
    // "en-GB" counts as English.
    auto code = base::ascii_lower(language.substr(0, language.find('-')));
    if (code == "en") return "en.*";
    return fmt::format("{}.*,en.*", code);
}

}  // namespace qb::references
