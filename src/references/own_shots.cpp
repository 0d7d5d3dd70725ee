// The shots of the user's own videos: scene cuts from ffmpeg's scene score, pieces of two to six
// seconds with a preview each, kept in a shot cache beside the previews. The asset download cuts
// a chosen piece out of its video.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "http/http.hpp"
#include "references/internal.hpp"
#include "references/own_media.hpp"
#include "references/reference_videos.hpp"
#include "videoplatform/tool_files.hpp"

namespace qb::references {

namespace fs = std::filesystem;
using nlohmann::json;
namespace {

constexpr std::size_t spoken_text_max = 160;

// Minutes do not roll over into hours: 125.9 seconds give "2:05" and 3725 seconds give "62:05".
std::string piece_clock_text(double seconds) {
    auto whole = static_cast<long long>(std::floor(std::max(0.0, seconds)));
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

// The candidates of a shot cache when it is version 1 and all its previews exist.
std::optional<std::vector<AssetCandidate>> read_shot_cache(const fs::path& file) {
    auto text = base::read_file(file);
    if (!text) return std::nullopt;
    auto document = json::parse(*text, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    auto version = document.find("v");
    // A hit is returned without looking at the video again, so a change to the cutting rules or
    // the titles reaches videos already analysed only when this number is raised here and in
    // write_shot_cache together.
    if (version == document.end() || !version->is_number() || *version != 1) return std::nullopt;
    // A list that cannot be read is a miss, not an empty answer: the video is analysed again
    // rather than never offering its shots.
    auto list = document.find("items");
    if (list == document.end() || !list->is_array()) return std::nullopt;
    std::vector<AssetCandidate> items;
    for (const auto& value : *list) {
        auto candidate = production::parse_asset_candidate_value(value);
        if (!candidate) return std::nullopt;
        items.push_back(std::move(*candidate));
    }
    // Previews are separate files and can disappear on their own. One missing preview rejects the
    // whole cache, but the new analysis reuses those still present. An empty list passes, so a
    // video that gave no pieces is not analysed again either.
    for (const auto& item : items) {
        if (!item.thumb_url) return std::nullopt;
        auto preview = http::file_url_to_path(*item.thumb_url);
        if (!preview || !videoplatform::files::is_regular(*preview)) return std::nullopt;
    }
    return items;
}

// A failed write is ignored because it only costs another analysis in the next run.
void write_shot_cache(const fs::path& file, const std::vector<AssetCandidate>& items) {
    json list = json::array();
    for (const auto& item : items) list.push_back(production::asset_candidate_to_value(item));
    (void)base::write_file_atomic(file, json{{"v", 1}, {"items", std::move(list)}}.dump());
}

fs::path shot_preview_path(const fs::path& own, std::string_view key, std::int64_t tenths) {
    return own / fmt::format("{}_{}.jpg", key, tenths);
}

}  // namespace

std::vector<double> parse_showinfo_times(std::string_view stderr_text) {
    return parse_showinfo_times(stderr_text, "Parsed_showinfo");
}

std::vector<double> keep_cut_times(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::vector<double> kept;
    // The distance is measured from the last kept cut and not from the last one seen: 1.0, 1.4 and
    // 1.8 give 1.0 and 1.8.
    for (double t : times)
        if (kept.empty() || t - kept.back() >= 0.5) kept.push_back(t);
    return kept;
}

std::vector<ShotPiece> own_shot_pieces(const std::vector<double>& kept_cuts, double analysed_sec) {
    // Cuts within 0.3 seconds of either end are left out, as the start and end of the analysed
    // stretch are bounds already.
    std::vector<double> bounds = {0};
    for (double t : kept_cuts)
        if (t > 0.3 && t < analysed_sec - 0.3) bounds.push_back(t);
    bounds.push_back(analysed_sec);
    std::vector<ShotPiece> pieces;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        // The quarter second keeps a piece clear of the cuts around it. A shot therefore needs at
        // least 2.5 seconds to give a piece at all.
        double s = bounds[i] + 0.25, e = bounds[i + 1] - 0.25;
        while (s < e) {
            // A shot from 0 to 20 seconds runs from 0.25 to 19.75 and gives two pieces of 6
            // seconds, starting at 0.3 and 10.3; the next start, 20.25, lies past the end.
            // Rounding moves a start by at most 0.05 seconds, which the quarter-second margin
            // absorbs.
            double length = std::min(e - s, 6.0);
            if (length < 2) break;
            auto tenths = static_cast<std::int64_t>(std::llround(s * 10));
            // The length is cut a hair above the tenth, so that 2.3 computed as 2.2999… stays 2.3.
            pieces.push_back({.start = static_cast<double>(tenths) / 10,
                              .length = std::floor(length * 10 + 1e-6) / 10,
                              .tenths = std::max<std::int64_t>(tenths, 0)});
            s += 10;
        }
    }
    // Multiplying before dividing spreads the choice over the whole list: of 100 pieces it takes
    // 0, 2, 4, 6, 8, 10 and so on up to 97. As there are more pieces than places, no index comes
    // up twice.
    if (pieces.size() > own_shot_pieces_max) {
        std::vector<ShotPiece> spread;
        for (std::size_t j = 0; j < own_shot_pieces_max; ++j)
            spread.push_back(pieces[pieces.size() * j / own_shot_pieces_max]);
        pieces = std::move(spread);
    }
    return pieces;
}

std::string own_piece_title(std::string_view name, const ShotPiece& piece, const std::vector<SubtitleCue>& cues) {
    double end = piece.start + piece.length;
    std::string spoken;
    for (const auto& cue : cues) {
        // Touching is not overlapping: a cue that ends exactly where the piece starts is left out.
        if (!(cue.end > piece.start && cue.start < end)) continue;
        if (!spoken.empty()) spoken += ' ';
        spoken += cue.text;
    }
    // The limit applies to the joined text of all overlapping cues, so a long first cue can crowd
    // out the later ones.
    spoken = std::string(base::first_scalars(spoken, spoken_text_max));
    return fmt::format("{} [{}\u2013{}]{}", name, piece_clock_text(piece.start), piece_clock_text(end),
                       spoken.empty() ? std::string() : fmt::format(" \u2013 spoken: \"{}\"", spoken));
}

Result<std::vector<AssetCandidate>> detect_own_shots(const OwnVideoSource& source, const fs::path& own,
                                                     const fs::path& ffmpeg, const fs::path& ffprobe) {
    // A hit returns before the video is probed, with titles and source page as they were stored.
    // For a local file the key changes with the file, so a stale cache is not found.
    auto cache_file = own / (source.key + ".json");
    if (auto cached = read_shot_cache(cache_file)) return *cached;

    auto probe = TRY(ffmpeg::probe_media_file(ffprobe, source.path));
    // An unknown duration counts as 0 and is refused. The negated comparison also refuses NaN,
    // which a plain "duration < 2" would let through.
    double duration = probe.duration_sec.value_or(0);
    if (probe.video_streams == 0 || !(duration >= 2))
        return fail(AppError::invalid(fmt::format("{}: no usable picture", source.name)));
    detail::note(source.log, fmt::format("Own footage: finding shots in {} ({:.0f} s)\u2026", source.name, duration));

    double analysed = std::min(duration, own_shot_analysis_max_sec);
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-threads", "2"};
    // This is a decoder option and has to come before the "-i" it applies to. Decoding key frames
    // alone keeps long videos quick, at the price of cut times that fall on key frames.
    if (duration > own_shot_key_frames_above_sec) args.insert(args.end(), {"-skip_frame", "nokey"});
    // select passes only frames whose scene score exceeds 0.32, so showinfo prints one line per
    // cut, and the null output discards the pictures. The log level must not be lowered to "error"
    // as in the preview runs: showinfo writes at info level, and its lines on stderr are the
    // result.
    args.insert(args.end(), {"-i", ffmpeg::input_file_arg(source.path), "-t", fmt::format("{:.0f}", analysed), "-an",
                             "-sn", "-vf", "scale=320:-2,select='gt(scene,0.32)',showinfo", "-f", "null", "-"});
    // If the run cannot be made, the list stays empty and the analysed stretch counts as one shot,
    // which still gives a piece every ten seconds.
    std::vector<double> cuts;
    if (auto scene = videoplatform::files::run_tool(ffmpeg, std::move(args)))
        cuts = keep_cut_times(parse_showinfo_times(scene->stderr_text));

    auto width = probe.width && *probe.width > 0 ? static_cast<std::uint32_t>(*probe.width) : 1920u;
    auto height = probe.height && *probe.height > 0 ? static_cast<std::uint32_t>(*probe.height) : 1080u;
    auto video_url = path_to_file_url(source.path);
    std::vector<AssetCandidate> items;
    for (const auto& piece : own_shot_pieces(cuts, analysed)) {
        auto preview = shot_preview_path(own, source.key, piece.tenths);
        if (!videoplatform::files::is_regular(preview)) {
            // The still comes from the middle of the piece, so a piece at 10.3 of 6 seconds is
            // shown at 13.30. With "-ss" before "-i" ffmpeg seeks in the input and need not decode
            // everything up to that point.
            auto made =
                videoplatform::files::run_tool(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-ss",
                                                        fmt::format("{:.2f}", piece.start + piece.length / 2), "-i",
                                                        ffmpeg::input_file_arg(source.path), "-frames:v", "1", "-vf",
                                                        "scale='min(640,iw)':-2", "-q:v", "4", preview.string()});
            // ffmpeg can end successfully without having written a frame, so the file itself is
            // checked too. A piece without a preview is dropped, because read_shot_cache would
            // reject the whole list over it.
            if (!made || !made->exit.success() || !videoplatform::files::is_regular(preview)) continue;
        }
        // Nothing is cut here: the address is that of the whole video with the piece's start and
        // length as a time fragment. The id is built from key and tenths, so it stays the same
        // from run to run.
        items.push_back(AssetCandidate{
            .id = fmt::format("user:{}:{}", source.key, piece.tenths),
            .provider = "user",
            .kind = "video",
            .url = assets::with_time_fragment(video_url, piece.start, piece.length),
            .thumb_url = path_to_file_url(preview),
            .width = width,
            .height = height,
            .duration_sec = piece.length,
            .title = own_piece_title(source.name, piece, source.cues),
            .author = std::string("Customer's own footage"),
            .source_page = source.source_page,
            .license = std::string(own_material_licence),
            .license_url = std::nullopt,
            .attribution_required = false,
            .query = "own footage",
        });
    }
    detail::note(source.log, fmt::format("Own footage: {} \u2013 {} shots, {} usable segments", source.name,
                                         cuts.size() + 1, items.size()));
    // The cache comes last, after its previews exist. A run that stops earlier leaves no cache,
    // and the next one picks up the previews already made.
    write_shot_cache(cache_file, items);
    return items;
}

}  // namespace qb::references
