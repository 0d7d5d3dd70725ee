// The texts of a one-off animation's design call and of its art director's review.
#include <array>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.hpp"
#include "motion_design/bespoke_round.hpp"

namespace qb::motion_design {

namespace {

// Opens the system text, ahead of the contract, so the model reads its role before the rules.
constexpr std::string_view role_sentence =
    "You are a senior documentary motion designer who writes one-off HTML/SVG + GSAP explanatory diagrams in code "
    "for ONE moment of a short vertical video.";

// The interface a script may use, told to the model in words. It has to agree with two other
// places: the runtime that passes in K, tl, doc, Math, gsap and QB, and validate_bespoke_code,
// which rejects `document` and `gsap.to` but lets `doc`, `tl.to`, `gsap.utils` and
// `gsap.parseEase` pass. A helper named here but absent at run time would lead to scripts that
// fail. The raw string ends at the first closing bracket followed directly by a double quote, so
// the text must not contain that pair.
constexpr std::string_view contract_text = R"(RUNTIME CONTRACT – your code is the BODY of
function (K, tl, doc, Math, gsap, QB) { /* your code */ }
It runs ONCE to build the element; afterwards the renderer SEEKS the timeline frame by frame (forwards and backwards). Everything must be a pure function of time.
- tl: the element's GSAP timeline in VISIBLE seconds (0 = first visible frame, K.D = last). Use only tl.to, tl.from, tl.fromTo and tl.set, always with a numeric position.
- doc: only doc.createElement, doc.createElementNS and doc.createTextNode.
- Math: the usual Math, whose random is seeded (the same on every run).
- gsap: only gsap.utils and gsap.parseEase.
- QB: the runtime's motion tokens and number formatting.
The kit K:
- K.W = 1080, K.H = 1920 (design px), K.D = visible duration in s, K.overlay = true for an overlay.
- K.pal: bg, ink, accent, accent2, paper, muted, dark, list (the video's palette).
- K.font: the 14 font families the runtime provides (display, serif, sans, mono, condensed, typewriter, hand, and their weights).
- K.ease: enter "expo.out", enterSoft "power4.out", emphasized, standard, move "power2.inOut", exit "power3.in", linear "none", settle (spring 0.8), settleFirm (spring 0.85), fade.
- K.dur: enter 0.8, enterSmall 0.55, exit 0.45, move 0.9. K.stagger: letters, words, items.
- K.rand(seed): a seeded random number source. K.locale, K.num(value): number formatting in the video's language.
- K.words: the spoken words [{t, end, text}] in visible s; K.cue(index): the visible time of word index.
- K.safe: top 115, captionTop 1094 (= 0.57 H), left 70, right 1010, bottom 1651.
- K.stage: the element's layer; K.bed (full frame only): the palette background plus the neighbouring film still, blurred and darkened.
- K.el(tag, style, parent), K.svg(width, height, parent), K.sv(tag, attributes, parent), K.canvas(width, height, parent).
- K.frame(fn): fn(t) is called after every seek with the visible time (for canvas drawing).
- K.split(element, "chars" | "words"), K.fit(element, width), K.clamp, K.lerp, K.smooth, K.mix.
DIAGRAM KIT (use it – it gives the house look for free; all positions in design px, times in visible s):
- K.look: the house look of this video. K.cleanBed(kind): the house ground – "tarnblue" (navy with a faint grid) or "tarnpaper".
- K.title(kicker, title, at): kicker ≤ 4 words, title ≤ 6 words, set at y ≈ 145.
- K.asset(query, box): a drawing from the runtime's vector library with named anchors, or null. The library holds anatomy drawings (skull, skull with spine, heart, brain, lungs, hand), side profiles of ships, planes and a submarine, and about 10,000 flat icons.
- K.map(options): real maps with the layers countries, us-states, europe-regions, world-admin1 and the options highlight, focus, bbox, places.
- K.city(name), K.line(from, to, at), K.arrow(from, to, at), K.follow(path, element, at, duration), K.along(path, share).
- K.shape(kind, box), K.label(text, point, at, options): size ≥ 36, a leader line to the point, landing on its spoken word.
- K.reveal(element, at), K.count(element, from, to, at, duration), K.highlight(element, at), K.drawOn(path, at, duration), K.board(box).
Exit: the runtime adds the element's exit itself (overlay) or holds the full frame to the cut – do NOT animate your own final fade-out.)";

// Content, motion, layout and technical rules, followed by the JSON shape of the reply. The pixel
// ranges repeat K.safe from the contract (x 70–1010, y 115–1094), so both texts change together.
// Much of the technical part puts into words what validate_bespoke_code rejects, such as timers,
// `yoyo` and `gsap.to`; the limits on page nodes, canvases and blur have no counterpart there and
// rest on the model. "Example 1" means the first script in bespoke_system_text, so reordering the
// examples there changes what this sentence points to.
constexpr std::string_view make_text = R"(WHAT TO MAKE – an EXPLANATORY DIAGRAM of exactly what the line says
- Show the thing the line is about and what happens to it. The subject is a library drawing first (K.asset), else a clean flat technical drawing made of simple shapes.
- Positions, sides, directions, places and numbers are factual: they match the line, the lines around it and the FACTS. Entry and exit points sit on named anchors of the drawing.
- An anatomy drawing stands big and alone (the skull about 860 × 860, the skull with spine about 680 × 940 from y ≈ 130); a damaged region is marked by an accent ellipse at opacity ≈ 0.35 after the event.
- Never an abstract path of dots and lines.
- 2–4 labels with leader lines, each landing on its spoken word; at most one accent colour.
- 2–3 beats; something visible within the first 0.6 s; the complete diagram readable for ≥ 1.2 s before K.D.
- Phone composition using y 115–1070: header y ≈ 145–330, the subject ≥ 860 px wide or ≥ 620 px tall at about y 340–900, a result line at y ≈ 900–1060, labels 40–56 px, sub lines ≥ 30 px.
- Labels never on the subject and at least 40 px apart.
- Count only quantities, never years.
- At most 10 short on-screen words besides numbers, in the video's language.
- The house look: lines 2–5 px, labels 36–48 px, titles 64–84 px; no emoji, clip-art, glow, gradients on shapes or rainbow colours.
- Follow the structure of example 1.
MOTION RULES (luxury, not the AI look)
- Entrances 0.5–1.0 s with the enter eases; exits about half as long; springs only settle or settleFirm.
- Staggers: 1/30 s for letters, 0.06–0.12 s for words, 0.04–0.08 s for items.
- No idle loops, creeping zoom, jitter or flicker. Draw lines on by stroke-dashoffset or by canvas progress.
LAYOUT (9:16, 1080×1920 design px)
- Text and the key object inside x 70–1010 and y 115–1094.
- A full frame builds on K.stage over the bed; an overlay stays transparent and compact in the upper band, legible on any shot.
TECHNICAL (the code is rejected otherwise)
- Deterministic: no clock, no timers, no unseeded random numbers, no CSS animations or transitions, no repeat: -1 or yoyo, no endless loops.
- Sandboxed: no network, storage, document, window, messaging or shell access, no imports, no code from text, no extra scripts, no URLs or files, no inline event handlers, no gsap.to/set/timeline (use tl).
- About 150 page nodes at most and one or two canvases at most; no blur filter on moving elements; no per-pixel loops; no images.
- Word spacing of at least 0.12em for big display text.
Return JSON {"plan": the diagram in 2–4 short lines (subject + which K.asset queries, the event that draws on, the labels and their word cues), "concept": one English sentence, "code": the function BODY only – plain JS, no markdown, no wrapper function}.)";

// The model for timing by share of K.D with an upper cap: at K.D = 4 the beats b2 and b3 fall at
// 1.2 and 2.2 s, at K.D = 8 at 1.6 and 3.0 s. The water rises because y goes from 700 to 120 while
// the height goes from 0 to 580, which keeps the lower edge at 700. Arrow i starts at x = 600 −
// 70i and ends at 630, so the lengths grow with depth: 30, 100, 170 and 240 px.
constexpr std::string_view example_dam =
    R"(// IDEA: a cross-section of a dam; the reservoir fills, pressure arrows grow with depth, the number lands.
// BEATS: 1 the dam and the ground draw on, 2 the water rises and the arrows grow, 3 the pressure counts up.
const b1 = 0.1, b2 = Math.min(K.D * 0.3, 1.6), b3 = Math.min(K.D * 0.55, 3.0);
K.cleanBed('tarnblue');
K.title('HOOVER DAM', 'Water pushes hardest at the bottom', b1);
const s = K.svg(1080, 760, K.stage);
s.style.cssText = 'position:absolute;left:0;top:340px';
const wall = K.sv('path', {d: 'M640 40 L700 40 L820 700 L640 700 Z', fill: K.pal.paper, stroke: K.pal.ink, 'stroke-width': 4}, s);
const ground = K.sv('path', {d: 'M70 700 L1010 700', stroke: K.pal.ink, 'stroke-width': 4}, s);
K.drawOn(ground, b1, 0.6);
tl.from(wall, {opacity: 0, y: 40, duration: K.dur.enter, ease: K.ease.enter}, b1 + 0.1);
const water = K.sv('rect', {x: 90, y: 700, width: 550, height: 0, fill: K.pal.accent2, opacity: 0.55}, s);
tl.to(water, {attr: {y: 120, height: 580}, duration: 1.2, ease: K.ease.move}, b2);
[200, 360, 520, 660].forEach((y, i) => {
  const arrow = K.sv('path', {d: `M560 ${y} L630 ${y}`, stroke: K.pal.accent, 'stroke-width': 5}, s);
  tl.fromTo(arrow, {attr: {d: `M630 ${y} L630 ${y}`}}, {attr: {d: `M${600 - i * 70} ${y} L630 ${y}`}, duration: 0.6, ease: K.ease.enter}, b2 + 0.4 + i * 0.08);
});
K.label('reservoir', {x: 300, y: 560}, K.cue(2), {size: 44});
const result = K.el('div', 'position:absolute;left:70px;top:960px;width:940px;font-size:72px;font-weight:800;letter-spacing:0.12em;color:' + K.pal.ink, K.stage);
K.count(result, 0, 221, b3, 1.0);
)";

// Shows how to live with K.asset returning null: the body becomes a plain rounded bar and the
// label falls back to a fixed point. That point, 495/690, is the centre of the engine box (420 +
// 150/2, 660 + 60/2). The engine changes colour for 0.3 s from b2 and moves from b2 + 0.35, so the
// two steps do not overlap. At K.D = 5 the move ends at 1.75 + 0.35 + 0.9 = 3.0 s, just when the
// number starts.
constexpr std::string_view example_airliner =
    R"(// IDEA: the side profile of an airliner across the whole width; the left engine catches fire and tears away.
// BEATS: 1 the plane draws in, 2 the engine glows and separates, 3 the labels land and the number counts.
const b1 = 0.1, b2 = Math.min(K.D * 0.35, 1.8), b3 = Math.min(K.D * 0.6, 3.2);
K.cleanBed('tarnblue');
K.title('FLIGHT 191', 'The engine tore away', b1);
const plane = K.asset('airliner side', {x: 70, y: 420, w: 940, h: 360});
const body = plane ? plane.root : K.el('div', 'position:absolute;left:70px;top:560px;width:940px;height:90px;border-radius:45px;background:' + K.pal.paper, K.stage);
tl.from(body, {x: -120, opacity: 0, duration: K.dur.enter, ease: K.ease.enter}, b1);
const engine = K.el('div', 'position:absolute;left:420px;top:660px;width:150px;height:60px;border-radius:30px;background:' + K.pal.muted, K.stage);
tl.from(engine, {opacity: 0, duration: K.dur.enterSmall, ease: K.ease.enter}, b1 + 0.2);
tl.to(engine, {backgroundColor: K.pal.accent, duration: 0.3, ease: K.ease.standard}, b2);
tl.to(engine, {x: -160, y: 180, rotation: -18, duration: 0.9, ease: K.ease.move}, b2 + 0.35);
K.label('left engine', plane ? plane.anchor('engineLeft') : {x: 495, y: 690}, K.cue(3), {size: 44, side: 'below'});
K.label('pylon failed', {x: 500, y: 640}, b2 + 0.4, {size: 40, side: 'above'});
const result = K.el('div', 'position:absolute;left:70px;top:960px;width:940px;text-align:center;font-size:72px;font-weight:800;letter-spacing:0.12em;color:' + K.pal.ink, K.stage);
K.count(result, 0, 273, b3, 1.0);
)";

// Letter i appears at b2 + i/30, the letter stagger that the motion rules ask for, so the
// thirty-first letter comes one second after the first. At K.D = 6 typing starts at 1.0 s and the
// underline at 3.4 s. The stamp names the rotation of −8 in both halves of the fromTo, so the tilt
// stays put while scale and opacity change.
constexpr std::string_view example_telegram =
    R"(// IDEA: a distress telegram typed letter by letter on paper, underlined and stamped.
// BEATS: 1 the paper slides in, 2 the message types on, 3 the key word is underlined and the stamp lands.
const b1 = 0.1, b2 = Math.min(K.D * 0.2, 1.0), b3 = Math.min(K.D * 0.65, 3.4);
K.cleanBed('tarnpaper');
const sheet = K.el('div', 'position:absolute;left:110px;top:260px;width:860px;height:700px;background:' + K.pal.paper + ';box-shadow:0 18px 40px rgba(0,0,0,0.25)', K.stage);
tl.from(sheet, {y: 80, opacity: 0, duration: K.dur.enter, ease: K.ease.enter}, b1);
const head = K.el('div', 'position:absolute;left:60px;top:50px;font-size:40px;letter-spacing:0.2em;color:' + K.pal.muted, sheet);
head.textContent = 'MARCONI TELEGRAM';
const text = K.el('div', 'position:absolute;left:60px;top:150px;width:740px;font-size:52px;line-height:1.35;color:' + K.pal.dark, sheet);
text.textContent = 'CQD CQD SINKING FAST NEED ASSISTANCE';
const letters = K.split(text, 'chars');
letters.forEach((letter, i) => tl.from(letter, {opacity: 0, duration: 0.01}, b2 + i / 30));
const line = K.el('div', 'position:absolute;left:60px;top:330px;width:0;height:5px;background:' + K.pal.accent, sheet);
tl.to(line, {width: 420, duration: 0.5, ease: K.ease.enter}, b3);
const stamp = K.el('div', 'position:absolute;left:470px;top:500px;padding:10px 26px;border:5px solid ' + K.pal.accent + ';font-size:56px;letter-spacing:0.12em;color:' + K.pal.accent, sheet);
stamp.textContent = 'RECEIVED';
tl.fromTo(stamp, {scale: 1.6, opacity: 0, rotation: -8}, {scale: 1, opacity: 1, rotation: -8, duration: 0.4, ease: K.ease.settleFirm}, b3 + 0.4);
)";

// The one overlay example: it sets no bed and no title, and its band covers y 150 to 570, above
// the captions. The timeline moves a plain number, and the K.frame callback clears the canvas and
// redraws the arc from it, so seeking backwards gives the same picture as playing forwards. At v =
// 0.5 there are 30 steps and the arc ends at its peak, x 470, y 80. Labels take frame coordinates,
// hence the added band offset of 70 and 150.
constexpr std::string_view example_route =
    R"(// IDEA: an overlay in the upper band; two place pins land, a route arc draws on, the distance counts up.
// BEATS: 1 the first pin, 2 the arc and the second pin, 3 the distance.
const b1 = 0.05, b2 = Math.min(K.D * 0.3, 1.2), b3 = Math.min(K.D * 0.6, 2.6);
const band = K.el('div', 'position:absolute;left:70px;top:150px;width:940px;height:420px', K.stage);
const c = K.canvas(940, 420, band);
const from = {x: 120, y: 300}, to = {x: 820, y: 300};
const progress = {v: 0};
tl.to(progress, {v: 1, duration: 1.1, ease: K.ease.move}, b2);
K.frame(() => {
  const g = c.getContext('2d');
  g.clearRect(0, 0, 940, 420);
  g.strokeStyle = K.pal.accent;
  g.lineWidth = 5;
  g.beginPath();
  const steps = Math.round(60 * progress.v);
  for (let i = 0; i <= steps; i++) {
    const share = i / 60;
    const x = K.lerp(from.x, to.x, share);
    const y = from.y - Math.sin(share * Math.PI) * 220;
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  }
  g.stroke();
});
const pins = [[from, 'SOUTHAMPTON', b1], [to, 'NEW YORK', b2 + 1.0]];
pins.forEach(([p, name, at]) => {
  const pin = K.el('div', 'position:absolute;width:26px;height:26px;border-radius:13px;background:' + K.pal.accent + ';left:' + (p.x - 13) + 'px;top:' + (p.y - 13) + 'px', band);
  tl.from(pin, {scale: 0, duration: K.dur.enterSmall, ease: K.ease.settle}, at);
  K.label(name, {x: 70 + p.x, y: 150 + p.y}, at + 0.1, {size: 40, side: 'below'});
});
const miles = K.el('div', 'position:absolute;left:0;top:40px;width:940px;text-align:center;font-size:64px;font-weight:800;letter-spacing:0.12em;color:' + K.pal.ink, band);
K.count(miles, 0, 3200, b3, 0.9);
)";

// Kept in the order in which bespoke_system_text numbers them; that function names the four
// constants itself, so a new example has to be added in both places.
constexpr std::array<std::string_view, 4> examples = {example_dam, example_airliner, example_telegram, example_route};

// The sentence after ROLE in the user text. It tells the model what this moment of the film has to
// achieve, which the line alone does not say.
std::string beat_text(BespokeBeat beat) {
    switch (beat) {
        case BespokeBeat::hook:
            return "HOOK – the first seconds: make the viewer need to know more; the strongest, most surprising image "
                   "of the premise.";
        case BespokeBeat::explain:
            return "EXPLAIN – the moment the viewer must understand HOW it happened: make the mechanism / path / "
                   "place visible.";
        case BespokeBeat::turn:
            return "TURN – the twist / the moment everything changes: show the change itself happening.";
        // Leaves the switch for the shared return below, which a value outside the enumeration
        // would reach as well, so the function has a result on all paths.
        case BespokeBeat::payoff: break;
    }
    return "PAYOFF – the answer / the consequence: land it with a clear, satisfying final image.";
}

// A missing key, a value that is not a string and a bible that is not an object give an empty
// string. The prompt then keeps its label with nothing behind it, as in `light: `, and the call
// goes on.
std::string bible_text(const nlohmann::json& bible, const char* key) {
    if (!bible.is_object()) return {};
    auto it = bible.find(key);
    return it != bible.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Items that are not strings are skipped and the later ones move up. This matters for colours,
// which bespoke_theme picks by position: from "#111111", 5, "#333333" the last one ends up at
// index 1 and becomes the accent.
std::vector<std::string> bible_list(const nlohmann::json& bible, const char* key) {
    std::vector<std::string> out;
    if (!bible.is_object()) return out;
    auto it = bible.find(key);
    if (it == bible.end() || !it->is_array()) return out;
    for (const auto& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

}  // namespace

std::string runtime_contract_text() { return std::string(contract_text); }

std::string what_to_make_text() { return std::string(make_text); }

// The span refers to a constant array of string literals, so it stays valid for the whole run of
// the program and the caller has nothing to keep alive.
std::span<const std::string_view> bespoke_example_scripts() { return examples; }

// Takes no request and so returns the same text on each call; what differs between elements
// belongs in bespoke_user_text. The `<<cache>>` marker closes this fixed part, and text added
// later has to stay in front of it.
std::string bespoke_system_text() {
    // The long texts are arguments and not part of the format string, so the braces of their
    // JavaScript need no doubling. Seven placeholders take the seven arguments in order; swapping
    // two examples would put a script under the wrong heading.
    return fmt::format(
        "{}\n\n{}\n{}\n\n"
        "EXAMPLE 1 – full-frame explanatory diagram, THE STRUCTURE TO FOLLOW (do not copy the subject):\n{}\n"
        "EXAMPLE 2 – full-frame diagram with a library subject, PHONE LAYOUT (big subject across the width, labels "
        "above / below it, the number under it; do not copy the subject):\n{}\n"
        "EXAMPLE 3 – full frame, a document (quality bar; do not copy the idea):\n{}\n"
        "EXAMPLE 4 – overlay over the film shot (quality bar; do not copy the idea):\n{}"
        "\n<<cache>>\n",
        role_sentence, contract_text, make_text, example_dam, example_airliner, example_telegram, example_route);
}

// The colours and title font that the model sees as K.pal. A bible that is empty or not an object
// still gives a full set, built from the fallbacks, with an empty `list`.
nlohmann::json bespoke_theme(const nlohmann::json& bible) {
    const auto hex = bible_list(bible, "paletteHex");
    // Falls back per position, not for the palette as a whole: with two colours, `bg` and `accent`
    // come from the bible while `ink`, `accent2` and `paper` take their defaults. The strings are
    // not checked for being colours.
    const auto pick = [&](std::size_t i, const char* fallback) {
        return i < hex.size() ? hex[i] : std::string(fallback);
    };
    std::string font = bible_text(bible, "titleFont");
    // Three values leave this function: serif, typewriter and sans. An absent or unfamiliar title
    // font ends as sans.
    if (font != "serif" && font != "typewriter") font = "sans";
    // The positions do not follow the order of the keys: index 1 is the accent and index 2 the
    // ink. `muted` and `dark` are fixed, and `list` carries the palette at its full length, beyond
    // the five picked colours.
    return {{"bg", pick(0, "#10161F")},
            {"ink", pick(2, "#F2EFE8")},
            {"accent", pick(1, "#D9A441")},
            {"accent2", pick(3, "#5C7C99")},
            {"paper", pick(4, "#F2EFE8")},
            {"muted", "#8A93A0"},
            {"dark", "#0B0F15"},
            {"list", hex},
            {"titleFont", font}};
}

// The part of the prompt that changes per element: the line with its neighbours, timing and style,
// then facts and earlier ideas when there are some.
std::string bespoke_user_text(const BespokeRequest& r) {
    const auto& bible = r.bible.get();
    std::vector<std::string> cues;
    for (std::size_t i = 0; i < r.words.size(); ++i)
        cues.push_back(fmt::format("{}:{}@{:.2f}", i, r.words[i].text, r.words[i].t));
    // The arguments follow the placeholders one by one, 21 in all, so a new line in the text needs
    // its value at the same place below. `r.full` switches two of them: the mode, and the label of
    // the shot description, which is the surrounding film for a full frame and the picture
    // underneath for an overlay. The title typography is printed as the bible has it, while K.pal
    // holds the reduced font name: "slab" appears here as slab and there as sans.
    std::string text = fmt::format(
        "VIDEO: \"{}\" – {} video, LANG = {} (on-screen text in this language)\n"
        "ROLE: {}\n"
        "MODE: {}\n"
        "THIS SCENE'S LINE: \"{}\"\n"
        "LINE BEFORE: \"{}\"\n"
        "LINE AFTER: \"{}\"\n"
        "{}: {}\n"
        "K.D (visible duration) = {:.2f} s\n"
        "WORD CUES (index:word@visible s): {}\n"
        "\n"
        "STYLE BIBLE\n"
        "medium: {}\n"
        "palette: {}\n"
        "light: {}\n"
        "era: {} · place: {}\n"
        "motifs: {}\n"
        "title typography: {} · graphics language: {}\n"
        "K.pal = {}\n",
        r.title, r.video_type, r.language, beat_text(r.beat),
        r.full ? "FULL FRAME (`bespoke`) – this graphic carries the whole scene"
               : "OVERLAY (`bespokeOverlay`) over the moving film shot – the shot stays visible",
        base::trim(r.line), base::trim(r.line_before), base::trim(r.line_after),
        r.full ? "THE FILM AROUND IT" : "THE SHOT UNDER IT SHOWS", r.shot_description, r.duration, fmt::join(cues, " "),
        bible_text(bible, "mediumDesc"), bible_text(bible, "palette"), bible_text(bible, "light"),
        bible_text(bible, "era"), bible_text(bible, "place"), fmt::join(bible_list(bible, "motifs"), "; "),
        bible_text(bible, "titleFont"), bible_text(bible, "graphicsLang"),
        bespoke_theme(bible).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // Left out when there are no facts, so the model does not meet an empty heading. The first
    // dash stands in the format string and the others come from the separator: two facts give two
    // lines, each starting with `- `.
    if (!r.facts.empty())
        text += fmt::format(
            "\nFACTS FROM THE RESEARCH (positions, sides, directions, places and numbers in the diagram must match "
            "them):\n- {}\n",
            fmt::join(r.facts, "\n- "));
    // Filled with the ideas already placed in this film, so the first element of a run has no such
    // block and the third can have two ideas in it.
    if (!r.others.empty())
        text += fmt::format("\nOTHER BESPOKE ELEMENTS OF THIS VIDEO (do something different): {}\n",
                            fmt::join(r.others, " | "));
    return text;
}

// Judges stills and not code, and takes no request: the line, the idea and the pictures have to
// come with the call itself. Criterion 2b relies on how the stills are cut: full-frame stills end
// above the captions, overlay stills show the whole frame. The lower 43 % named there is the rest
// of the 0.57 H at which the contract puts captionTop, so the two numbers move together.
std::string art_director_text() {
    // Neighbouring literals are joined without a gap, so each piece has to bring its own space or
    // line break at its end. The reply keys `score`, `ok` and `problems` are fixed by the last
    // sentence, and 7 is the lowest score the scale describes as good enough for the video.
    return "You are the art director of a premium documentary studio. You get the stills, in time order, of one "
           "short custom animated diagram made for one line of a vertical video, plus the line and the idea. Judge "
           "like a professional, not a pedant.\n"
           "Criteria:\n"
           "(1) explains: it shows what the line talks about, recognisably, in one look; an abstract path, dots or "
           "arrows without a subject fail.\n"
           "(2) readable: every text is legible on a phone, labels ≥ ~36 px at 1080 wide, nothing cut off or "
           "overlapping.\n"
           "(2b) uses the frame: for a FULL-FRAME graphic the stills show ONLY the area above the captions (the "
           "captions sit below their bottom edge), so the diagram should fill it; for an OVERLAY the stills show the "
           "whole frame and nothing important may sit in its lower 43 % (captions).\n"
           "(3) premium: clean, calm, one accent colour, nothing cheap, cartoonish or clip-art.\n"
           "(4) nothing broken: no blank frames after the first beat, nothing outside the frame, no garbled shapes, "
           "placeholder text or wrong language.\n"
           "For an overlay the film still under it is part of the frame, and the overlay is what you judge. Frame 1 "
           "may still be building up, and the exit is added later by the renderer.\n"
           "Scale: 9–10 outstanding, 7–8 good professional work that can go into the video, 5–6 needs fixes, ≤ 4 "
           "broken or off topic.\n"
           "Answer JSON: score 1–10, ok (true when it can go into the video as is), problems = at most 4 real "
           "defects a viewer would notice, the most serious first, each concrete and fixable with a position (empty "
           "when ok; no polish wishes, no taste preferences).";
}

}  // namespace qb::motion_design
