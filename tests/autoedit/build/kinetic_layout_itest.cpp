// The speaker's kinetic words as a viewer sees them, measured in drawn pixels: the talking-head
// fixture built in every edit style at 9:16, 1:1 and 16:9; every beat kind drawn by the real
// headless Chromium in the band the build gave the edit's first beat (and the title behind the
// head from the head top), with a short and a long phrase, laid out on the renderer's 1080-wide
// page and captured at the draft size; the caption track burned alone by ffmpeg's ass filter.
// Every word stays inside the frame's safe area and inside its own box, lines hold several
// words, sizes stay legible, light letters keep a dark edge over a white picture, and no
// caption shares its band with a kinetic beat or a text graphic while both are on screen. The
// kit's components that draw text in a box or on a plate (keywordSlam, underlineWord,
// highlightMarker, kineticHeadline, talkCta, trackTag, statPop, statCounter, iconPop, checklist,
// listBuilder) are drawn
// in the first beat's place of each frame shape with a long text (a short one upright) and held to the
// same rules, a word on a plate reaching 4.5:1 against it. The frames are kept under
// build/test-artefacts/kinetic-layout.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_build.hpp"
#include "autoedit/build/timeline_fixture.hpp"
#include "autoedit/plan/plan.hpp"
#include "autoedit/presets.hpp"
#include "base/base.hpp"
#include "motion/browser.hpp"
#include "motion/canvas.hpp"
#include "motion/component_page.hpp"
#include "motion/pages.hpp"
#include "platform/platform.hpp"
#include "render/captions.hpp"
#include "render/render.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::autoedit::build::kinetic_layout {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path artefacts() { return fs::path(test::binary_dir) / "test-artefacts" / "kinetic-layout"; }

// The share of each side of the frame that stays clear of text.
constexpr double safe_inset = 0.035;

struct PixelBox {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;  // inclusive
    bool empty() const { return x1 < x0; }
    void add(int x, int y) { x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y); }
    bool meets(const PixelBox& o) const {
        return !empty() && !o.empty() && x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
    }
    std::string text() const { return empty() ? "empty" : fmt::format("({},{})-({},{})", x0, y0, x1, y1); }
};

struct Frame {
    int w = 0, h = 0;
};

bool inside_safe_area(const PixelBox& b, const Frame& f) {
    const double mx = safe_inset * f.w, my = safe_inset * f.h;
    return b.x0 >= mx - 0.5 && b.y0 >= my - 0.5 && b.x1 <= f.w - 1 - mx + 0.5 && b.y1 <= f.h - 1 - my + 0.5;
}

// The drawn text of a transparent page capture: every pixel at least half opaque.
PixelBox ink_box(const motion::Canvas& c) {
    PixelBox b;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x)
            if (motion::straight_pixel(c, x, y)[3] >= 128) b.add(x, y);
    return b;
}

double luminance_of(double r, double g, double b) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// Over a white picture: the share of the light letter pixels that have a pixel at least 3:1
// darker within two pixels (an outline, a hard shadow or a plate edge). Letters without one
// vanish on a white shirt or a bright sky.
double dark_edge_share(const motion::Canvas& c) {
    const int w = c.width(), h = c.height();
    std::vector<double> lum(static_cast<std::size_t>(w) * h, 1.0);
    std::vector<char> light(lum.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto p = motion::straight_pixel(c, x, y);
            const double a = p[3] / 255.0;
            auto over = [&](int v) { return a * (v / 255.0) + (1.0 - a); };
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            lum[i] = luminance_of(over(p[0]), over(p[1]), over(p[2]));
            light[i] = a > 0.9 && luminance_of(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0) > 0.35;
        }
    std::size_t lights = 0, edged = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (!light[i]) continue;
            ++lights;
            bool dark = false;
            for (int dy = -2; dy <= 2 && !dark; ++dy)
                for (int dx = -2; dx <= 2 && !dark; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    const double l = lum[static_cast<std::size_t>(yy) * w + xx];
                    dark = (lum[i] + 0.05) / (l + 0.05) >= 3.0;
                }
            if (dark) ++edged;
        }
    return lights ? static_cast<double>(edged) / lights : 1.0;
}

// The colour of a CSS colour text ("rgb(r, g, b)" or "rgba(r, g, b, a)"), in 0..1.
std::array<double, 3> css_rgb(const std::string& text) {
    std::array<double, 3> out{1, 1, 1};
    std::size_t i = 0, pos = text.find('(');
    while (pos != std::string::npos && i < 3) {
        const std::size_t from = text.find_first_of("0123456789.", pos);
        if (from == std::string::npos) break;
        std::size_t used = 0;
        out[i++] = std::stod(text.substr(from), &used) / 255.0;
        pos = from + used;
    }
    return out;
}

double contrast_of(const std::string& a, const std::string& b) {
    const auto x = css_rgb(a), y = css_rgb(b);
    const double la = luminance_of(x[0], x[1], x[2]), lb = luminance_of(y[0], y[1], y[2]);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Draft {
    std::string aspect;
    Frame frame;
};
const std::vector<Draft> drafts = {{"9:16", {270, 480}}, {"1:1", {360, 360}}, {"16:9", {480, 270}}};

// What the page reports about a beat's words after they have all arrived: each word's layout
// box inside its block's box (untransformed, in CSS pixels), its font size and the number of
// lines.
constexpr std::string_view word_report_expression = R"JS((() => {
  const out = [];
  for (const block of document.querySelectorAll('[data-qb-box]')) {
    if (getComputedStyle(block).display === 'none') continue;
    const spans = [...block.querySelectorAll('span')];
    if (!spans.length) continue;
    const words = [];
    for (const sp of spans) {
      let x = 0, y = 0;
      for (let n = sp; n && n !== block; n = n.offsetParent) { x += n.offsetLeft; y += n.offsetTop; if (n.offsetParent === block) break; }
      words.push({ text: sp.textContent, x, y, w: sp.offsetWidth, h: sp.offsetHeight, size: parseFloat(getComputedStyle(sp).fontSize),
                   pieces: (() => { const r = document.createRange(); r.selectNodeContents(sp); return new Set([...r.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top))).size; })() });
    }
    out.push({ w: block.clientWidth, h: block.clientHeight, words });
  }
  return out;
})())JS";

// The same report for the kit's text boxes, whose words are text: each word's range in its
// box (both as drawn), the size of its letters and the lines it is drawn on. Boxes that are not
// shown yet or any more are left out.
constexpr std::string_view text_report_expression = R"JS((() => {
  const out = [];
  for (const block of document.querySelectorAll('.qb-element [data-qb-box]')) {
    if (getComputedStyle(block).display === 'none' || block.textContent.trim() === '') continue;
    let shown = 1;
    for (let n = block; n; n = n.parentElement) shown *= parseFloat(getComputedStyle(n).opacity || '1');
    if (shown < 0.5) continue;
    const B = block.getBoundingClientRect();
    const words = [];
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const node = walker.currentNode;
      const re = /\S+/g;
      let m;
      while ((m = re.exec(node.textContent))) {
        const r = document.createRange();
        r.setStart(node, m.index);
        r.setEnd(node, m.index + m[0].length);
        const rects = [...r.getClientRects()].filter((q) => q.width > 0);
        if (!rects.length) continue;
        const x0 = Math.min(...rects.map((q) => q.left)), x1 = Math.max(...rects.map((q) => q.right));
        const y0 = Math.min(...rects.map((q) => q.top)), y1 = Math.max(...rects.map((q) => q.bottom));
        // The plate a word stands on: the topmost box at its middle with a mostly opaque fill.
        let plate = null;
        for (const n of document.elementsFromPoint((x0 + x1) / 2, (y0 + y1) / 2)) {
          const c = getComputedStyle(n).backgroundColor.match(/[\d.]+/g);
          if (c && (c.length < 4 || parseFloat(c[3]) >= 0.6)) { plate = getComputedStyle(n).backgroundColor; break; }
        }
        words.push({ text: m[0], x: x0 - B.left, y: y0 - B.top, w: x1 - x0, h: y1 - y0, left: x0, top: y0,
                     size: parseFloat(getComputedStyle(node.parentElement).fontSize),
                     color: getComputedStyle(node.parentElement).color, plate,
                     pieces: new Set(rects.map((q) => Math.round(q.top))).size });
      }
    }
    out.push({ w: B.width, h: B.height, text: true, words });
  }
  return out;
})())JS";

struct Phrase {
    std::string name;
    std::vector<std::string> words;
};
const std::vector<Phrase> phrases = {
    {"short", {"Stop", "scrolling"}},
    {"long", {"and", "your", "call", "will", "be", "answered", "tonight"}},
};

// A beat of `kind` with the roles its layout gives the words (the accent is the longest word).
json beat_item(const std::string& kind, const Phrase& phrase, const json& safe, const json& band) {
    std::size_t accent = 0;
    for (std::size_t k = 0; k < phrase.words.size(); ++k)
        if (phrase.words[k].size() >= phrase.words[accent].size()) accent = k;
    json words = json::array();
    for (std::size_t k = 0; k < phrase.words.size(); ++k) {
        std::string role = "lead";
        if (kind == "frame") role = k == accent ? "serif" : "bold";
        if (kind.starts_with("stack") || kind == "line") role = k == accent ? "serif" : "lead";
        if (kind == "neg") role = k == 0 ? "serif" : k + 1 == phrase.words.size() ? "bold" : "lead";
        if (kind == "hud" && k == 0) role = "mono";
        if (kind == "type" && k == accent) role = "mono";
        words.push_back({{"text", phrase.words[k]}, {"t", 0.02 * k}, {"role", role}});
    }
    std::string layout = kind, align = "center";
    double tilt = 0;
    if (kind == "stack-left") layout = "stack", align = "left", tilt = -7;
    if (kind == "stack-right") layout = "stack", align = "right", tilt = 7;
    if (kind == "neg" || kind == "type") align = "left";
    json beat = {{"t0", 0.0},    {"t1", 3.0},        {"layout", layout}, {"align", align},
                 {"tilt", tilt}, {"safeRect", safe}, {"band", band},     {"words", std::move(words)}};
    if (kind == "hud") {
        beat["tag"] = "#38";
        beat["tagAt"] = 0.1;
    }
    return beat;
}

const std::vector<std::string> beat_kinds = {"line", "stack-left", "stack-right", "neg", "frame", "hud", "type"};

// The components of the talking-head kit that draw text in a box or on a plate beside the
// speaker, with the props the edit's plan gives them: a short text and the longest the plan
// writes (within the component's own limits).
struct KitCase {
    std::string component;
    json short_props, long_props;
};
const std::vector<KitCase> kit_cases = {
    {"keywordSlam", {{"text", "Zero excuses"}, {"accentWord", 1}}, {{"text", "extraordinary news"}, {"accentWord", 1}}},
    {"underlineWord", {{"text", "Free"}}, {{"text", "Internationalisation"}}},
    {"highlightMarker",
     {{"text", "Stop scrolling"}, {"highlight", {1}}, {"variant", "marker"}},
     {{"text", "and ninety three customers said yes"}, {"highlight", {5}}, {"variant", "marker"}}},
    {"kineticHeadline",
     {{"text", "Stop scrolling"}, {"accentWords", {1}}},
     {{"text", "and your call will be answered"},
      {"kicker", "LINK BELOW"},
      {"variant", "stack"},
      {"accentWords", {5}}}},
    {"talkCta", {{"text", "Book a call"}}, {{"text", "Book a free consultation today"}}},
    {"trackTag",
     {{"text", "Jan Novak"}, {"variant", "label"}},
     {{"text", "Jean-Baptiste Dupontel"}, {"variant", "label"}}},
    {"statPop", {{"value", 93}, {"label", "percent"}}, {{"value", 1250000}, {"label", "people who asked first"}}},
    {"statCounter",
     {{"value", 93}, {"label", "percent"}, {"variant", "plain"}},
     {{"value", 1250000}, {"label", "people who asked first"}, {"variant", "plain"}}},
    {"iconPop", {{"icon", "video"}, {"text", "Video"}}, {{"icon", "phone"}, {"text", "your call will be answered"}}},
    {"checklist",
     {{"items", {"Fast", "Free", "Kind"}}},
     {{"items",
       {"the contract with every notice period", "the fees that nobody mentions at first",
        "a written answer to every single question", "the cancellation terms and their dates",
        "references from two earlier customers"}}}},
    {"listBuilder",
     {{"items", json::array({{{"text", "Sleep"}, {"at", 0.0}}, {{"text", "Walk"}, {"at", 0.3}}})}},
     {{"items", json::array({{{"text", "Sleep before midnight every night"}, {"at", 0.0}},
                             {{"text", "Walk for twenty minutes after meals"}, {"at", 0.3}},
                             {{"text", "Leave the phone outside the bedroom"}, {"at", 0.6}},
                             {{"text", "Drink water before the first coffee"}, {"at", 0.9}},
                             {{"text", "Write tomorrow's three tasks down"}, {"at", 1.2}}})}}},
};

struct Capture {
    motion::Canvas canvas;
    json report;
};

// The light letters of the words that stand on the picture, not on a plate of their own: the
// share of them that has a dark edge (`dark_edge_share` on those words' boxes alone), and every
// word on a plate reaching 4.5:1 against it.
void check_text_contrast(const Capture& cap, const Frame& f, const std::string& name) {
    SCOPED_TRACE(name);
    const double scale = static_cast<double>(f.w) / 1080.0;
    motion::Canvas loose(cap.canvas.width(), cap.canvas.height());
    bool any = false;
    for (const auto& block : cap.report)
        for (const auto& w : block.at("words")) {
            if (w.contains("plate") && w.at("plate").is_string()) {
                EXPECT_GE(contrast_of(w.value("color", ""), w.at("plate").get<std::string>()), 4.5)
                    << "the word \"" << w.value("text", "") << "\" in " << w.value("color", "") << " on its plate of "
                    << w.at("plate").get<std::string>();
                continue;
            }
            const int x0 = std::max(0, static_cast<int>(w.value("left", 0.0) * scale) - 2);
            const int y0 = std::max(0, static_cast<int>(w.value("top", 0.0) * scale) - 2);
            const int x1 = std::min(cap.canvas.width() - 1,
                                    static_cast<int>((w.value("left", 0.0) + w.value("w", 0.0)) * scale) + 2);
            const int y1 = std::min(cap.canvas.height() - 1,
                                    static_cast<int>((w.value("top", 0.0) + w.value("h", 0.0)) * scale) + 2);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) loose.row(y)[x] = cap.canvas.row(y)[x];
            any = true;
        }
    if (any) EXPECT_GE(dark_edge_share(loose), 0.5) << "light letters on the picture without a dark edge";
}

class Pages {
public:
    explicit Pages(const fs::path& dir) {
        motion::BrowserOptions options;
        options.file_roots = {fs::path(test::motion_library_dir), dir};
        options.start_limit = std::chrono::seconds(180);
        auto started = motion::start_browser_session(dir / "profile", 1, options);
        EXPECT_TRUE(started) << started.error().display();
        if (started) session_ = std::move(*started);
        runtime_ = motion::page_file_url(fs::path(test::motion_library_dir) / "runtime.html");
        dir_ = dir;
    }
    ~Pages() {
        if (session_) motion::close_browser_session(*session_);
    }
    bool ok() const { return session_ != nullptr; }

    // The component alone on the renderer's 1080-wide page for the frame, at `t`, captured at
    // the draft size; the same props are drawn once.
    const Capture* draw(const Frame& f, const std::string& component, const json& props, double t,
                        std::string_view report_expression = word_report_expression) {
        const std::string key = fmt::format("{}x{}|{}|{}|{}", f.w, f.h, component, t, props.dump());
        if (auto it = cache_.find(key); it != cache_.end()) return &it->second;
        auto& page = session_->pages.front();
        const motion::OverlayPageSize size = motion::overlay_page_size(f.w, f.h);
        const json spec = motion::fixture::component_page_spec(size.width, size.height, component, 4.0, props);
        if (ready_ != std::pair{size.width, size.height}) {
            if (!motion::wait_page_ready_thread(page, runtime_, motion::page_load_expression(spec), size.width,
                                                size.height)) {
                ADD_FAILURE() << "page not ready";
                return nullptr;
            }
            ready_ = {size.width, size.height};
        }
        if (auto loaded = motion::evaluate_script(page, motion::page_load_expression(spec), true); !loaded) {
            ADD_FAILURE() << loaded.error().display();
            return nullptr;
        }
        if (!motion::evaluate_script(page, motion::overlay_seek_expression(t), true)) return nullptr;
        auto png =
            motion::capture_screenshot(page, size.width, size.height, static_cast<double>(f.w) / size.width, false, 95);
        if (!png) {
            ADD_FAILURE() << png.error().display();
            return nullptr;
        }
        const fs::path file = dir_ / "capture.png";
        if (!base::write_file_atomic(file, *png)) return nullptr;
        auto canvas = motion::read_png(file);
        if (!canvas) return nullptr;
        auto report = motion::evaluate_script(page, report_expression, false);
        Capture capture{std::move(*canvas), report ? *report : json::array()};
        return &cache_.emplace(key, std::move(capture)).first->second;
    }

    json errors() {
        auto e = motion::evaluate_script(session_->pages.front(), motion::page_errors_expression, false);
        return e ? *e : json("no answer");
    }

private:
    std::unique_ptr<motion::BrowserSession> session_;
    std::string runtime_;
    fs::path dir_;
    std::pair<std::uint32_t, std::uint32_t> ready_{0, 0};
    std::map<std::string, Capture> cache_;
};

// The caption track's band at the draft size: a two-line cue of the track's longest lines
// burned alone over a grey picture; the box of every changed pixel.
PixelBox caption_band(const timeline::CaptionTrack& track, const Frame& f, const fs::path& fonts_parent,
                      const std::string& name) {
    timeline::CaptionTrack probe = track;
    timeline::CaptionCue cue;
    cue.start = 0.0;
    cue.end = 1.0;
    for (const auto& word : {"THE", "ONE", "MOST", "PEOPLE", "NEVER", "NOTICE", "WHEN", "WAITING"}) {
        cue.words.push_back({0.0 + 0.05 * static_cast<double>(cue.words.size()), 0.9, word, false});
        if (!cue.text.empty()) cue.text += ' ';
        cue.text += word;
    }
    probe.cues = {cue};
    const std::string doc = render::write_captions_ass(probe, f.w, f.h, render::preset_fonts_state());
    // Styles that share a caption look and place burn the same document once.
    static std::map<std::string, PixelBox> burned;
    if (auto it = burned.find(doc); it != burned.end()) return it->second;
    const fs::path work = fonts_parent / "work";
    fs::create_directories(work);
    std::ofstream(work / "captions.ass", std::ios::binary) << doc;
    platform::ProcessSpec spec;
    spec.cwd = work;
    spec.argv = {test::system_ffmpeg().string(),
                 "-nostdin",
                 "-v",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 fmt::format("color=c=0x808080:s={}x{}:r=25:d=1", f.w, f.h),
                 "-filter_complex",
                 "[0:v]format=rgb24,ass=captions.ass:fontsdir=../fonts,select='eq(n\\,20)',split[png][raw]",
                 "-map",
                 "[png]",
                 "-frames:v",
                 "1",
                 (artefacts() / (name + "-caption.png")).string(),
                 "-map",
                 "[raw]",
                 "-frames:v",
                 "1",
                 "-f",
                 "rawvideo",
                 "-pix_fmt",
                 "rgb24",
                 "frame.rgb",
                 "-y"};
    auto run = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(run && run->exit.success()) << (run ? run->stderr_text : run.error().display());
    const std::string rgb = base::read_file(work / "frame.rgb").value_or(std::string());
    PixelBox b;
    if (rgb.size() < static_cast<std::size_t>(f.w) * f.h * 3) return b;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * f.w + x) * 3;
            int d = 0;
            for (int c = 0; c < 3; ++c) d += std::abs(static_cast<unsigned char>(rgb[i + c]) - 0x80);
            if (d > 36) b.add(x, y);
        }
    burned.emplace(doc, b);
    return b;
}

bool caption_on_between(const timeline::CaptionTrack& track, double a, double b) {
    return std::any_of(track.cues.begin(), track.cues.end(),
                       [&](const timeline::CaptionCue& c) { return c.start < b - 0.02 && a + 0.02 < c.end; });
}

struct Checked {
    std::string what;
    PixelBox box;
};

// Every check of one drawn text layer; the layer's ink box, or an empty box when nothing drew.
// Letters are at least `least_share` of the frame's short side tall.
PixelBox check_layer(const Capture& cap, const Frame& f, const std::string& name, bool plated,
                     double least_share = 0.04) {
    SCOPED_TRACE(name);
    const PixelBox box = ink_box(cap.canvas);
    EXPECT_FALSE(box.empty()) << "nothing drawn";
    EXPECT_TRUE(inside_safe_area(box, f)) << "text " << box.text() << " leaves the safe area of " << f.w << "x" << f.h;
    const double scale = static_cast<double>(f.w) / 1080.0;
    for (const auto& block : cap.report) {
        const double bw = block.value("w", 0.0), bh = block.value("h", 0.0);
        std::vector<std::pair<double, double>> tops;  // each word's middle and height
        double smallest = 1e9;
        for (const auto& w : block.at("words")) {
            const double x = w.value("x", 0.0), y = w.value("y", 0.0), ww = w.value("w", 0.0), wh = w.value("h", 0.0);
            // A word measured as text reaches above and below its line by a fraction of its size.
            const double slack = block.value("text", false) ? 0.3 * w.value("size", 0.0) + 2 : 2.0;
            EXPECT_TRUE(x >= -2 && y >= -slack && x + ww <= bw + 2 && y + wh <= bh + slack)
                << "the word \"" << w.value("text", "") << "\" is cut by its box: word at " << x << "," << y << " "
                << ww << "x" << wh << " in a box of " << bw << "x" << bh;
            EXPECT_LE(w.value("pieces", 1), 1) << "the word \"" << w.value("text", "") << "\" is broken across lines";
            tops.emplace_back(y + wh / 2, wh);
            smallest = std::min(smallest, w.value("size", 0.0));
        }
        // Words whose middles lie within half a word's height of each other share a line.
        std::sort(tops.begin(), tops.end());
        std::size_t lines = 0;
        double line_mid = -1e9;
        for (const auto& [mid, height] : tops)
            if (mid > line_mid + height * 0.5) ++lines, line_mid = mid;
        const std::size_t words = block.at("words").size();
        if (words >= 4) {
            const std::size_t most = std::min<std::size_t>(3, std::max<std::size_t>(2, (words + 1) / 2));
            EXPECT_LE(lines, most) << words << " words in " << lines << " lines";
        }
        const double least = least_share * std::min(f.w, f.h) / scale;
        EXPECT_GE(smallest, least) << "letters of " << smallest * scale << " px in a " << f.w << "x" << f.h << " frame";
    }
    if (!plated) EXPECT_GE(dark_edge_share(cap.canvas), 0.5) << "light letters without a dark edge";
    return box;
}

TEST(KineticLayout, EveryBeatKindOfEveryStyleFitsItsFrameBesideTheCaptions) {
    fs::create_directories(artefacts());
    test::TempDir dir;
    auto fonts = render::render_fonts_dir(dir.path());
    ASSERT_TRUE(fonts) << fonts.error().display();
    Pages pages(dir.path());
    ASSERT_TRUE(pages.ok());
    TbSounds sounds;
    std::set<std::string> places;      // the aspects, heads and bands every kind has been shown in
    std::set<std::string> kit_shapes;  // the frame shapes the kit's components have been shown in
    const auto fixture = json::parse(tb_read(tb_fixtures() / "build" / "timeline_portrait_face.json"));

    for (const EditStylePreset& style : edit_style_presets()) {
        for (const Draft& draft : drafts) {
            const std::string name = fmt::format("{}-{}", style.id,
                                                 draft.aspect == "9:16"  ? "upright"
                                                 : draft.aspect == "1:1" ? "square"
                                                                         : "wide");
            SCOPED_TRACE(name);
            json spec = fixture;
            spec["plan"]["style"]["id"] = style.id;
            spec["options"]["aspect"] = draft.aspect;
            spec["options"]["captions"] = true;
            spec["options"]["graphics"] = true;
            BuildInput input = tb_input(spec, sounds);
            auto built = build_autoedit_timeline(input);
            ASSERT_TRUE(built) << built.error().message();
            const timeline::Timeline& tl = built->timeline;
            ASSERT_TRUE(tl.captions.has_value());
            const Frame& f = draft.frame;
            const PixelBox caption = caption_band(*tl.captions, f, dir.path(), name);
            ASSERT_FALSE(caption.empty()) << "no caption drawn";
            EXPECT_TRUE(inside_safe_area(caption, f)) << "caption " << caption.text();

            // Every text layer of the timeline with its span on the edit's clock.
            bool first_beat = true;
            // Scenes overlap by their transitions: their starts as the renderer counts them.
            const render::FramePlan plan = render::scene_frame_plan(tl, 1.0);
            for (std::size_t si = 0; si < tl.scenes.size() && si < plan.starts.size(); ++si) {
                const timeline::Scene* scene = &tl.scenes[si];
                const double start = plan.starts[si];
                for (const auto& g : scene->graphics) {
                    const auto* c = std::get_if<timeline::GraphicKindComponent>(&g.kind);
                    if (!c) continue;
                    const json& props = c->props.get();
                    const double g0 = start + g.start, g1 = start + g.start + g.duration;
                    if (c->name != "talkType") {
                        // A text graphic of the plan beside the speaker (full-frame cutaways
                        // cover everything and wait for no caption).
                        if (plan::is_full_frame_cutaway(c->name) || !caption_on_between(*tl.captions, g0, g1)) continue;
                        const Capture* cap = pages.draw(f, c->name, props, std::min(g.duration * 0.6, 2.0));
                        ASSERT_NE(cap, nullptr);
                        const PixelBox box = ink_box(cap->canvas);
                        EXPECT_FALSE(box.meets(caption))
                            << c->name << " " << box.text() << " under the caption " << caption.text() << " at " << g0;
                        continue;
                    }
                    if (props.value("layout", "") == "behind") {
                        if (!caption_on_between(*tl.captions, g0, g1)) continue;
                        const Capture* cap = pages.draw(f, "talkType", props, std::min(g.duration * 0.5, 1.5));
                        ASSERT_NE(cap, nullptr);
                        const PixelBox box = ink_box(cap->canvas);
                        EXPECT_FALSE(box.meets(caption)) << "title behind the head " << box.text()
                                                         << " under the caption " << caption.text() << " at " << g0;
                        continue;
                    }
                    for (const auto& beat : props.at("beats")) {
                        const double b0 = start + g.start + beat.value("t0", 0.0);
                        const double b1 = start + g.start + beat.value("t1", 0.0);
                        const bool captioned = caption_on_between(*tl.captions, b0, b1);
                        // The edit's own beat as built, while a caption is on screen with it.
                        if (captioned) {
                            json one = props;
                            one["beats"] = json::array({beat});
                            one["beats"][0]["t0"] = 0.0;
                            one["beats"][0]["t1"] = 3.0;
                            const Capture* cap = pages.draw(f, "talkType", one, 1.5);
                            ASSERT_NE(cap, nullptr);
                            const PixelBox box = ink_box(cap->canvas);
                            EXPECT_FALSE(box.meets(caption))
                                << "beat at " << b0 << " " << box.text() << " under the caption " << caption.text();
                        }
                        if (!first_beat) continue;
                        first_beat = false;
                        // The head's box to a hundredth of the frame: the styles' heads differ
                        // by less, and their beats draw the same picture.
                        json safe = beat.at("safeRect");
                        for (auto& [key, value] : safe.items()) value = std::round(value.get<double>() * 100) / 100;
                        // Every kind and phrase in this beat's place. The accent only colours
                        // the letters: a place another style has shown every kind in is shown
                        // again in this style's accent by the kinds without a plate, whose
                        // letters stand on the picture, with the long phrase.
                        const bool seen = !places
                                               .insert(fmt::format("{}|{}|{}", draft.aspect, safe.dump(),
                                                                   beat.value("band", json()).dump()))
                                               .second;
                        for (const std::string& kind : beat_kinds) {
                            const bool plated = kind == "neg" || kind == "hud";
                            if (seen && (plated || kind == "stack-right")) continue;
                            for (const Phrase& phrase : phrases) {
                                if (seen && phrase.name == "short") continue;
                                const std::string case_name = fmt::format("{}-{}-{}", name, kind, phrase.name);
                                json one = {{"accent", props.value("accent", "#ffffff")},
                                            {"safeRect", safe},
                                            {"beats",
                                             json::array({beat_item(kind, phrase, safe, beat.value("band", json()))})}};
                                const Capture* cap = pages.draw(f, "talkType", one, 1.5);
                                ASSERT_NE(cap, nullptr);
                                (void)motion::write_png(cap->canvas, artefacts() / (case_name + ".png"));
                                const PixelBox box = check_layer(*cap, f, case_name, kind == "neg" || kind == "hud");
                                EXPECT_FALSE(box.meets(caption) && captioned)
                                    << case_name << " " << box.text() << " under the caption " << caption.text();
                            }
                        }
                        // The kit's components in this beat's place, once for each frame
                        // shape, in this style's accent.
                        if (kit_shapes.insert(draft.aspect).second)
                            for (const KitCase& kit : kit_cases)
                                for (const bool long_text : {false, true}) {
                                    // The short text fits the same in every shape: drawn upright.
                                    if (!long_text && draft.aspect != "9:16") continue;
                                    const std::string case_name =
                                        fmt::format("{}-{}-{}", name, kit.component, long_text ? "long" : "short");
                                    json one = long_text ? kit.long_props : kit.short_props;
                                    one["safeRect"] = safe;
                                    one["accent"] = props.value("accent", "#ffffff");
                                    const Capture* cap = pages.draw(f, kit.component, one, 2.0, text_report_expression);
                                    ASSERT_NE(cap, nullptr);
                                    (void)motion::write_png(cap->canvas, artefacts() / (case_name + ".png"));
                                    EXPECT_FALSE(cap->report.empty()) << case_name << ": no text box measured";
                                    // Secondary lines (a label, a kicker) may be smaller than
                                    // the kinetic words, never below 3 % of the short side.
                                    check_layer(*cap, f, case_name, true, 0.03);
                                    check_text_contrast(*cap, f, case_name);
                                }
                        // The title behind the head, from the head's top.
                        for (const Phrase& phrase : phrases) {
                            if (seen && phrase.name == "short") continue;
                            const std::string case_name = fmt::format("{}-behind-{}", name, phrase.name);
                            json words = json::array();
                            // The phrase's last words, as the closing title takes them.
                            const std::size_t from =
                                phrase.words.size() - std::min<std::size_t>(phrase.words.size(), 3);
                            for (std::size_t k = from; k < phrase.words.size(); ++k)
                                words.push_back({{"text", phrase.words[k]},
                                                 {"t", 0.1 * static_cast<double>(k - from)},
                                                 {"role", k + 1 == phrase.words.size() ? "serif" : "lead"}});
                            json one = {{"layout", "behind"},
                                        {"behindSubject", true},
                                        {"accent", props.value("accent", "#ffffff")},
                                        {"safeRect", safe},
                                        {"words", words},
                                        {"tailEnd", 3.0},
                                        {"headTop", safe.value("y", 0.2)}};
                            const Capture* cap = pages.draw(f, "talkType", one, 1.5);
                            ASSERT_NE(cap, nullptr);
                            (void)motion::write_png(cap->canvas, artefacts() / (case_name + ".png"));
                            const PixelBox box = ink_box(cap->canvas);
                            EXPECT_FALSE(box.empty()) << case_name;
                            EXPECT_TRUE(inside_safe_area(box, f)) << case_name << " " << box.text();
                        }
                    }
                }
            }
            EXPECT_FALSE(first_beat) << "the edit has no kinetic beat";
        }
    }
    EXPECT_EQ(pages.errors(), json::array());
}

}  // namespace
}  // namespace qb::autoedit::build::kinetic_layout
