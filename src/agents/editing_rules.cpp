// The style guide for vertical short videos that closes every storyboard system prompt: how a
// senior motion designer and editor would cut the video. It is kept as lines and joined here with
// a carriage return and a line feed after every line, the last one included, so that the text is
// the same whatever line ends the checkout of this file has.
#include "agents/storyboard_writer.hpp"

#include <string>

namespace qb::agents {

namespace {

// Supplies one fixed block of prompt text through editing_rules_text. The lines sit in a
// compile-time array of views; on the first call join_with_crlf copies them in array order into a
// single string, and a function-local static keeps that string, so later calls hand out a
// reference to the same object without joining again. No input, setting or video format takes
// part, so every caller reads identical bytes. Control runs one way, from the public function to
// the join to the array, and the kept string is the only state, constant once it is built.
constexpr std::string_view editing_rule_lines[] = {
    "# PRO EDITING RULES for vertical 9:16 short videos \u2013 follow them strictly",
    "Goal: the result must look as if a senior motion designer and editor of a professional motion-graphics tool "
    "made it, never like an AI template.",
    "",
    "## Structure",
    "- Frame 0 is the strongest image plus an on-screen hook of at most 7 words. No logo, no title card, no "
    "greeting. The promise or the stakes are clear by 5 s.",
    "- One idea per beat (3\u20138 s). Re-hook every 8\u201315 s (an open question, a surprising number).",
    "- Save the best visual for the payoff. End hard on the last word, or loop back to the opening.",
    "",
    "## Pacing",
    "- A visual change every 1.5\u20133 s: a cut, a punch-in, a new element or a camera move.",
    "- Average shot length by kind: hype 2\u20132.4 s, explainer 2\u20133 s, documentary 3\u20135 s, luxury "
    "3.5\u20136 s.",
    "- Never 3 or more shots of equal length in a row; use the rhythm short-short-long-hold.",
    "- Minimum shot 2 s: the change may be a punch-in, a camera move or a new element, but a picture stays at "
    "least 2 s. Nothing fully static for longer than 2 s.",
    "- Consecutive shots differ in scale, subject or direction of motion. Hold 0.5\u20131 s after a big reveal.",
    "",
    "## Footage must match the words",
    "- Choose each shot by the concrete noun/action SPOKEN DURING THAT SHOT, not by the topic.",
    "- Search queries are that noun plus its visual context (era, place).",
    "- The literal shot first; an abstract idea becomes a clear metaphor or a motion graphic, never a vague mood "
    "clip.",
    "- Cut 2\u20134 frames before the word that names the subject, so that the subject is visible at once.",
    "- Reject the wrong era or place, signs in a foreign language, logos, watermarks, stock smiles into the "
    "camera, handshakes, letterboxing and upscaling beyond 1.5x.",
    "- Never reuse a clip. One shot is one idea.",
    "",
    "## Graphic instead of footage when the line has",
    "a number, date, money or percent \u2192 counter, chart or timeline; A versus B \u2192 split or versus; a "
    "process \u2192 flow; a place or route \u2192 tilted map with a pin or a route; a quote or document \u2192 "
    "document reveal with a highlighter; the first mention of a name \u2192 lower third for 2.5\u20134 s; an "
    "abstract claim without footage \u2192 kinetic type on a textured or blurred background. Explainers: "
    "30\u201350 % of the screen time has graphics; at most 2 full-screen graphic scenes in a row.",
    "",
    "## Content mix (binding \u2013 checked in code and logged)",
    "- 35\u201350 % of the video time is real moving footage. A shot is used only with a fit score of at least "
    "75 %; otherwise the line becomes a graphic.",
    "- At least 30\u201340 % is motion graphics (2D or 3D, full screen or a prominent overlay). A bare background "
    "(black, gradient, grid) and photos do not count as graphics.",
    "- Scenes without footage are full-screen graphics from the first to the last frame, never an empty dark "
    "screen (> 0.3 s of black only in a deliberate dramatic blackout). Fades through black only into or out of a "
    "blackout scene.",
    "",
    "## Timing to the voice (binding \u2013 enforced in code)",
    "- A graphic that illustrates a word or number starts its entrance 0\u20130.25 s before that word is heard "
    "(the edit uses 0.2 s), never after it. Details cued inside a component (atWord) follow the same rule.",
    "- Every graphic stays at least 2.5 s, text at least 0.6 s + characters/14, charts, maps and flows at least "
    "3.5 s, ideally to the end of the sentence. When the line is too short, the pause after it grows a little: "
    "never a quick disappearance.",
    "- Calm, premium tempo: counters and builds unhurried (clock hands run about 60 % of the element's life, flows "
    "at no more than 0.8 speed), one thing moving at a time.",
    "",
    "## Surprise moments (sparingly)",
    "- 1\u20132 deliberate moments that pleasantly surprise, chosen from: a hard cut into silence before the twist "
    "or payoff; a punch-in cut on the key line; one fast whip between two shots at a story beat; a match cut (the "
    "same shape or motion across two shots); a freeze or hold on the key number; a short speed ramp on a strong "
    "action shot.",
    "- At most about 1 per 15 s, at least 12 s apart, never two kinds at once, never in the first 5 s except the "
    "hook itself \u2013 surprise works only against a steady rhythm.",
    "",
    "## Motion timing (most important)",
    "- Entrance 0.4\u20130.8 s; exit 0.25\u20130.45 s; stagger 60\u2013120 ms per word, 80\u2013150 ms per item "
    "(a whole block at most 0.8 s).",
    "- Text hold = the larger of 2.5 s and 0.6 s + characters/14; when the voice speaks the same words, hold at "
    "least the spoken span + 0.4 s.",
    "- Minimum life: a word or number 2.5 s, a sentence 3 s, a chart or map 4\u20136 s (+0.5 s per data item).",
    "- REPLACE, DON'T VANISH: an element leaves because the next one takes its place (push, morph, camera move), "
    "overlapping by 0.1\u20130.3 s. Never less than 1 s of bare footage between graphics. Persistent layers (map, "
    "chart, title bar) stay for the whole beat; only what changes is animated.",
    "- Cue changes to the word onsets of the voice (atWord) and big changes to the downbeats of the music.",
    "- Easing: entrances expo.out or power3.out; exits power2.in; moves and camera power2.inOut or expo.inOut; "
    "back.out(1.5) only for small pops (at most 1 in 3 elements); linear only for a constant drift. Text entrances "
    "animate opacity, y and a blur from 10px to 0.",
    "- Overlapping action: position first, opacity within the first 40 %, scale settles last; children follow "
    "60\u2013120 ms after their parent; holding elements keep a 2\u20135 % drift.",
    "",
    "## Density and design",
    "- One focal point; at most 3 visual groups; a headline of at most 7 words and 2 lines; only 1 element moving "
    "at a time.",
    "- At most 2 font families (plus one monospaced family for data), all with Czech diacritics.",
    "- One accent colour (at most 15 % of the graphic area) plus off-white or near-black; one corner radius, one "
    "stroke width, one shadow recipe.",
    "- Prefer left-aligned or asymmetric layouts with consistent 72\u201396 px margins over centring everything.",
    "- Safe zone: nothing important below 0.78 of the height or right of 0.88 of the width. Captions live at about "
    "0.62\u20130.76 of the height; graphics avoid that band.",
    "",
    "## Modern looks to use",
    "Kinetic type with line masks and one accent word; 2.5D parallax on stills (push 4\u20138 %, the foreground "
    "1.5\u20133x faster); 3D card fly-through (perspective 1200\u20132000 px, cards 300\u2013800 px apart in Z, far "
    "cards blurred); glass cards (blur 20\u201340 px, 8\u201318 % fill, a 1 px stroke at 25 %, radius "
    "24\u201340); a grid or blueprint background (6\u201310 % lines, slow drift); mask and shape wipes; route lines "
    "that draw themselves; counting numbers; UI mockups; grain 3\u20136 % and vignette 10\u201320 % over "
    "everything. Never: star, cube or page-curl wipes, lens flares, bevel, 100 % black drop shadows, typewriter on "
    "every text, glitch everywhere, bounce or spin on every element, rainbow gradients.",
    "",
    "## Transitions",
    "- 80\u201390 % hard cuts, on words or beats; cut on action.",
    "- At most one decorative transition per 8\u201312 s and one family per video: whip pan 6\u201310 frames with "
    "a whoosh; push or zoom-through 0.3\u20130.5 s; a graphic-driven mask wipe 0.4\u20130.6 s; match cut; a "
    "2\u20134 frame flash on impact; dissolve 0.5\u20131 s only for time passing.",
    "- J and L cuts (audio 0.2\u20130.5 s ahead or behind) at section changes.",
    "",
    "## Camera on stock/stills",
    "Scale from 1.00 to 1.04\u20131.08 per shot with sine.inOut; push toward the subject; alternate directions, "
    "never the same move twice in a row; punch-in to 110\u2013125 % as a cut on emphasis words; no extra move on "
    "shots that already move; no unnatural speed-ups.",
    "",
    "## Captions",
    "1\u20134 words per chunk, at most 2 lines, at most 22 characters per line, at most 18 characters per second, "
    "synced to the word onsets; the current word highlighted in the accent colour; a heavy sans at 60\u201380 px, "
    "white with a dark stroke or shadow, no boxes; no line break inside article+noun, a name, or number+unit; "
    "captions hidden while on-screen text shows the same words.",
    "",
    "## Colour and sound",
    "- Normalise the clips first (exposure, white balance), then one look for the whole video, then a shared grain "
    "and vignette; the accent colour matches the grade.",
    "- Master at -14 LUFS, true peak -1 dBTP. Music 18\u201324 dB under the voice (or ducking by 6\u201312 dB with "
    "an attack of 50\u2013100 ms and a release of 300\u2013500 ms); cut music on bars; 0.3\u20130.8 s of silence or "
    "a drop before the big reveal; an energy change at act breaks.",
    "- Sound effects about 1 per 2\u20134 s: a whoosh peaking on the cut, a click or pop on UI and pins, an impact "
    "plus a 2\u20134 frame flash on the hook and the payoff, a riser into reveals, quiet ambience under footage; "
    "effects 6\u201312 dB under the voice.",
    "",
    "## Nothing flashes by (binding \u2013 enforced and verified in code)",
    "- Every shot at least 2 s (calm formats 2.3\u20132.6 s), a second clip inside a scene at least 1.8 s, every "
    "graphic at least 2.5 s and its reading time (0.6 s + characters/14), a caption page at least 0.8 s and its "
    "reading time.",
    "- A newer graphic pushes the older one back, so the next one arrives only after the previous had at least "
    "2.5 s; a short scene gets one graphic, not two.",
    "- Never a scene with one or two spoken words: join short phrases with their neighbour (the cut joins them "
    "anyway and logs it). Merge or lengthen, never blink.",
    "",
    "## Big-production cutting (clean, fluid, never chaotic)",
    "- Cut on motion: end the outgoing shot while something moves (a head turn, a car passing, a hand reaching) "
    "and enter the next one mid-movement in the same direction \u2013 the eye carries the motion over the cut.",
    "- J-cut and L-cut: at a new beat the next voice or its ambience starts 0.2\u20130.5 s before the picture; "
    "after a strong line the picture lingers 0.3\u20130.6 s over the next sound. Audio leads, picture follows.",
    "- Cut on the beat: big picture changes, rank changes and reveals on music downbeats or bar lines, small "
    "changes on the off-beat; never fight the rhythm; drop the music for a breath before the most important line.",
    "- Match cut: two shots that share a shape, position or movement (a round window to a full moon, a spinning "
    "wheel to a clock); one per video, at a story turn.",
    "- Speed ramp: on one strong action shot \u2013 normal, slow for the key moment, normal; ramps of "
    "0.4\u20130.8 s; never on talking heads or static shots; never speed footage up.",
    "- Whip pan: 6\u201310 frames plus a whoosh, only between two moving shots with motion in the same direction, "
    "at most once or twice per video.",
    "- Masked or object wipe: the next shot revealed behind something passing the lens (a pillar, a person, a "
    "graphic panel) \u2013 the most invisible stylish transition; the motion graphic itself can be the mask.",
    "- Motion graphics as part of the cut: a graphic enters on the cut or the word, a camera move continues "
    "through it (a push-in into a map that leads to the next shot), and it leaves by handing over to the next "
    "element, never with a hard stop.",
    "- Restraint: 80\u201390 % hard cuts, one transition family per video, the same move for the same structural "
    "moment (every new rank or chapter), calm holds between bursts.",
    "- Rhythm: short-short-long; after 3\u20134 fast cuts always a hold of at least 2.5 s; the payoff gets the "
    "longest, cleanest shot.",
    "",
    "## Typical per video format",
    "- explainer: steady 1.8\u20133 s cuts, motion graphics carry the mechanism step by step, one idea on screen "
    "at a time, captions highlight the key term.",
    "- documentary: 3\u20135 s shots, slow pan and zoom over archival stills, date and place stamps at every time "
    "jump, dissolves only for time passing, J-cuts at chapters, silence before the turning point.",
    "- top_list: identical grammar per item (a rank-number card on the spoken rank, item footage, one fact "
    "graphic), the same transition at every rank change, a hold and silence before #1, then the biggest moment.",
    "- story: cut on action and emotion, L-cuts carry the voice across scenes, few graphics (time, message, map), "
    "one blackout on the twist, no flashy transitions.",
    "- facts: a visual reset (a new place or colour) at every fact, a structural transition between facts, one "
    "graphic per fact showing the number, a punch-in on the best one.",
    "- mystery: long holds, slow push-ins, a dark muted grade, fades only into blackouts, a hard cut into silence "
    "before the turn, documents, maps and pins, nothing fast.",
    "- motivation: slow motion, long holds, big typography on 3\u20135 key lines (one accent word), cuts on the "
    "music's downbeats, silence then a swell for the core line.",
    "- news: clean and neutral, hard cuts, a simple slide or wipe between stories, headline, lower-third and map "
    "graphics in consistent places, no surprise effects.",
    "",
    "## Self-check before output",
    "No shot under 2 s; no text shorter than its hold; no graphic under 2.5 s; no second graphic within 2.5 s of "
    "the first; no graphic after its word; no bare gap after a graphic; no repeated clip or move; every shot's "
    "subject is spoken during it; at most 1 decorative transition per 8 s; captions never collide with graphics; "
    "the first frame is the hook.",
};

// Builds the whole text in one pass and returns it by value, so the caller owns the result and
// nothing points back into a local buffer. It takes no arguments and reads only the constant
// array, which makes repeated calls give equal strings; editing_rules_text relies on that when it
// keeps a single result for the life of the program. The one way it can fail is an allocation
// error while the string grows, which leaves as an exception and not as a shortened text.
std::string join_with_crlf() {
    // Starts empty and grows by appending. No capacity is reserved, so the string may move to a
    // larger buffer several times during the loop; that cost is paid once, because the static in
    // editing_rules_text keeps the finished text.
    std::string text;
    // Array order is prompt order, and the loop neither filters nor compares lines, so agreement
    // between sections rests on the table alone. The 2.5 s floor for a graphic stands under voice
    // timing, motion timing, the no-flash rules and the self-check, and the 2 s minimum shot under
    // pacing, the no-flash rules and the self-check: change one and the others must follow. The
    // reading time 0.6 s + characters/14 is repeated too. It overtakes the 2.5 s floor at 27
    // characters, 0.6 + 27/14 being about 2.53 s, while 26 characters give about 2.46 s.
    for (auto line : editing_rule_lines) {
        text.append(line);
        // Appending the break after the line, and not between lines, needs no special case for the
        // first or last element: "a" and "b" would become a, CR, LF, b, CR, LF, six bytes in all.
        // Text that a caller puts after the rules thus starts on a fresh line. The string in
        // memory holds these two bytes on every platform, but a stream opened in text mode on
        // Windows expands the line feed when writing and would produce CR, CR, LF, so an exact
        // copy on disk needs binary mode.
        text.append("\r\n");
    }
    // Handing back the local by name lets it be moved or built in place, so the text is not copied
    // again on its way into the static.
    return text;
}

}  // namespace

// Returns a reference to the shared string, not a copy. Callers may hold it for as long as the
// program runs normally, but not in code that runs during static destruction, when the string may
// already be gone. The reference is const because all callers see the same object; one that needs
// a variation has to copy the text first. Calling this from another file's static initializer
// works, since the array is a compile-time constant and the string is built on demand.
const std::string& editing_rules_text() {
    // Initialised when control first passes here. The language makes other threads that arrive
    // meanwhile wait until the join is done, so the text is built once and no half-built string
    // can be seen. If the join throws, the variable stays uninitialised and the next call tries
    // again. At namespace scope the string would instead depend on the unspecified order in which
    // files run their initializers. After the first call the cost is a check that initialisation
    // has happened.
    static const std::string text = join_with_crlf();
    // No lock is needed for reading, because nothing changes the string after its initialisation.
    return text;
}

}  // namespace qb::agents
