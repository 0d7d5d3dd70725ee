// Review lines, frame grabs, contact sheets and review scores.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cinematic/reviews.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "jobs/jobs.hpp"
#include "platform/platform.hpp"
#include "production/store.hpp"
#include "state/app_state.hpp"

namespace qb::cinematic {

namespace {

// The trailing space is part of the match, so "shows:" directly followed by a word is left alone.
constexpr std::string_view shows_prefix = "shows: ";
// The cut can fall in the middle of a value, so the props in a review line are for reading and
// cannot be parsed back.
constexpr std::size_t graphic_props_chars = 260;
// A verdict shorter than this says nothing; a picture brief must be longer than this and is cut.
constexpr std::size_t least_verdict_chars = 12;
// Counted in bytes, unlike the two character limits beside it, so accented letters weigh more: a
// brief of 20 bytes is dropped and one of 21 is kept.
constexpr std::size_t least_brief_bytes = 20;
constexpr std::size_t brief_chars = 600;

// The props of a graphic as compact JSON (invalid UTF-8 replaced, so that writing never throws).
std::string compact(const nlohmann::json& value) {
    // Line breaks inside strings come out escaped, so props cannot split the single review line
    // they are placed in.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Strips repeated prefixes too: "shows: shows: a mill" becomes "a mill". The result is a view into
// `note`, so it lives only as long as the caller's string.
std::string_view without_shows_prefixes(std::string_view note) {
    while (note.starts_with(shows_prefix)) note.remove_prefix(shows_prefix.size());
    return note;
}

// A decimal number of a whole text, as the score reader takes it ("+7" and "7." included).
std::optional<double> parse_decimal_text(std::string_view text) {
    // std::from_chars accepts a minus but not a plus, so one plus is removed by hand.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "7 points" stops at the space and is refused, while
    // "7." is read to its end.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Converting a double outside the 64-bit range to an integer is undefined behaviour, so such
// values are caught before the cast. The text "nan" or "inf" also parses as a number and ends up
// here, giving 0 and the maximum.
std::int64_t round_saturating(double value) {
    if (std::isnan(value)) return 0;
    value = std::round(value);
    // 2^63 is exactly representable; everything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    // The largest 64-bit integer has no exact double, so the upper test is against 2^63 with >=.
    // The lower bound -2^63 is itself a valid result, hence the strict < below.
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// A private folder of one grab, made exclusively (mode 0700) inside the user's private work
// folder, and removed with whatever ffmpeg left in it.
class ScratchFolder {
public:
    // Hands out an object only once its folder exists, so every live instance has something to
    // remove. The file inside is only named here; ffmpeg creates it.
    static std::optional<ScratchFolder> make(std::string_view prefix) {
        auto work = platform::private_work_dir();
        if (!work) return std::nullopt;
        auto name = fmt::format("{}{}", prefix, base::new_uuid());
        auto dir = *work / name;
        // mkdir fails on anything already there, a planted link included.
        if (::mkdir(dir.c_str(), 0700) != 0) return std::nullopt;
        return ScratchFolder(std::move(dir), name + ".jpg");
    }
    // The source's path has to be emptied, or its destructor would delete the folder that the new
    // object now owns. Returning through std::optional in make() depends on this move.
    ScratchFolder(ScratchFolder&& other) noexcept : dir_(std::move(other.dir_)), file_(std::move(other.file_)) {
        other.dir_.clear();
    }
    // A copy would give one folder two owners, and the first to be destroyed would delete it under
    // the other.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder() {
        if (dir_.empty()) return;
        std::error_code ec;
        // The error_code form keeps a failed clean-up from being thrown out of the destructor;
        // what cannot be removed is silently left.
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path file() const { return dir_ / file_; }

private:
    ScratchFolder(std::filesystem::path dir, std::string file) : dir_(std::move(dir)), file_(std::move(file)) {}
    std::filesystem::path dir_;
    std::string file_;
};

// Runs ffmpeg with `args_for(output)` and answers the JPEG it wrote; nothing on any failure.
std::optional<std::string> run_to_jpeg(
    const std::filesystem::path& ffmpeg, const std::filesystem::path& input, std::string_view prefix,
    const FrameGrabLimits& limits,
    const std::function<std::vector<std::string>(const std::filesystem::path&)>& args_for) {
    // Comes first, so a refused file neither creates a folder nor starts ffmpeg.
    if (!is_reviewable_media(input, limits.allowed_roots)) return std::nullopt;
    auto scratch = ScratchFolder::make(prefix);
    if (!scratch) return std::nullopt;
    auto output = scratch->file();
    auto ran = ffmpeg::run_ffmpeg_bounded(ffmpeg, args_for(output), limits.time_limit, limits.cancel_requested);
    // The bytes must be in memory before `scratch` goes out of scope, because that deletes the
    // file on every return path.
    auto bytes = base::read_file(output);
    // A readable file is not enough: the run must also report success, so a partial picture from a
    // cancelled or timed-out run is discarded.
    if (!ran || !*ran || !bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

// The first matching branch wins, so the order matters: a graphic hides whatever else the scene
// holds, a reused picture comes before its own asset, and a scene that fits nothing is described
// as a film shot.
std::string describe_scene_for_review(const production::StoryScene& scene) {
    // Stands in for a scene without a shot so that the branches need no null checks. It is static
    // because `cine` is only a reference to it.
    static const production::CineShot no_shot;
    const auto& cine = scene.cine ? *scene.cine : no_shot;
    std::string what;
    auto brief = [&]() -> std::string_view { return cine.shot.empty() ? std::string_view(scene.visual) : cine.shot; };
    if (!cine.graphic.empty()) {
        auto props = compact(cine.graphic_props.get());
        what = fmt::format("GRAPHIC {} \u2013 {} \u2013 props {}", cine.graphic, cine.animation,
                           base::first_scalars(props, graphic_props_chars));
    } else if (cine.source == "samePlate") {
        what = fmt::format("SAME PICTURE as {} with another framing", cine.plate_of.value_or(""));
    } else if (!cine.visual_type.empty() && scene.asset && scene.asset->candidate.provider != "generated") {
        // Reaching this branch takes a visual type and an asset whose provider is not "generated";
        // made pictures fall through to the branches below.
        const auto& candidate = scene.asset->candidate;
        what = fmt::format("REAL {} ({}) \u2013 must show: {} \u2013 the check saw: {}",
                           candidate.kind == "video" ? "FOOTAGE" : "PHOTO", candidate.provider, scene.visual,
                           without_shows_prefixes(cine.found_note));
    } else if (cine.visual_type == "ai_image" || (!cine.visual_type.empty() && cine.source == "aiImage")) {
        // With an empty visual type, a source of "aiImage" is not enough: that scene is described
        // as a film shot.
        what = fmt::format("AI ILLUSTRATION (nothing real exists or was found): {}", brief());
    } else {
        what = fmt::format("FILM SHOT: {}", brief());
    }
    return fmt::format("[{}] \"{}\" \u2192 {}", scene.id, base::trim(scene.narration), what);
}

// The result is not clamped: 250 comes back as 250 and -3 as -3, so callers need is_review_score
// before relying on it.
std::int64_t parse_score(const nlohmann::json& answer) {
    if (!answer.is_object()) return 0;
    auto it = answer.find("score");
    if (it == answer.end()) return 0;
    double value = 0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        std::string_view text = it->get_ref<const std::string&>();
        // Only the part before the slash counts, and the scale is then judged from its size:
        // "80/100" gives 80, which becomes 8 below.
        if (auto slash = text.find('/'); slash != std::string_view::npos) text = text.substr(0, slash);
        value = parse_decimal_text(base::trim(text)).value_or(0.0);
    } else {
        return 0;
    }
    // 85 becomes 8.5 and rounds to 9; exactly 10 stays 10, and 101 is left as it is.
    if (value > 10.0 && value <= 100.0) value /= 10.0;
    return round_saturating(value);
}

std::string trimmed_member(const nlohmann::json& value, std::string_view key) {
    if (auto text = agents::text_member(value, key)) return std::string(base::trim(*text));
    return {};
}

// Also rejects the 0 that parse_score returns when it finds no score.
bool is_review_score(std::int64_t score) { return score >= 1 && score <= 10; }

std::string reply_verdict(const nlohmann::json& answer) { return trimmed_member(answer, "verdict"); }

std::string usable_verdict(const nlohmann::json& answer) {
    auto verdict = reply_verdict(answer);
    // Clearing a short verdict lets callers test for emptiness alone: "Looks good." has 11
    // characters and counts as none.
    if (base::scalar_count(verdict) < least_verdict_chars) verdict.clear();
    return verdict;
}

std::string repair_brief(const nlohmann::json& item, std::string_view key) {
    auto brief = trimmed_member(item, key);
    if (brief.size() <= least_brief_bytes) return {};
    return std::string(base::first_scalars(brief, brief_chars));
}

// Being the default argument of the grab functions, this runs anew at each call and so picks up
// the job current at that moment.
FrameGrabLimits installed_frame_grab_limits() {
    FrameGrabLimits limits;
    limits.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(ffmpeg::short_run_limit);
    // Without an application state the list of roots stays empty, and is_reviewable_media then
    // refuses every file.
    if (auto state = global_app_state()) {
        limits.allowed_roots.push_back(production::production_dir(state->data_dir, "").parent_path());
        limits.allowed_roots.push_back(production::asset_cache_dir(state->data_dir));
    }
    // The raw job pointer is captured, so the limits must not be used after the job has ended.
    // Outside a job the callback stays empty.
    if (const auto* job = jobs::current_job()) limits.cancel_requested = [job] { return job->cancel_requested(); };
    return limits;
}

bool is_reviewable_media(const std::filesystem::path& file, std::span<const std::filesystem::path> roots) {
    std::error_code ec;
    // canonical resolves links and needs the file to exist, so a missing file ends in false here.
    auto real = std::filesystem::canonical(file, ec);
    if (ec || !std::filesystem::is_regular_file(real, ec) || ec) return false;
    for (const auto& root : roots) {
        auto real_root = std::filesystem::canonical(root, ec);
        // A root that does not exist is passed over and the others are still tried.
        if (ec) continue;
        // Compares whole path components: under the root /data/productions, "p1/a.jpg" is
        // accepted, while /data/productions-old/a.jpg gives "../productions-old/a.jpg" and is
        // refused, although a plain prefix test would let it in.
        auto rel = real.lexically_relative(real_root);
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
    }
    return false;
}

// The order matters, since ffmpeg applies options to the next file named: the seek and the
// protocol list must precede "-i". With a long side of 384, a 1920x1080 picture becomes 384x216
// and a 1080x1920 one 216x384. The quotes keep the commas inside if() from being read as filter
// separators.
std::vector<std::string> review_frame_args(const std::filesystem::path& input, std::uint32_t long_side,
                                           std::optional<double> seek_sec, const std::filesystem::path& output) {
    std::vector<std::string> args = {"-loglevel", "error", "-y"};
    if (seek_sec) {
        args.emplace_back("-ss");
        args.push_back(fmt::format("{:.2f}", *seek_sec));
    }
    // Only plain files are read: a playlist or a crafted container cannot reach out to other
    // protocols, and the "file:" form keeps the name from reading as one.
    args.insert(args.end(), {"-protocol_whitelist", "file", "-i", ffmpeg::input_file_arg(input), "-frames:v", "1",
                             "-vf", fmt::format("scale='if(gt(iw,ih),{0},-2)':'if(gt(iw,ih),-2,{0})'", long_side),
                             "-q:v", "5", output.string()});
    return args;
}

// The returned part holds the picture itself in base64, so it does not depend on the scratch file,
// which is gone by then.
std::optional<llm::LlmPart> grab_review_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                              std::uint32_t long_side, std::optional<double> seek_sec,
                                              const FrameGrabLimits& limits) {
    auto jpeg = run_to_jpeg(ffmpeg, file, "quillbay-coh-", limits, [&](const std::filesystem::path& output) {
        return review_frame_args(file, long_side, seek_sec, output);
    });
    if (!jpeg) return std::nullopt;
    return llm::LlmPart::inline_image("image/jpeg", base::base64_encode(*jpeg));
}

// Fixes the width whatever the orientation, so portrait pictures come out taller: 1080x1920 at
// width 540 gives 540x960. There is no seek, so a video would yield its first frame.
std::optional<llm::LlmPart> grab_frame_at_width(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                                std::uint32_t width, const FrameGrabLimits& limits) {
    auto jpeg = run_to_jpeg(ffmpeg, file, "quillbay-see-", limits, [&](const std::filesystem::path& output) {
        return std::vector<std::string>{"-loglevel",
                                        "error",
                                        "-y",
                                        "-protocol_whitelist",
                                        "file",
                                        "-i",
                                        ffmpeg::input_file_arg(file),
                                        "-frames:v",
                                        "1",
                                        "-vf",
                                        fmt::format("scale={}:-2", width),
                                        "-q:v",
                                        "5",
                                        output.string()};
    });
    if (!jpeg) return std::nullopt;
    return llm::LlmPart::inline_image("image/jpeg", base::base64_encode(*jpeg));
}

// The filters run in order: thinning the frames first spares scaling the ones that are dropped,
// and scaling before tiling makes the sheet 8 × 120 = 960 pixels wide. Stopping after one output
// frame means only the first sheet is written. A 30-second video fills about 20 of the 40 cells.
std::vector<std::string> contact_sheet_args(const std::filesystem::path& video, const std::filesystem::path& output) {
    return {"-loglevel",
            "error",
            "-y",
            "-protocol_whitelist",
            "file",
            "-i",
            ffmpeg::input_file_arg(video),
            "-vf",
            "fps=2/3,scale=120:-2,tile=8x5",
            "-frames:v",
            "1",
            "-q:v",
            "4",
            output.string()};
}

// Returns the raw JPEG bytes, unlike the two grabs above, which wrap theirs as a request part.
std::optional<std::string> make_contact_sheet(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                                              const FrameGrabLimits& limits) {
    return run_to_jpeg(ffmpeg, video, "quillbay-review-", limits,
                       [&](const std::filesystem::path& output) { return contact_sheet_args(video, output); });
}

}  // namespace qb::cinematic
