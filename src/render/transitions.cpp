// The short clip that joins two scenes whose entry is not a cut: the outgoing segment's last
// frames and the incoming segment's first, blended by the boundary's kind into exactly the
// frames the two scenes overlap, and cached under a key of the kind, the length, the format and
// both segments. One handler per kind: the single-chain kinds here, the families and the timed
// kinds in transition_kinds.cpp.
#include <array>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/base.hpp"
#include "ffmpeg/expr.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "render/render.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

using ffmpeg::format_expr_number;
using timeline::TransitionKind;

// A kind's chains read "[a]" and "[b]" and end in "[x]".
using TransitionHandler = void (*)(const TransitionValues& v, std::vector<std::string>& chains,
                                   std::vector<CommandFile>& files);

void xfade_chain(std::string_view name, const TransitionValues& v, std::vector<std::string>& chains) {
    // 5.1's xfade puts out nothing when each input holds a single frame: a one-frame clip gets
    // both inputs padded by a copy of their frame (the copy is trimmed by the closing chain).
    const std::string_view inputs =
        v.n == 1 ? "[a]tpad=stop_mode=clone:stop=1[xa];[b]tpad=stop_mode=clone:stop=1[xb];[xa][xb]" : "[a][b]";
    chains.push_back(
        fmt::format("{}xfade=transition={}:duration={}:offset=0[x]", inputs, name, format_expr_number(v.dur)));
}

void cut_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>&) {
    xfade_chain("fade", v, chains);
}
void fade_black_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>&) {
    xfade_chain("fadeblack", v, chains);
}
void fade_white_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>&) {
    xfade_chain("fadewhite", v, chains);
}

// The incoming picture over the outgoing one through a uniform mask whose opacity eases in and
// out: frame i shows ease((i + 0.5) / n).
void dissolve_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>&) {
    constexpr std::string_view ease = "if(lt(ld(0),0.5),2*ld(0)*ld(0),1-2*pow(1-ld(0),2))";
    chains.push_back(fmt::format(
        "color=c=black:s=16x16:r={}:d={},format=gray,geq=lum='st(0,(N+0.5)/{});255*{}',scale={}:{}:flags=fast_"
        "bilinear[dxm];[b]format=yuva420p[dxb];[dxb][dxm]alphamerge[dxa];[a][dxa]overlay=0:0:format=auto[x]",
        v.fps, format_expr_number(v.dur + 0.1), v.n, ease, v.W, v.H));
}

// A hard cut at the middle under a white layer that rises quickly and falls over the rest.
void flash_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>&) {
    const double cut = std::max(static_cast<double>(v.half) / v.fps, 1.0 / v.fps);
    chains.push_back(fmt::format(
        "[a]trim=end_frame={},setpts=PTS-STARTPTS[a1];[b]trim=start_frame={},setpts=PTS-STARTPTS[b1];[a1][b1]concat="
        "n=2:v=1:a=0[cc];color=c=white:s={}x{}:r={}:d={},format=yuva420p,fade=in:st=0:d={}:alpha=1,fade=out:st={}:d={}"
        ":alpha=1[wf];[cc][wf]overlay=0:0:eof_action=pass[x]",
        v.half, v.half, v.W, v.H, v.fps, format_expr_number(v.dur + 0.05), format_expr_number(0.9 * cut),
        format_expr_number(0.9 * cut), format_expr_number(std::max(v.dur - cut, 1.0 / v.fps))));
}

// A crossfade whose highlights, taken at quarter size, blurred and scaled back, are screened on
// top, rising to the middle of the clip and falling again.
void bloom_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>&) {
    const std::string d = format_expr_number(v.dur);
    const std::string d2 = format_expr_number(v.dur / 2);
    chains.push_back(fmt::format(
        "[a][b]xfade=transition=fade:duration={}:offset=0,split=2[bx1][bx2];[bx2]scale={}:{}:flags=bilinear,format="
        "gbrp,lutrgb=r='clip((val-60)*1.7,0,255)':g='clip((val-66)*1.55,0,255)':b='clip((val-75)*1.3,0,255)',gblur="
        "sigma={},scale={}:{}:flags=bicubic,fade=in:st=0:d={},fade=out:st={}:d={}[bgl];[bx1]format=gbrp[bx1r];[bx1r]"
        "[bgl]blend=all_mode=screen,format=yuv420p[x]",
        d, quarter_side(v.W), quarter_side(v.H), 12, v.W, v.H, d2, d2, d2));
}

// The push family: axis, blur sigma at width 1080, snap and travel of each kind.
struct PushTransitionParams {
    bool vertical = false;
    double sigma_1080 = 0.0;
    double snap = 0.0;
    double travel = 1.0;
};

template <const MaskTransitionParams& Params>
void mask_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>&) {
    transition_mask_filters(chains, Params, v.W, v.H, v.fps, v.n);
}

template <const PushTransitionParams& Params>
void push_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>& files) {
    push_transition_filters(chains, files, v.W, v.H, v.fps, v.n, Params.vertical, Params.sigma_1080, Params.snap,
                            Params.travel, v.stem);
}

// The mask family: shape number, push, glow and edge softness of each kind.
constexpr MaskTransitionParams wipe_left_params = {3, 0.04, 0.5, 0.008};
constexpr MaskTransitionParams wipe_up_params = {4, 0.04, 0.5, 0.006};
constexpr MaskTransitionParams circle_reveal_params = {1, 0.08, 0.55, 0.012};
constexpr MaskTransitionParams diagonal_wipe_params = {2, 0.05, 0.6, 0.01};
constexpr MaskTransitionParams shape_reveal_params = {0, 0.12, 0.7, 0.012};
constexpr MaskTransitionParams stripes_params = {5, 0.06, 0.45, 0.006};
constexpr PushTransitionParams slide_left_params = {false, 15.0, 0.25, 0.3};
constexpr PushTransitionParams slide_up_params = {true, 16.0, 0.25, 0.3};
constexpr PushTransitionParams whip_params = {false, 18.0, 0.6, 1.0};
constexpr PushTransitionParams whip_blur_params = {false, 20.0, 0.85, 1.0};

constexpr ZoomTransitionParams zoom_in_params = {.blur_in = 0.22,
                                                 .blur_out = 0.8,
                                                 .out_zoom = 0.16,
                                                 .out_power = 2,
                                                 .in_zoom = 0.12,
                                                 .in_power = 3,
                                                 .in_fade = 0.24,
                                                 .spread = 0.07,
                                                 .copies = 6,
                                                 .blur_alpha = 0.7};
constexpr ZoomTransitionParams zoom_through_params = {.blur_in = 0.12,
                                                      .blur_out = 0.84,
                                                      .out_zoom = 0.55,
                                                      .out_power = 1.8,
                                                      .in_zoom = 0.32,
                                                      .in_power = 3,
                                                      .in_fade = 0.16,
                                                      .spread = 0.2,
                                                      .copies = 8,
                                                      .blur_alpha = 0.85};

template <const ZoomTransitionParams& Params>
void zoom_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>&) {
    zoom_transition_filters(chains, v.W, v.H, v.fps, v.n, Params);
}

void paper_tear_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>&) {
    paper_tear_filters(chains, v.W, v.H, v.fps, v.n);
}
void blur_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>& files) {
    blur_transition_filters(chains, files, v.W, v.H, v.fps, v.n, v.stem);
}
void light_leak_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>& files) {
    light_leak_transition_filters(chains, files, v.W, v.H, v.fps, v.n, v.stem);
}
void glitch_handler(const TransitionValues& v, std::vector<std::string>& chains, std::vector<CommandFile>& files) {
    glitch_transition_filters(chains, files, v.W, v.H, v.fps, v.n, v.stem);
}

// The handler of every kind in the enumeration's order.
constexpr std::array<TransitionHandler, 22> transition_handlers = {
    cut_handler,                         // cut
    dissolve_handler,                    // dissolve
    fade_black_handler,                  // fadeBlack
    fade_white_handler,                  // fadeWhite
    mask_handler<wipe_left_params>,      // wipeLeft
    mask_handler<wipe_up_params>,        // wipeUp
    push_handler<slide_left_params>,     // slideLeft
    push_handler<slide_up_params>,       // slideUp
    push_handler<whip_params>,           // whip
    zoom_handler<zoom_in_params>,        // zoomIn
    blur_handler,                        // blur
    zoom_handler<zoom_through_params>,   // zoomThrough
    light_leak_handler,                  // lightLeak
    glitch_handler,                      // glitch
    mask_handler<circle_reveal_params>,  // circleReveal
    mask_handler<diagonal_wipe_params>,  // diagonalWipe
    push_handler<whip_blur_params>,      // whipBlur
    flash_handler,                       // flash
    mask_handler<shape_reveal_params>,   // shapeReveal
    mask_handler<stripes_params>,        // stripes
    bloom_handler,                       // bloom
    paper_tear_handler,                  // paperTear
};

TransitionValues boundary_values(const FramePlan& plan, std::size_t k) {
    TransitionValues v;
    v.n = std::max<std::uint64_t>(plan.overlaps.at(k), 1);
    v.a_len = plan.frames.at(k - 1);
    v.W = plan.out_width;
    v.H = plan.out_height;
    v.fps = plan.fps;
    v.dur = static_cast<double>(v.n) / v.fps;
    v.last = static_cast<double>(std::max<std::uint64_t>(v.n - 1, 1));
    v.half = std::max<std::uint64_t>(v.n / 2, 1);
    v.stem = fmt::format("tr{}", k);
    return v;
}

}  // namespace

std::string transition_graph(TransitionKind kind, const TransitionValues& v, std::vector<CommandFile>& files) {
    const auto index = static_cast<std::size_t>(kind);
    // Every enumerator has a handler; a value outside the enumeration is joined like a cut.
    const TransitionHandler handler = index < transition_handlers.size() ? transition_handlers[index] : cut_handler;
    const std::string norm = frame_normaliser(v.fps);
    std::vector<std::string> chains;
    chains.push_back(
        fmt::format("[0:v]trim=start_frame={},setpts=PTS-STARTPTS,{}[a]", v.a_len < v.n ? 0 : v.a_len - v.n, norm));
    chains.push_back(fmt::format("[1:v]trim=end_frame={},setpts=PTS-STARTPTS,{}[b]", v.n, norm));
    handler(v, chains, files);
    chains.push_back(
        fmt::format("[x]tpad=stop_mode=clone:stop={},trim=end_frame={},setpts=PTS-STARTPTS,scale=in_range="
                    "auto:out_range=tv,format=yuv420p[out]",
                    v.n, v.n));
    std::string graph;
    for (std::size_t k = 0; k < chains.size(); ++k) {
        if (k) graph += ";\n";
        graph += chains[k];
    }
    return graph;
}

std::string transition_cache_key(const timeline::Timeline& timeline, std::size_t k, const FramePlan& plan, bool fast) {
    const auto kind = timeline.scenes.at(k).transition_in.kind;
    std::string text = fmt::format("t{}|{}|{}|{}x{}|{}", render_cache_version, timeline::transition_kind_display(kind),
                                   plan.overlaps.at(k), plan.out_width, plan.out_height, plan.fps);
    text += render_cache_key_text(timeline, k - 1, plan, fast);
    text += render_cache_key_text(timeline, k, plan, fast);
    return base::sha256_hex(text).substr(0, 32);
}

Result<fs::path> render_transitions(const fs::path& ffmpeg, const timeline::Timeline& timeline, std::size_t k,
                                    const FramePlan& plan, bool fast, const std::vector<fs::path>& segments,
                                    const fs::path& render_dir, const fs::path& work_dir,
                                    const CancelCheck& cancelled) {
    if (k == 0 || k >= timeline.scenes.size() || k >= segments.size())
        return fail(AppError::invalid(fmt::format("There is no scene boundary {} to join.", k)));
    const fs::path folder = render_dir / "transitions";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    const std::string key = transition_cache_key(timeline, k, plan, fast);
    const fs::path final_path = folder / (key + ".mp4");
    if (fs::is_regular_file(final_path, ec)) return final_path;

    const TransitionValues v = boundary_values(plan, k);
    std::vector<CommandFile> files;
    const std::string graph = transition_graph(timeline.scenes[k].transition_in.kind, v, files);
    for (const auto& [name, text] : files) TRY(write_render_file(work_dir / name, text));
    const std::string graph_name = v.stem + ".graph.txt";
    TRY(write_render_file(work_dir / graph_name, graph));
    const auto graph_args = TRY(ffmpeg::filter_complex_file_args(ffmpeg, graph_name));

    ffmpeg::FfmpegRun run;
    run.ffmpeg = ffmpeg;
    run.cwd = work_dir;
    run.duration_sec = v.dur;
    run.args = {"-i", ffmpeg::input_file_arg(segments[k - 1]), "-i", ffmpeg::input_file_arg(segments[k])};
    run.args.insert(run.args.end(), graph_args.begin(), graph_args.end());
    run.args.insert(run.args.end(),
                    {"-map", "[out]", "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", fast ? "20" : "14",
                     "-pix_fmt", "yuv420p", "-r", std::to_string(v.fps), "-frames:v", std::to_string(v.n), "-y"});
    TRY(encode_into_place(std::move(run), final_path, {}, cancelled));
    return final_path;
}

}  // namespace qb::render
