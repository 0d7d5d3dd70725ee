/*
 * Runs the planning step: it turns a transcript into a stored EditPlan. run_plan_step collects the
 * pre-pass and the video facts, writes them into a system prompt and a user message, and asks the
 * language model for a plan in a fixed schema. If the call fails or the reply has no JSON,
 * build_rule_based_plan supplies the plan instead, and a plan from either source goes through
 * parse_edit_plan before it is used. A cancel ends the step without storing a plan. The transcript
 * must exist beforehand, and the project's title changes only while it is blank or still a default
 * one.
 */
#include "autoedit/plan_step.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/analyze.hpp"
#include "autoedit/build/timeline_build.hpp"
#include "autoedit/plan/plan.hpp"
#include "autoedit/presets.hpp"
#include "autoedit/transcribe_steps.hpp"
#include "base/text.hpp"
#include "cost/cost.hpp"
#include "llm/llm.hpp"
#include "motion_design/catalog.hpp"

namespace qb::autoedit {

using nlohmann::json;

namespace {

// Used both for the pre-pass and for the pause lines in the transcript block, so the model sees
// the same threshold. The user message also spells out "0.5 s" as plain text, which has to be
// changed together with this value.
constexpr double plan_pause_sec = 0.5;

// The ban on times is what lets the rest of the step work in word indices: the model answers with
// the numbers that plan_transcript_block prints in brackets.
constexpr std::string_view plan_prompt_opening =
    "You are a senior short-form video editor working at the level of the leading commercial short-form editing "
    "tools, but premium: every edit looks hand-made, never with the \"AI look\". You edit a RAW talking-to-camera "
    "recording using ONLY its word-level transcript. You never output times: every decision references word "
    "indices [i].";

// The flag letters F, S and R explained here are the ones entry_flags writes, so both must change
// together. The style ids near the end are plain text, not taken from the preset list, and need
// the same care when a preset is renamed.
constexpr std::string_view plan_prompt_rules =
    "EDITING RULES (numbers are hard limits):\n"
    "- KEEP: every sentence that carries content, in source order. Fillers flagged F are always removed. S flags "
    "are lexical fillers: remove them only when they add nothing (keep \"jako\" when it means \"as/like\" in a "
    "comparison).\n"
    "- RETAKES: R flags mark an earlier take; keep the later complete take unless the earlier one is clearly "
    "better. Remove false starts and stutters.\n"
    "- OFF-TOPIC: remove only clear asides (talking to the camera operator, \"počkej, ještě jednou\", coughs, "
    "\"(smích)\" events unless they are a reaction worth keeping).\n"
    "- Do not remove silence yourself: pauses are cut in code from the word times. Never cut words in the middle "
    "of a phrase; every sentence must still make sense.\n"
    "- target length: if given, prioritise the strongest content to reach it (±10 %); otherwise keep everything "
    "that is on topic.\n"
    "- HOOK: for 9:16 and 1:1 outputs you may move the single strongest line (5–15 words, a complete thought: a "
    "bold claim, a result, a question) to the very start (hook.use=true, its from and to); that line is then not "
    "repeated later. Never for 16:9 long-form unless asked.\n"
    "- ZOOMS: at cuts only (the first word of a kept range), alternating wide and a punch-in within the style's "
    "range; punch in on punchlines, numbers, emphasis; never two equal framings in a row. The program itself adds "
    "a slow push to every shot.\n"
    "- PUNCHES: an extreme close-up (+35–45 %) on the single most extreme claim word of the video (a number, "
    "\"zdarma\", the payoff), at most 1 per 60 s. Every other shot already gets an opening zoom move from the "
    "program.\n"
    "- SECTIONS: the first word of each new topic or beat (problem → solution → offer → call to action); a fast "
    "zoom or whip transition with a whoosh leads into it; inside a topic all cuts are hard cuts; respect the "
    "style's minimum spacing; never on the very first word.\n"
    "- EMPHASIS: caption words shown in the accent colour (names, payoffs, \"zdarma\", the stressed word), only "
    "about 1 per 9 s of output.\n"
    "- GRAPHICS (only if allowed): what makes the edit feel premium. Be generous within the style's density "
    "(energetic about one element every 3–4 s, calm about one every 6–8 s), one at a time, varied (never the same "
    "component twice in a row, vary variants). Each graphic is motivated by the words at that moment: a number → "
    "statCounter or numberWorld; a list of 2–5 things → checklist, iconGrid, depthCards or mdkChain (one item per "
    "spoken item, an atWord per item); a name, brand or role → lowerThird; a key claim or the pain point → "
    "kineticHeadline, highlightMarker or keywordSpace (one big word); the single most important sentence → "
    "mdkKinetic (at most once); a warning → warningAlert; a call to action → a CTA element at the end. If "
    "behindTitle is listed: one or two giant words (the hook or main payoff, e.g. \"ZÁKAZNÍCI\", \"ZDARMA\") "
    "behind the speaker's head for 1–2 s, at most once per 60 s, on the hook in the first 5 s. trackTag only when "
    "the words are about the speaker or a person (a name, \"já\"), at most once. When the catalog lists the "
    "talking-head kit (role \"talking-head overlay\": keywordSlam, iconPop, listBuilder, statPop, underlineWord, "
    "ctaButton, talkCta, progressBar, emojiBurst) prefer it: keyword → keywordSlam or underlineWord; concrete noun "
    "or service → iconPop (a Lucide icon name); enumeration → listBuilder (each item gets \"atWord\", the index of "
    "its first word, instead of \"at\"); number → statPop; imperative → ctaButton; last call-to-action sentence → "
    "talkCta. Full-frame cutaways (role FULL-FRAME) last 1.6–3 s, at most 1 per about 8 s. Text in the same "
    "language as the speech, short (at most 5 words, keyword style, proper capitalisation), exact numbers and "
    "names from the speech. propsJson is the component's props as a JSON string matching its schema; never "
    "\"atWord\", \"y\" or \"safeRect\" in the top-level props (an item-level atWord is allowed and must be a word "
    "index into the transcript). Positions are set by the program, never over the face.\n"
    "- CTA: if the speaker asks viewers to do something (click, comment, write, book a consultation, follow), a "
    "short CTA graphic on that sentence (for example kineticHeadline \"Konzultace ZDARMA\" with the kicker "
    "\"ODKAZ POD VIDEEM\", or talkCta if available), and that sentence starts a section.\n"
    "- B-ROLL (only if allowed): the main lever of a professional talking-head ad (measured on the user's "
    "reference ads). About 60–70 % of the sentences get a literal full-screen cutaway of the concrete thing being "
    "said (a noun, a named thing, an action) while the voice continues; a list of 3 or more things gets one clip "
    "per item, 0.5–1 s each (the word span of that item); other clips about 2 s; short punch sentences (at most "
    "1.5 s or at most 5 words) and the call to action stay on the face; return to the face at least once per 6 s; "
    "query = 2–4 English words for stock video search, literal (e.g. \"video camera filming\", \"video editing "
    "timeline\"); mode \"cutaway\" (default) or \"split\" (only for long screen-recording blocks).\n"
    "- RHYTHM: a visual change (cut, crop change, B-roll, graphic in or out) about every 1 s, the first change by "
    "0.5 s; big graphics only about 1 per 7–8 s (lists are better as B-roll per item); never emoji; stylised "
    "transitions only at about 10 % of cuts (sections).\n"
    "- SFX (only if allowed): \"whoosh_short\" or \"swish\" with a punch or B-roll entrance, \"pop\" or \"click\" "
    "with a graphic, \"cash_register\" for money, \"impact_soft\" for a strong statement. The program adds "
    "whooshes to section transitions itself. At most the style's density.\n"
    "- MUSIC: a mood matching the content; \"none\" for serious or podcast content or when music is not "
    "allowed.\n"
    "- TITLE: a short catchy title of the video in the speech language.\n"
    "- Style reasons, notes and cut notes: in English (the application's language, whatever the speech "
    "language), short and concrete (what was heard that motivated it).\n"
    "- STYLE CHOICE: a company or product promo or an ad with a call to action → \"promo-bold\"; technology, AI "
    "or software → \"tech-modern\"; sales or motivation tips → \"energetic-brastel\". The edit supplies the energy "
    "even when the speaker talks calmly; each style has its own rhythm, grade, typography (kit look) and "
    "transitions.";

// Looks up loudness.<key> in the analysis JSON. A missing analysis, a value of another type or an
// absent key gives an empty optional, so an incomplete analysis does not stop the planning.
std::optional<double> analysis_number(const std::optional<::qb::json::Any>& analysis, std::string_view key) {
    if (!analysis) return std::nullopt;
    const json& value = analysis->get();
    if (!value.is_object()) return std::nullopt;
    auto loudness = value.find("loudness");
    if (loudness == value.end() || !loudness->is_object()) return std::nullopt;
    auto it = loudness->find(key);
    if (it == loudness->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The prompt rules say "only if allowed", and these two phrases are what the model compares that
// with.
std::string allowed_text(bool on) { return on ? "allowed" : "NOT allowed"; }

bool is_blank(std::string_view text) {
    // Covers ASCII white space only: the range from tab to carriage return holds tab, line feed,
    // vertical tab, form feed and carriage return. An empty text counts as blank.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

bool has_index(const std::vector<std::uint64_t>& list, std::uint64_t index) {
    return std::find(list.begin(), list.end(), index) != list.end();
}

// Gives the marks for one transcript entry, such as " {F,R:repeat→12-13}", or an empty string. The
// leading space lets the caller append it directly to the line. The index must be below
// words.size(), since it is used without a check.
std::string entry_flags(const Transcript& transcript, const PrepassResult& prepass, std::uint64_t index) {
    std::vector<std::string> flags;
    if (has_index(prepass.filler_sounds, index)) flags.emplace_back("F");
    if (has_index(prepass.filler_words, index)) flags.emplace_back("S");
    for (const auto& retake : prepass.retakes)
        if (retake.first_from <= index && index <= retake.first_to) {
            // Names the later take's range, so the model can compare the two takes by index.
            flags.push_back(fmt::format("R:{}\u2192{}-{}", retake.kind, retake.later_from, retake.later_to));
            // Only the first retake that contains the entry is shown, even when several overlap.
            break;
        }
    if (transcript.words[index].kind == WordKind::audio_event) flags.emplace_back("EVENT");
    if (flags.empty()) return {};
    std::string out = " {";
    for (std::size_t k = 0; k < flags.size(); ++k) {
        if (k > 0) out += ',';
        out += flags[k];
    }
    return out + "}";
}

// Writes one line for each component that plan_component_entry accepts. It uses the same selection
// function as the schema in run_plan_step, so the prompt and the schema start from the same set of
// names.
std::string catalogue_block(std::span<const ::qb::json::Any> catalogue) {
    const auto names = plan::select_overlay_components(catalogue);
    std::string block;
    for (const auto& component : catalogue)
        if (auto line = plan::plan_component_entry(component.get(), names)) {
            if (!block.empty()) block += '\n';
            block += *line;
        }
    return block;
}

}  // namespace

// Measures from the start of the first spoken word to the end of the last, with pauses in between
// included: 30 words over 12 seconds give 150 words/min.
double plan_speech_rate(const Transcript& transcript) {
    std::size_t count = 0;
    double first = 0.0;
    double last = 0.0;
    for (const auto& word : transcript.words) {
        // Fillers and sound events are left out of the count and of the span, so a cough before
        // the first word does not lower the rate.
        if (word.kind != WordKind::word || word.filler) continue;
        if (count == 0) first = word.start;
        last = word.end;
        ++count;
    }
    if (count == 0) return 0.0;
    const double span = last - first;
    // A span of one second or less gives 0, which avoids a division by zero and absurd rates from
    // a word or two.
    return span > 1.0 ? static_cast<double>(count) / (span / 60.0) : 0.0;
}

PlanFacts plan_facts(const AutoEdit& project, const Transcript& transcript) {
    PlanFacts facts;
    const auto span = edit_span_of(project);
    // With a range set, only that part is being edited, so its length counts and not the length of
    // the whole source.
    facts.duration_sec = project.range ? span.end - span.start : project.source.duration;
    facts.source_aspect = plan::nearest_aspect_label(project.source.width, project.source.height);
    const auto [w, h] =
        build::output_size_for_aspect(project.options.aspect, project.source.width, project.source.height);
    // The label comes from the computed output size, not from the option's text, so it is in the
    // same form as the source aspect.
    facts.output_aspect = plan::nearest_aspect_label(w, h);
    facts.words_per_minute = plan_speech_rate(transcript);
    facts.speakers = count_speakers(transcript);
    auto integrated = analysis_number(project.analysis, "integrated");
    // A missing measurement is written as "?", so the facts sentence keeps its shape and the model
    // does not take a zero for a real value.
    facts.loudness = integrated ? fmt::format("{:.1f} LUFS", *integrated) : "?";
    auto range = analysis_number(project.analysis, "range");
    facts.loudness_range = range ? fmt::format("{:.1f} LU", *range) : "?";
    facts.face = "not analysed";
    if (project.analysis && project.analysis->get().is_object()) {
        const json& value = project.analysis->get();
        if (auto it = value.find("faceSummary"); it != value.end() && it->is_string())
            facts.face = it->get<std::string>();
    }
    facts.clip = project.clip;
    return facts;
}

// Writes one line per entry, such as "[7] ahoj (3.80–4.10) A {F}", with the speaker and the flags
// only when present. The bracket shows word.i, while the flags are looked up by position k, so the
// two must agree.
std::string plan_transcript_block(const Transcript& transcript, const PrepassResult& prepass) {
    std::string block;
    const auto& words = transcript.words;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const Word& word = words[k];
        // The k > 0 test guards words[k - 1]. A word that ends at 3.10 followed by one that starts
        // at 3.80 puts a "pause 0.70s" line between them.
        if (k > 0 && word.start - words[k - 1].end >= plan_pause_sec)
            block += fmt::format("   \u2016 pause {:.2f}s\n", word.start - words[k - 1].end);
        block += fmt::format("[{}] {} ({:.2f}\u2013{:.2f}){}{}\n", word.i, word.text, word.start, word.end,
                             word.speaker ? " " + *word.speaker : std::string(), entry_flags(transcript, prepass, k));
    }
    return block;
}

std::string plan_clip_facts_line(const ClipFacts& clip) {
    const auto quoted = [](std::string_view text) {
        // Writing the text as a JSON string escapes quotes and line breaks, so a title cannot run
        // out of its place in the line. The replace handler swaps invalid UTF-8 for a replacement
        // character, where the default handler would throw. Accented letters stay readable because
        // ASCII escaping is off.
        return json(std::string(base::trim(text))).dump(-1, ' ', false, json::error_handler_t::replace);
    };
    std::string line = fmt::format(
        "CLIP FACTS (written by the clip search about this clip, not the user's words): Clip from a longer video: "
        "{}.",
        quoted(clip.title));
    if (!base::trim(clip.hook_caption).empty())
        line += fmt::format(" Opening caption (hook) for the first ~2 s: {}.", quoted(clip.hook_caption));
    // The sentence below adds its own full stop after the quote, so the ones at the end of the
    // text are removed first: "It works..." becomes "It works". A text of dots alone ends up empty
    // and is left out.
    std::string_view payoff = base::trim(clip.payoff);
    while (payoff.ends_with('.')) payoff.remove_suffix(1);
    if (!payoff.empty()) line += fmt::format(" Pointa: {}.", quoted(payoff));
    return line + "\n";
}

std::string plan_system_prompt(std::string_view styles, std::string_view catalogue) {
    // The long texts are passed as arguments and not as the format string, so braces in the
    // component schemas are copied as they are and not read as placeholders.
    return fmt::format(
        "{}\n\nDECIDE THE STYLE FROM THE VIDEO (its topic, energy, pace, speakers, aspect), choosing one id:\n{}\n\n{}"
        "\n\nMOTION COMPONENT CATALOG (overlay-safe subset; name, use, props JSON schema, min/max duration s):\n{}",
        plan_prompt_opening, styles, plan_prompt_rules, catalogue);
}

std::string plan_user_message(const PlanFacts& facts, const AutoEditOptions& options, const Transcript& transcript,
                              const PrepassResult& prepass) {
    const std::string style =
        options.style == "auto" ? std::string("auto (decide from the video)") : options.style + " (fixed by the user)";
    // The target is rounded to whole seconds in the prompt: 44.6 is shown as "45s".
    const std::string target =
        options.target_sec ? fmt::format("{:.0f}s", *options.target_sec) : std::string("as long as the content needs");
    // Absent and blank instructions both become "none", so the model does not meet an empty field.
    // Other text goes in unchanged.
    const std::string instructions =
        options.instructions && !is_blank(*options.instructions) ? *options.instructions : std::string("none");
    std::string text = fmt::format(
        "VIDEO FACTS: duration {:.1f}s, source aspect {}, output aspect {}, speech {:.0f} words/min, speakers {}, "
        "loudness {}, loudness range {}, face: {}.\n",
        facts.duration_sec, facts.source_aspect, facts.output_aspect, facts.words_per_minute, facts.speakers,
        facts.loudness, facts.loudness_range, facts.face);
    // The clip line appears only for a project that carries clip facts. Its own wording tells the
    // model that these are not the user's words, which keeps them apart from USER INSTRUCTIONS
    // below.
    if (facts.clip) text += plan_clip_facts_line(*facts.clip);
    text += fmt::format(
        "USER OPTIONS: style {}, target length {}, captions {}, graphics {}, b-roll {}, music {}, sfx {}, language "
        "{}.\n",
        style, target, allowed_text(options.captions), allowed_text(options.graphics), allowed_text(options.broll),
        allowed_text(options.music), allowed_text(options.sfx), transcript.language);
    text += fmt::format("USER INSTRUCTIONS: {}\n\n", instructions);
    // These totals introduce the flag letters just before the transcript that uses them.
    text += fmt::format(
        "PRE-PASS: {} hesitation fillers (F), {} lexical filler suggestions (S), {} retake candidates (R), {} pauses "
        "> 0.5 s.\n\n",
        prepass.filler_sounds.size(), prepass.filler_words.size(), prepass.retakes.size(), prepass.pauses.size());
    text += "TRANSCRIPT (index, word, source seconds, flags):\n";
    text += plan_transcript_block(transcript, prepass);
    return text;
}

// Allows 3 tokens per entry on top of a base of 6000, up to 32000: 1000 entries give 9000, and the
// limit is reached from 8667 entries on.
std::uint32_t plan_max_tokens(std::size_t entries) {
    // Large counts skip the multiplication, so it cannot overflow and the result fits the 32-bit
    // return type.
    const std::size_t tokens = entries > 10000 ? 32000 : 3 * entries + 6000;
    return static_cast<std::uint32_t>(std::min<std::size_t>(tokens, 32000));
}

std::string_view plan_fallback_reason(std::string_view error_text) {
    // The search is case-sensitive, and any error text without these two words gets the general
    // reason. The result only goes into the log line; it does not affect whether the rules take
    // over.
    if (error_text.find("credit") != std::string_view::npos || error_text.find("billing") != std::string_view::npos)
        return "the AI has no credit";
    return "the AI is not available";
}

std::string plan_summary(const EditPlan& plan, bool captions) {
    std::uint64_t cut_words = 0;
    // Cut ranges include both ends, so words 4 to 6 count as 3. The subtraction is unsigned and
    // relies on from_word not being greater than to_word.
    for (const auto& cut : plan.cuts) cut_words += cut.to_word - cut.from_word + 1;
    return fmt::format("Style {} · {} segments · {} words cut · {} graphics · {} B-roll{}",
                       plan.style.name.value_or(plan.style.id), plan.keep.size(), cut_words,
                       plan::placed_graphic_count(plan.graphics, captions), plan.broll.size(),
                       plan.provider == "rules" ? " · no AI (rules)" : "");
}

namespace {

// Words a title does not end on in the languages the AI Cut offers: articles, conjunctions,
// prepositions and pronouns that only lead into what follows.
constexpr std::string_view leading_words[] = {
    // English
    "a", "an", "the", "and", "or", "but", "nor", "so", "of", "to", "in", "on", "at", "for", "with", "from", "by", "as",
    "into", "onto", "over", "about", "than", "that", "which", "who", "whose", "if", "because", "is", "are", "was",
    "were", "be", "been", "my", "your", "our", "their", "its", "his", "her", "this", "these", "those",
    // Czech and Slovak
    "i", "v", "ve", "vo", "na", "se", "sa", "si", "že", "do", "z", "ze", "zo", "s", "so", "k", "ke", "ku", "o", "u",
    "pro", "pre", "při", "pri", "po", "od", "ale", "nebo", "alebo", "je", "jsou", "sú", "byl", "bol", "to", "ten", "ta",
    "který", "která", "které", "ktorý", "ktorá", "ktoré", "jako", "ako", "aby", "když", "keď", "mi", "mě", "ma",
    // German
    "der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer", "und", "oder", "aber", "zu",
    "im", "mit", "von", "für", "auf", "an", "ist", "sind", "dass", "wie",
    // Polish
    "w", "we", "że", "lub", "albo", "się", "jest", "są", "dla", "przez", "przy", "ze", "który", "która", "które", "jak",
    "bo", "oraz"};

// Punctuation a title does not end on.
bool is_trailing_mark(char32_t c) {
    // Question and exclamation marks are not in this list, so a title may still end on one.
    return c == U',' || c == U'.' || c == U';' || c == U':' || c == U'-' || c == U'\u2013' || c == U'\u2014' ||
           c == U'\u2026';
}

// Removes marks from the end one scalar at a time, so "tip…," loses the comma, then the ellipsis,
// and becomes "tip". Each pass walks from the front, because next_scalar only moves forward and a
// mark can take several bytes. The result is a view into the same text.
std::string_view without_trailing_marks(std::string_view word) {
    for (;;) {
        std::size_t pos = 0;
        std::size_t last_start = std::string_view::npos;
        char32_t last = 0;
        while (pos < word.size()) {
            last_start = pos;
            last = base::next_scalar(word, pos);
        }
        // An empty word, or one that consisted only of marks, ends here as an empty view.
        if (last_start == std::string_view::npos || !is_trailing_mark(last)) return word;
        word = word.substr(0, last_start);
    }
}

}  // namespace

// Makes a plan title presentable: "tohle je návod, jak" loses "jak", then the comma, and comes out
// as "Tohle je návod". Returns an empty string when no word is left, which run_plan_step treats as
// no title.
std::string title_from_plan(std::string_view plan_title) {
    auto words = base::split_white(plan_title);
    // A title of the check's full length was cut there, perhaps inside its last word.
    if (base::scalar_count(plan_title) >= plan::plan_title_scalars && words.size() > 1) words.pop_back();
    while (!words.empty()) {
        // Marks go before the lookup, because "the," with its comma would not be found among the
        // leading words.
        words.back() = without_trailing_marks(words.back());
        const std::string lower = base::to_lower(words.back());
        // A lone dash is empty by now and is dropped like a leading word, and the loop then looks
        // at the word before it. The lists of all languages are searched together, whatever
        // language the speech is in.
        if (words.back().empty() ||
            std::find(std::begin(leading_words), std::end(leading_words), lower) != std::end(leading_words))
            words.pop_back();
        else
            break;
    }
    std::string title;
    for (const auto word : words) {
        // Joining with single spaces also evens out any longer gaps in the plan's title.
        if (!title.empty()) title += ' ';
        title += word;
    }
    // Must come before the first scalar is read, since there is none in an empty title.
    if (title.empty()) return title;
    std::size_t pos = 0;
    const char32_t first = base::next_scalar(title, pos);
    std::string out;
    // The first letter is handled as a whole scalar and not as a byte, so "žena" becomes "Žena".
    base::append_utf8(out, base::simple_upper(first));
    out += title.substr(pos);
    return out;
}

// Judges the transcript by its spoken words: too few of them is weak, and so is a low average
// confidence, provided that enough words carry a rating.
bool transcript_too_weak_for_title(const Transcript& transcript) {
    std::size_t spoken = 0;
    std::size_t rated = 0;
    double sure = 0.0;
    for (const auto& word : transcript.words) {
        if (word.kind != WordKind::word || word.filler || base::trim(word.text).empty()) continue;
        ++spoken;
        if (word.confidence) {
            ++rated;
            // Clamping keeps one value outside 0 to 1 from distorting the average.
            sure += std::clamp(*word.confidence, 0.0, 1.0);
        }
    }
    if (spoken < title_least_words) return true;
    // Confidence counts only when at least half of the words are rated: with 40 spoken words, 20
    // ratings are enough and 19 are not. Comparing the sum with the limit times the count avoids
    // dividing by zero when nothing is rated.
    return 2 * rated >= spoken && sure < title_least_confidence * static_cast<double>(rated);
}

// Used in two directions: to see whether the project's present title may be replaced, and to
// refuse a new title that is itself blank or a default. The prefixes are matched with exact case,
// and "AI edit 3" counts as a default too.
bool takes_plan_title(std::string_view title) {
    return is_blank(title) || title.starts_with("AI edit") || title.starts_with("AI střih");
}

Status run_plan_step(AutoEdit& project, StepContext& ctx, StepRange) {
    if (!project.transcript) return fail(AppError::invalid("Transcript missing – run the Transcribing speech step."));
    const Transcript transcript = *project.transcript;
    const PrepassResult prepass = run_prepass(transcript, plan_pause_sec);
    const PlanFacts facts = plan_facts(project, transcript);

    std::vector<::qb::json::Any> catalogue;
    // A catalogue that fails to load does not stop the step. It stays empty, and the prompt, the
    // schema and the later check all work with that same empty list.
    if (auto loaded = motion_design::load_motion_catalog()) catalogue = std::move(*loaded);
    const auto overlay = plan::select_overlay_components(catalogue);

    llm::LlmRequest request;
    request.role = llm::LlmRole::autoedit;
    request.system = plan_system_prompt(describe_edit_styles(), catalogue_block(catalogue));
    request.parts.push_back(
        llm::LlmPart{llm::LlmPart::Text{plan_user_message(facts, project.options, transcript, prepass)}});
    // The schema is built from the same catalogue as the prompt text, so the reply format follows
    // the components the model is offered.
    request.schema = plan::edit_plan_schema(overlay);
    request.max_tokens = plan_max_tokens(transcript.words.size());

    auto answer = llm::request_llm(request, [&ctx](std::string_view line) {
        // The log callback may be unset, so it is tested before each call in this step.
        if (ctx.log) ctx.log(line);
    });
    std::optional<EditPlan> unchecked;
    std::optional<AppError> failure;
    // A cancel is the user's word, not a failed call: the step ends there, and the next run asks
    // again rather than starting from a plan built by rules.
    if (!answer && answer.error().kind() == ErrorKind::Cancelled) return fail(answer.error());
    // Cancels have already returned above, so an error that reaches this point leads to the plan
    // built by rules.
    if (!answer) {
        failure = answer.error();
    } else if (!answer->json) {
        failure = AppError::other("The AI returned no edit plan.");
    } else {
        // The project's earlier cost goes in together with this call's estimate, and this happens
        // before the reply is read as a plan.
        project.cost_usd = add_cost_usd(project.cost_usd, cost::estimate_llm_cost_usd(*answer));
        unchecked = plan::read_plan_reply(answer->json->get());
    }
    if (!unchecked) {
        const std::string text = failure->display();
        if (ctx.log)
            ctx.log(fmt::format("AI edit plan failed ({}) – {}, building the plan by rules", text,
                                plan_fallback_reason(text)));
        // Takes the same pre-pass and speech rate that the prompt was built from, so the fallback
        // judges the video by the same figures.
        unchecked =
            plan::build_rule_based_plan(transcript, prepass, project.options, facts.words_per_minute, facts.speakers);
    }

    // Both kinds of plan pass through this one call, and the title and the summary below are read
    // from its result, not from the raw reply.
    EditPlan plan =
        plan::parse_edit_plan(std::move(*unchecked), transcript, prepass.filler_sounds, project.options, catalogue);
    // A title that is neither blank nor a default is kept, so running the step again does not
    // overwrite a name the project already has.
    if (takes_plan_title(project.title)) {
        // The plan's title is often the speech's first words as heard: lower-case, cut off
        // mid-phrase. The project takes it only as a title, and not the check's stand-in "AI
        // edit" for a plan without one: the title with the file's name then stays. A transcript
        // of mostly guessed words gives a plan title of mis-heard words, which would name the
        // video after something nobody said: the file's name stays then too.
        if (transcript_too_weak_for_title(transcript)) {
            if (ctx.log)
                ctx.log("The speech was not heard clearly enough to title the edit – it keeps the file's name");
        } else {
            auto title = title_from_plan(plan.title);
            // The cleaned title may have become empty; the project then keeps the one it has.
            if (!takes_plan_title(title)) project.title = std::move(title);
        }
    }
    // Taken before the plan is moved into the project, because the local plan must not be read
    // after the move.
    const std::string summary = plan_summary(plan, project.options.captions);
    project.plan = std::move(plan);
    // Called last, when the project already holds the new plan and title.
    finish_step(project, ctx, "plan", summary, /*skipped=*/false);
    return {};
}

}  // namespace qb::autoedit
