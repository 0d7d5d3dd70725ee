// The story script writer: one protagonist-centred draft whose every sentence carries its own
// picture note, judged by the critic and the story-sentence rules, at most two rewrites that
// must each beat the version before on a score computed here, a trim of a far too long script,
// and either the critic's native-language corrections or the language polish.
#include "agents/script_stage.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "profiles/profile.hpp"
#include "styles/style_preset.hpp"

namespace qb::agents {

using nlohmann::json;

namespace {

// The window is a share of the wanted duration, checked in write_story_script. For a 60 s video
// with a length factor of 1 it runs from 51 s to 64.8 s. Only this lower bound is multiplied by
// the profile's length factor.
constexpr double story_window_low = 0.85;
// Story scripts breathe a little more than the other formats.
constexpr double story_window_high = 1.08;
// Only a script this much longer than the duration is trimmed, and a trim must save 3 %.
constexpr double trim_above = 1.1;
// Measured against the untrimmed script, not against the duration: a 70 s script needs a trim
// under 67.9 s, even if that is still over the target.
constexpr double trim_must_reach = 0.97;
// Hook, clarity-5s and payoff must each reach this for a script to count as good. Curiosity and
// showability have no threshold and only weigh in the version score.
constexpr std::uint8_t story_good_score = 7;
// Below this on hook, clarity-5s or payoff the rewrite goes to the writer, not the fixer.
constexpr std::uint8_t writer_needed_below = 6;
// Taken off for each unsupported claim, up to counted_at_most claims, so invented facts cost a
// version 9 points at the most.
constexpr int unsupported_penalty = 3;
// Caps both the unsupported claims and the sentence findings in the score, so a long list of small
// findings cannot drown the critic's scores.
constexpr std::size_t counted_at_most = 3;
// Equal to one unsupported claim, so a rewrite that fixes the length but loses three points
// elsewhere only ties, and a tie keeps the older version.
constexpr int outside_window_penalty = 3;

// Each element becomes one block of the system prompt, in this order, separated by blank lines.
// The last block announces the examples and has to stay last, because story_examples is appended
// right after it. The visual types and section purposes named here are the same words as the enums
// in story_script_schema, so a change to one needs the same change in the other.
constexpr std::array<std::string_view, 8> story_writer_rules = {
    "You write the voice-over of a vertical documentary short. A stranger scrolling at night hears it once, at "
    "speed. Your three jobs: from the first sentence they know what the video is about, they need to know how it "
    "ends, and they can SEE every sentence.",
    "THE STORY:\n"
    "1. One focus: one protagonist the viewer can see (a named person or one concrete thing) and one question about "
    "them that the facts answer. A broad topic gets the one person or angle whose documented scenes carry it. Never "
    "two parallel stories.\n"
    "2. Sentence 1 (at most 14 words) says what the video is about and opens the gap: the subject plus the tension, "
    "said plainly. Never a teaser that hides the subject, never a bare date, never \"Did you know\".\n"
    "3. Sentences 2-3 give who, where, when and what is at stake, then say the question out loud once, naming the "
    "concrete thing. The payoff answers exactly that question.\n"
    "4. The middle is a chain of 3-4 scenes in time order – each one place, one moment, who does what and one "
    "concrete detail – linked by BUT (complication) or SO / THEREFORE (consequence), never \"and then\", never "
    "\"also\". Each scene makes things worse or brings the answer closer. A number lives inside a scene, never in a "
    "row of statistics; dates and clock times only where the clock matters.\n"
    "5. Every section closes one small question and opens the next.\n"
    "6. The most surprising true detail lands in the last third, set up by the sentence before it.\n"
    "7. The ending answers the question of sentence 1 explicitly, then one short last line (at most 10 words) loops "
    "back to the opening image. No moral, no call to action, no question, no \"still a mystery\" or \"nobody "
    "knows\" – a best-supported answer is said plainly as that.",
    "SHOWABLE: every sentence names something a camera, an archive or a graphic can show. For each sentence give "
    "`see` (in ENGLISH, at most 15 words: the concrete picture that matches the sentence – no production notes, no "
    "\"if available\", no source caveats) and `visual`, the best source, chosen by what can really exist: "
    "real_footage (moving footage of the real thing exists), archive_photo (a real photo, painting or engraving of "
    "this moment, person or place), portrait (a named person's face when they are introduced), map (a place, a route, "
    "a distance or a movement), number (one number that is the point of the sentence), quote_document (exact words, a "
    "letter, telegram, newspaper or record), timeline (a jump in time, dates in sequence, a clock running), ai_image "
    "(a moment no camera recorded, reconstructed). A purely conceptual sentence is rewritten as the concrete event, "
    "or made a graphic and said so in `see`.",
    "TRUTH: every name, number, date, quote and detail comes from the FACTS. Never invent thoughts, dialogue, "
    "feelings, motives or sensory details. Quotes word for word. An uncertain or disputed detail is attributed to a "
    "person or left out – never stated as certain and never pinned on a media outlet. Hedge at most once or twice.",
    "VOICE: spoken, told like a gripping storyteller, not a telegram of short flat statements; the cause lives "
    "inside the sentence. Sentences mostly 8-16 words, none over 20; one picture per sentence; no sentence under 4 "
    "words and no teasing filler. Every new name comes with who it is; say the name again whenever a pronoun could "
    "be unclear; signpost every jump in time or place.",
    "CONTINUITY: the viewer knows only what the script has said. Never mention a consequence of something not yet "
    "told; every scene follows from the one before.",
    "OUTPUT: focus (protagonist with who they are; the question in plain viewer words; the answer the ending gives); "
    "chain (first plan the story as 4-7 links of a few words each – the setup, then every link starting with \"but\" "
    "or \"so\" – ending in the answer, and write the script from it); title (short, curiosity-driven, in the "
    "narration language); sections (purpose hook / context / build / turn / payoff / outro), each a list of "
    "sentences with text in the narration language, see in English, and visual.",
    "Write the script the way these three examples do.",
};

// The examples use a compact notation, "[purpose] sentence ⟨visual | see⟩", while the answer
// itself is JSON shaped by the schema. The focus line gives protagonist, question and answer
// separated by slashes. The purposes and visual types must stay within the schema's enums, or the
// examples would teach values that the answer format does not offer.
constexpr std::string_view story_examples =
    "EXAMPLE 1 – story, ~35 s. focus: Ezra Lund, the night dispatcher of a harbour railway / Will his warning stop "
    "the incoming train before the burning ship explodes? / Yes – the train stops in time, and Lund dies at his "
    "telegraph key.\n"
    "[hook] A burning munitions ship was drifting toward the harbour, and one dispatcher stayed. ⟨archive_photo | a "
    "smoking cargo ship in a crowded harbour⟩\n"
    "[context] Ezra Lund ran the telegraph at the railway office, a few hundred metres from the pier. ⟨map | the "
    "railway office and the pier on a harbour map⟩\n"
    "[context] A passenger train with three hundred people was due in minutes. ⟨timeline | a clock with the train's "
    "arrival time⟩\n"
    "[context] Could one telegraph message stop it in time? ⟨archive_photo | a telegraph key on a wooden desk⟩\n"
    "[build] Sailors ran past his window shouting that the ship would blow. ⟨ai_image | sailors running along a "
    "quay past an office window⟩\n"
    "[build] But Lund sat back down, because the train was still coming. ⟨ai_image | a man sitting down at a "
    "telegraph desk⟩\n"
    "[turn] So he tapped his warning down the line, again and again. ⟨quote_document | the text of a telegraph "
    "warning⟩\n"
    "[turn] The station up the line heard him and held the train on the platform. ⟨archive_photo | a steam train "
    "standing at a small station⟩\n"
    "[payoff] Minutes later the ship exploded and flattened the railway office. ⟨real_footage | smoke rising over "
    "a destroyed harbour⟩\n"
    "[payoff] Lund died at his desk, and every passenger on the train survived. ⟨portrait | a portrait of Ezra "
    "Lund⟩\n"
    "[outro] His last message still sits in the railway's archive. ⟨quote_document | a yellowed telegram in an "
    "archive box⟩\n"
    "\n"
    "EXAMPLE 2 – mystery, ~35 s. focus: the dancers of a medieval town / Why did hundreds of people dance for weeks "
    "until they collapsed? / A mass panic born of famine and fear of a saint's curse, fed by the city's own cure.\n"
    "[hook] In one summer, hundreds of townspeople danced for weeks and could not stop. ⟨archive_photo | a medieval "
    "engraving of people dancing in a street⟩\n"
    "[context] It began with one woman dancing alone in a narrow street of the town. ⟨ai_image | a woman dancing "
    "alone in a medieval street⟩\n"
    "[context] Within days dozens joined her, and the question was why. ⟨ai_image | a crowd of dancers in a town "
    "square⟩\n"
    "[build] The town had just lived through years of failed harvests and hunger. ⟨timeline | years of famine on a "
    "timeline⟩\n"
    "[build] People believed an angry saint could curse sinners with dancing. ⟨archive_photo | a painting of a "
    "medieval saint⟩\n"
    "[turn] So the council hired musicians and built a stage, hoping the dancers would tire. ⟨quote_document | a "
    "council record with a seal⟩\n"
    "[turn] But the music drew even more people into the dance. ⟨ai_image | musicians playing beside a growing "
    "crowd⟩\n"
    "[payoff] Historians see a mass panic, fed by fear and by the city's own cure. ⟨archive_photo | a chronicle page "
    "describing the dancing⟩\n"
    "[payoff] It ended only when the dancers were taken to the saint's shrine. ⟨map | the route from the town to a "
    "mountain shrine⟩\n"
    "[outro] The cure for the dancing had been the music all along. ⟨ai_image | an empty stage in a quiet square⟩\n"
    "\n"
    "EXAMPLE 3 – explainer, ~30 s. focus: a famous leaning bell tower / Why has the tower not fallen in eight hundred "
    "years? / A long pause in building let the soil settle, and engineers later pulled soil from under its high "
    "side.\n"
    "[hook] This bell tower has been leaning for eight hundred years and never fell. ⟨real_footage | a white tower "
    "leaning over a green lawn⟩\n"
    "[context] Builders noticed the tilt after only three floors, on soft clay and sand. ⟨number | three floors "
    "built before the tilt⟩\n"
    "[context] So why did the tower not simply topple over? ⟨real_footage | tourists looking up at the leaning "
    "tower⟩\n"
    "[build] A war stopped the work for almost a century, and the soil settled. ⟨timeline | a century-long pause in "
    "construction⟩\n"
    "[build] But when building resumed, the tower kept sinking on its south side. ⟨map | a cross-section of the "
    "soil under the tower⟩\n"
    "[turn] By the end of the last century, it leaned more than ever before. ⟨number | the angle of the lean in "
    "degrees⟩\n"
    "[turn] So engineers slowly pulled soil out from under the high north side. ⟨archive_photo | engineers drilling "
    "beside the tower's base⟩\n"
    "[payoff] The tower sank back a little and is now safe for centuries. ⟨real_footage | the tower at sunset with "
    "steel cables removed⟩\n"
    "[payoff] The pause that nearly ruined it had saved it first. ⟨archive_photo | an old drawing of the unfinished "
    "tower⟩\n"
    "[outro] It still leans, exactly as its visitors hope. ⟨real_footage | visitors posing in front of the tower⟩";

// The five scores as the gate's log lines show them.
std::string scores_line(const ScriptCritique& c) {
    // The same text is also put into the rewrite prompt as the editor's verdict, so a change of
    // wording here changes what the model reads as well as the log.
    return fmt::format("hook {}, clarity-5s {}, curiosity {}, payoff {}, showability {}", c.hook, c.clarity5s,
                       c.curiosity, c.payoff, c.showability);
}

// Adds up the stored estimates and does not look at the text, so code that changes a section's
// text must refresh its est_sec first, as apply_corrections does. No sections give 0.
double story_seconds(std::span<const production::ScriptSection> sections) {
    double total = 0.0;
    for (const auto& section : sections) total += section.est_sec;
    return total;
}

// Words of the correction tolerance: runs of non-white-space holding a letter or a digit.
std::size_t spoken_words(std::string_view text) {
    // A token counts once, however many letters it holds, and pure punctuation does not count: "–
    // 1,200 men" has three tokens but two words.
    std::size_t words = 0;
    for (auto token : base::split_white(text)) {
        // The loop has no step of its own: next_scalar moves pos past one whole character, so
        // accented letters are tested as characters and not as single bytes.
        for (std::size_t pos = 0; pos < token.size();)
            if (base::is_alphanumeric(base::next_scalar(token, pos))) {
                // The first letter or digit settles the token; without the break each further one
                // would be counted as another word.
                ++words;
                break;
            }
    }
    return words;
}

// Joins the words with single spaces and leaves none at either end. Text of white space only
// becomes empty.
std::string collapse_white(std::string_view text) {
    std::string out;
    for (auto token : base::split_white(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(token);
    }
    return out;
}

// Applies the critic's corrections, numbered over the beats of all sections; returns how many
// sentences changed.
std::size_t apply_corrections(std::vector<production::ScriptSection>& sections,
                              std::span<const NumberedCorrection> corrections, double words_per_sec) {
    // The numbering starts at 1 and runs on across section borders. With three beats in the first
    // section and two in the second, correction 4 belongs to the first beat of the second section.
    std::size_t corrected = 0;
    std::uint64_t n = 0;
    for (auto& section : sections) {
        bool changed = false;
        for (auto& beat : section.beats) {
            // Counted before any of the skips below, so a sentence without a correction still uses
            // up its number and the later corrections stay on their sentences.
            ++n;
            // If two corrections carry the same number, the first one wins. A number beyond the
            // last beat matches nothing and is ignored.
            auto it = std::find_if(corrections.begin(), corrections.end(), [&](const auto& c) { return c.n == n; });
            if (it == corrections.end() || it->text == beat.text) continue;
            auto old_words = static_cast<double>(spoken_words(beat.text));
            auto new_words = static_cast<double>(spoken_words(it->text));
            // A correction may mend the language but not rewrite the sentence: the word count may
            // shift by a fifth or by two words, whichever is more. A 20-word sentence may become
            // 16 to 24 words long, a 6-word one 4 to 8. Anything beyond that is dropped and the
            // old sentence stays.
            if (std::abs(new_words - old_words) > std::max(0.2 * old_words, 2.0)) continue;
            beat.text = collapse_white(it->text);
            changed = true;
            ++corrected;
        }
        // A section without an accepted correction keeps its text and its estimate exactly as they
        // were.
        if (!changed) continue;
        // The section's text is the beats joined with single spaces. It is rebuilt from them so
        // that the two copies of the narration agree, and the spoken time is then estimated anew
        // from the new text.
        section.text.clear();
        for (const auto& beat : section.beats) {
            if (!section.text.empty()) section.text.push_back(' ');
            section.text += beat.text;
        }
        section.est_sec = estimated_section_sec(section.text, words_per_sec);
    }
    return corrected;
}

}  // namespace

// The result goes to the writer's prompt and to the review context alike, so the draft is judged
// against the same facts it was written from. Without research the block becomes an instruction to
// hold back uncertain specifics, so it is not empty in that case.
std::string story_research_block(const std::optional<production::Research>& research) {
    if (!research)
        return "No research was done: state no specific number, date, name or quote you are not certain about.";
    // The two star marks are passed as arguments to explain the markers used in the angle and the
    // facts.
    return fmt::format(
        "RESEARCH – the chosen story (PROTAGONIST / QUESTION / ANSWER; {} = a scene or quote of it; {} = a hook-worthy "
        "fact):\n{}\n\nFACTS (confirmed / likely may be stated; uncertain only attributed or left out):\n{}",
        "★★", "★", research->angle, research_fact_lines(*research));
}

// Takes the shared idea block and walks through it line by line, replacing any line that starts
// with "VIDEO FORMAT:" by the bare format label. Other lines pass through, blank ones included; a
// closing line break is dropped.
std::string story_idea_block(std::string_view topic, const production::ProductionSettings& settings) {
    constexpr std::string_view format_line = "VIDEO FORMAT:";
    const auto& profile = profiles::video_type_profile(settings.video_type);
    auto block = user_idea_block(topic, settings);
    std::string out;
    // A view into block, which therefore has to live until the loop is done.
    std::string_view rest = block;
    bool first = true;
    while (!rest.empty()) {
        // On the last line find gives npos; substr then takes all that is left, and rest becomes
        // empty, which ends the loop.
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The flag is used and not out.empty(), because a blank first line leaves out empty and
        // its line break would otherwise be lost.
        if (!first) out.push_back('\n');
        first = false;
        // The story writer gets the format's name; its structure would fight the story rules.
        if (line.size() >= 13 && line.starts_with(format_line))
            out += fmt::format("VIDEO FORMAT: {}", profile.label);
        else
            out.append(line);
    }
    return out;
}

// Builds the prompt in two halves around the cache marker. The rules and examples in front are the
// same for every video; duration, language, word targets, format, style and language rules follow
// behind.
std::string story_script_system_prompt(const production::ProductionSettings& settings, const styles::StylePreset& style,
                                       const StoryScriptTargets& targets) {
    const auto& profile = profiles::video_type_profile(settings.video_type);
    std::string out;
    for (auto block : story_writer_rules) {
        if (!out.empty()) out += "\n\n";
        out += block;
    }
    out += "\n\n";
    out += story_examples;
    // Text that depends on the settings, the style or the targets belongs after this marker.
    // Placed before it, it would make the front part differ from video to video.
    out += fmt::format("\n{}\n", llm::cache_marker);
    out += fmt::format(
        "THIS VIDEO: {:.0f} seconds, narration in {}, about {} words (the voice speaks          {:.2f} words per "
        "second "
        "– stay within ±10 %), {}-{} sections.",
        settings.duration_sec, language_name(settings.language), targets.target_words, targets.words_per_sec,
        targets.min_sections, targets.max_sections);
    // The label and the narrative rule are both taken from the resolved profile, so they describe
    // the same format. This is where the format's rule enters, since story_idea_block passes on
    // only its name.
    out += fmt::format("\n         FORMAT – {}: {}", profile.label, profiles::video_type_narrative_rule(profile.id));
    out += fmt::format("\n         Style flavour – hook: {}; ending: {}.", style.hook_style, style.ending_style);
    out += fmt::format("\n         {}", numbers_and_language_rules(settings));
    return out;
}

// Shapes the answer of the draft, each rewrite and the trim alike. The chain is asked for so that
// the model plans its links of cause and consequence; write_story_script itself does not read it.
json story_script_schema() {
    // One sentence carries its narration, its picture note and its source type together, so the
    // visual plan cannot drift away from the words.
    auto sentence = object_schema(json{{"text", string_schema()},
                                       {"see", string_schema()},
                                       {"visual", enum_schema({"real_footage", "archive_photo", "portrait", "map",
                                                               "number", "quote_document", "timeline", "ai_image"})}},
                                  {"text", "see", "visual"});
    auto section = object_schema(json{{"purpose", enum_schema({"hook", "context", "build", "turn", "payoff", "outro"})},
                                      {"sentences", array_schema(std::move(sentence))}},
                                 {"purpose", "sentences"});
    auto focus = object_schema(
        json{{"protagonist", string_schema()}, {"question", string_schema()}, {"answer", string_schema()}},
        {"protagonist", "question", "answer"});
    return object_schema(json{{"focus", std::move(focus)},
                              {"chain", array_schema(string_schema())},
                              {"title", string_schema()},
                              {"sections", array_schema(std::move(section))}},
                         {"focus", "chain", "title", "sections"});
}

// Puts versions on one scale so that a rewrite can be compared with its predecessor. Clarity in
// the first seconds counts double. Five scores of 7 give 42; two unsupported claims bring that to
// 36, one finding to 35, and a length outside the window to 32. Without a critique the base is 0,
// so the result lies between 0 and -6.
int story_version_score(const StoryReview& version, bool in_window) {
    int score = 0;
    if (const auto& c = version.critique) {
        score = c->hook + 2 * c->clarity5s + c->curiosity + c->payoff + c->showability -
                unsupported_penalty * static_cast<int>(std::min(c->unsupported.size(), counted_at_most));
    }
    score -= static_cast<int>(std::min(version.findings.size(), counted_at_most));
    if (!in_window) score -= outside_window_penalty;
    return score;
}

// Draft and review come first, then the gate, the trim, the language step and the assembly. A
// failed draft or a failed review call ends the whole run. A failed rewrite or trim falls back to
// the version in hand, unless the user cancelled. The variable current holds the best version so
// far, with its sections, findings and critique kept together.
Result<production::Script> write_story_script(const AgentContext& agent, const ScriptWriterInput& input,
                                              const StoryScriptTargets& targets) {
    const auto& settings = input.settings;
    const auto& profile = profiles::video_type_profile(settings.video_type);
    const double duration = settings.duration_sec;
    const auto language = language_name(settings.language);

    auto research = story_research_block(input.research);
    auto user_text = fmt::format("{}\n\n{}", story_idea_block(input.topic, settings), research);
    auto system = story_script_system_prompt(settings, input.style, targets);
    auto schema = story_script_schema();
    // Every request of this function shares this system prompt, schema and speaking rate; only the
    // user text and the model role change from call to call.
    ScriptCallContext call{agent, system, schema, targets.words_per_sec};
    StoryReviewContext review_context{agent, settings, research};

    // Compares the estimated spoken time with the duration, which has to be above zero for the
    // ratio to mean anything. The profile's length factor moves only the lower bound, so a format
    // with a factor below 1 may run shorter but not longer.
    auto in_window = [&](const StoryReview& v) {
        double ratio = story_seconds(v.sections) / duration;
        return profile.length_factor * story_window_low <= ratio && ratio <= story_window_high;
    };
    // Asks for more than a high score: all three key scores at 7 or above, no unsupported claim
    // and no finding. A script without a critique is not good, since nobody has judged it. Length
    // is left out here and tested separately.
    auto good = [](const StoryReview& v) {
        const auto& c = v.critique;
        return c && c->hook >= story_good_score && c->clarity5s >= story_good_score && c->payoff >= story_good_score &&
               c->unsupported.empty() && v.findings.empty();
    };
    auto score = [&](const StoryReview& v) { return story_version_score(v, in_window(v)); };

    // The draft and its first review.
    auto draft = TRY(request_story_script(call, user_text, llm::LlmRole::script));
    // TRY has already passed on a failed call; this handles a call that succeeded but yielded no
    // script. With no earlier version to fall back on, it has to be an error.
    if (!draft) return fail(AppError::other("AI returned no script."));
    agent.say(fmt::format("Script: {} words ≈ {:.1f} s (target {:.0f} s); focus: {} – {}",
                          script_word_count(draft->sections), story_seconds(draft->sections), duration,
                          draft->focus.protagonist, draft->focus.question));
    // Relies on the draft having at least one section. A first section without sentences merely
    // skips the log line.
    if (!draft->sections.front().beats.empty())
        agent.say(fmt::format("Hook: \"{}\"", draft->sections.front().beats.front().text));
    auto current = TRY(review_story_script(review_context, std::move(*draft)));

    // The quality gate: at most two rewrites, each kept only when it scores higher.
    std::uint32_t revisions = 0;
    // A round ends the loop early when the script is good enough, when no usable rewrite arrives,
    // or when a losing rewrite leaves an opening that is already clear.
    for (int round = 1; round <= 2; ++round) {
        // Without a critique there are no scores to improve on and no notes to fix. The script
        // skips the gate and later gets the language polish.
        if (!current.critique) break;
        // This refers into current, which a winning rewrite replaces at the end of the round, so
        // everything that needs the old scores is built before that.
        const auto& c = *current.critique;
        // Round 1 rewrites a script that is not good, and also a good one of the wrong length.
        // Round 2 is reserved for an unclear opening: it runs only when the script is not good and
        // clarity-5s is below 7. A script with clarity 8 and hook 5 thus gets one rewrite, not
        // two.
        if (good(current)) {
            if (round == 2 || in_window(current)) break;
        } else if (round == 2 && c.clarity5s >= story_good_score) {
            break;
        }

        // The critic's notes come first, then the unsupported claims with an instruction on each,
        // then the findings of the sentence rules.
        std::vector<std::string> fixes = c.notes;
        for (const auto& claim : c.unsupported)
            fixes.push_back(fmt::format("NOT SUPPORTED BY THE FACTS – remove, correct or attribute: {}", claim));
        fixes.insert(fixes.end(), current.findings.begin(), current.findings.end());
        std::string fix_list;
        // The separator is put between entries only, because the prompt below already writes the
        // dash of the first one.
        for (std::size_t i = 0; i < fixes.size(); ++i) fix_list += (i > 0 ? "\n- " : "") + fixes[i];
        auto words = script_word_count(current.sections);
        auto seconds = story_seconds(current.sections);
        // Inside the window the model is told to hold the length, as fixing other points could
        // push it out again. Outside it, the direction is spelled out: for a 60 s video, 72 s
        // reads TOO LONG and 45 s TOO SHORT.
        auto length =
            in_window(current)
                ? fmt::format("LENGTH: {} words – keep about {}.", words, targets.target_words)
                : fmt::format(
                      "LENGTH: {} words ≈ {:.0f} s – {} for {:.0f} s; end at about {} words (drop or "
                      "merge the weakest scene, or add one concrete scene from the FACTS).",
                      words, seconds, seconds > duration ? "TOO LONG" : "TOO SHORT", duration, targets.target_words);
        // The idea and research are sent again with the numbered draft, since the rewrite has to
        // stay within the facts and needs them in front of it.
        auto text = fmt::format(
            "{}\n\nYOUR DRAFT:\n{}\nTHE EDITOR READ IT ONCE AS A STRANGER – {}. They think it is about: \"{}\".\nFIX "
            "THESE:\n- {}\n\n{}\nRewrite the script so every score reaches 8 or more: fix exactly these points; keep "
            "the sentences that already work word for word; every claim stays inside the FACTS. Same output format "
            "(focus, title, sections with sentences).",
            user_text, number_script_sentences(current.sections), scores_line(c), c.about, fix_list, length);
        // One weak key score is enough: hook 5 with clarity 8 and payoff 8 goes to the writer,
        // while 6, 6 and 6 goes to the fixer.
        bool writer =
            c.hook < writer_needed_below || c.clarity5s < writer_needed_below || c.payoff < writer_needed_below;
        agent.say(fmt::format("Script gate: rewriting (round {}, {}) – {}", round, writer ? "writer" : "fixer",
                              scores_line(c)));

        auto rewritten =
            request_story_script(call, std::move(text), writer ? llm::LlmRole::script : llm::LlmRole::script_fix);
        if (!rewritten) {
            // A cancellation has to reach the caller. Treated like other errors, it would let the
            // run go on to the trim and the language step.
            if (rewritten.error().kind() == ErrorKind::Cancelled) return fail(rewritten.error());
            agent.say(
                fmt::format("Script rewrite failed ({}) – keeping the previous version", rewritten.error().display()));
            break;
        }
        if (!*rewritten) {
            agent.say("The rewrite came back empty – keeping the previous version");
            break;
        }
        // The outer dereference opens the result, the inner one the optional script, both checked
        // above. An error from the review call ends the run, whereas a review without a critique
        // only ends the gate.
        auto next = TRY(review_story_script(review_context, std::move(**rewritten)));
        // Scores can be compared only between judged versions, and adopting an unjudged one would
        // also throw away the critique and corrections of the version in hand.
        if (!next.critique) {
            agent.say("The rewrite could not be reviewed – keeping the reviewed version");
            break;
        }
        auto next_score = score(next);
        auto current_score = score(current);
        // Strictly greater, so a tie keeps the earlier version. With 38 against 38 the rewrite is
        // dropped.
        if (next_score > current_score) {
            agent.say(fmt::format("Script gate: the rewrite wins ({} vs {}), {} words ≈ {:.1f} s", next_score,
                                  current_score, script_word_count(next.sections), story_seconds(next.sections)));
            current = std::move(next);
            // Counts only versions that were adopted; a rewrite that lost leaves no trace in the
            // script.
            ++revisions;
        } else {
            agent.say(fmt::format("Script gate: the rewrite is not better ({} vs {}) – keeping the previous version",
                                  next_score, current_score));
            // After a losing rewrite, a second attempt is worth its cost only while the opening is
            // still unclear, at 6 or below.
            if (current.critique->clarity5s > 6) break;
        }
    }

    // The trim of a script far over its duration.
    bool trimmed = false;
    // Runs whether or not the script was reviewed. For 60 s it starts above 66 s, so a script of
    // 65 s lies outside the window and is still left alone.
    if (story_seconds(current.sections) > trim_above * duration) {
        auto words = script_word_count(current.sections);
        auto text = fmt::format(
            "{}\n\nYOUR SCRIPT:\n{}\nLENGTH: {} words ≈ {:.0f} s – TOO LONG for {:.0f} s. Cut it to about {} words: "
            "drop "
            "or merge the weakest sentence(s) and shorten wordy ones. Keep the hook, the turn and the ending; keep "
            "every "
            "remaining sentence word for word (only shorter); add nothing new. Same output format (focus, title, "
            "sections with sentences).",
            user_text, number_script_sentences(current.sections), words, story_seconds(current.sections), duration,
            targets.target_words);
        auto trim = request_story_script(call, std::move(text), llm::LlmRole::script_fix);
        // A trim is optional, so any failure but a cancellation leaves the longer script in place.
        if (!trim) {
            if (trim.error().kind() == ErrorKind::Cancelled) return fail(trim.error());
            agent.say(
                fmt::format("Script length: trim failed ({}) – keeping the longer version", trim.error().display()));
        } else {
            // Stays empty when the call brought no script. The condition below tests the script
            // first, so the findings are read only when they were computed.
            std::optional<std::vector<std::string>> trim_findings;
            if (*trim) trim_findings = check_story_sentences((*trim)->sections);
            // The trim has to save more than 3 % and may not bring more findings than the longer
            // version had. It need not reach the window: 70 s cut to 67 s is accepted for a 60 s
            // video.
            if (*trim && story_seconds((*trim)->sections) < trim_must_reach * story_seconds(current.sections) &&
                trim_findings->size() <= current.findings.size()) {
                agent.say(fmt::format("Script length: trimmed {} → {} words ≈ {:.1f} s (target {:.0f} s)", words,
                                      script_word_count((*trim)->sections), story_seconds((*trim)->sections),
                                      duration));
                // The critic does not read the trimmed script again: its report of the longer one stays.
                current = StoryReview{std::move((*trim)->title), std::move((*trim)->focus),
                                      std::move((*trim)->sections), std::move(*trim_findings), current.critique};
                // An accepted trim counts like a rewrite, so the number can reach 3.
                ++revisions;
                // The kept corrections are numbered after the sentences of the longer script. Once
                // sentences are dropped or merged the numbers no longer fit, so this flag sends a
                // trimmed script to the polish.
                trimmed = true;
            } else {
                agent.say("Script length: the trim was not shorter or broke a rule – keeping the longer version");
            }
        }
    }

    // The language step: the critic's corrections of a reviewed script, else the polish.
    if (current.critique && !trimmed) {
        // The numbers fit because current carries the critique together with the very sections it
        // was written about.
        auto corrected = apply_corrections(current.sections, current.critique->corrections, targets.words_per_sec);
        agent.say(fmt::format("Language ({}): {} sentence(s) corrected by the critic", language, corrected));
    } else {
        // Covers a script without a critique and a trimmed one. An error here ends the run,
        // although a finished script exists.
        TRY(polish_script_language(agent, settings, current.sections));
    }

    if (const auto& c = current.critique) {
        auto claims =
            c->unsupported.empty() ? std::string() : fmt::format(" ({} claim(s) flagged)", c->unsupported.size());
        agent.say(fmt::format("Script shipped: {}{}", scores_line(*c), claims));
        // After a trim these are still the scores of the longer version, as the trimmed text is
        // not judged again.
        if (c->clarity5s <= 6) agent.say("Warning: clarity in the first 5 s is still below 7 after two rewrites");
    }

    production::Script script;
    script.title = std::move(current.title);
    // The time has to be added up before the next line moves the sections away.
    script.estimated_sec = story_seconds(current.sections);
    script.sections = std::move(current.sections);
    // The focus is set only when a protagonist or a question is given; an answer alone is not
    // enough to keep it.
    if (!current.focus.protagonist.empty() || !current.focus.question.empty()) script.focus = std::move(current.focus);
    // Left unset when the script had no critique, so a reader can tell an unjudged script from one
    // with low scores.
    if (const auto& c = current.critique)
        script.quality =
            production::ScriptQuality{c->hook,   c->clarity5s,   c->curiosity,
                                      c->payoff, c->showability, static_cast<std::uint32_t>(c->unsupported.size()),
                                      c->about};
    script.target_sec = duration;
    script.words_per_sec = targets.words_per_sec;
    script.revisions = revisions;
    return script;
}

}  // namespace qb::agents
