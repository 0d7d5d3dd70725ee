/*
 * Keeps two constant tables side by side, one with the writing and editing settings of a video
 * type and one with its storytelling rule, and finds entries in them by a text id. One lookup
 * turns the id into a position that is valid in both tables, so settings and rule for an id belong
 * together. There is no error path: an id that is not known leads to the first entry. A separate
 * function settles the "auto" setting and gives back the id of the entry that will really be used.
 * Nothing is allocated or changed at run time, so what the functions return refers to constant
 * data.
 */
#include "profiles/profile.hpp"

namespace qb::profiles {

namespace {

// The eight writing profiles; `explainer` first, as it is also the default.
constexpr VideoTypeProfile writing_profiles[] = {
    {
        .id = "explainer",
        .label = "Explainer (how it works)",
        .research_focus = "Find how the thing actually works: the mechanism step by step, the key numbers, a "
                          "relatable everyday example and the most common misconception.",
        .structure = "hook (a concrete question or surprising claim) → context (why it matters, in one breath) → "
                     "build (the mechanism in 2-4 clear steps, each one idea) → turn (the non-obvious part / "
                     "misconception) → payoff (the 'aha' in one sentence) → outro (short takeaway or open "
                     "question).",
        .hook_rule = "a concrete question the viewer has always wondered about, or a surprising claim, within 2 s",
        .ending_rule = "the 'aha' summed up in one sentence + a short open question",
        .visual_rule = "Show the mechanism: processes, diagrams, before/after and numbers become motion graphics; "
                       "footage shows the real object/situation the line names. Clear visual progression step by "
                       "step.",
        .graphics_rule = "Explain visually: processFlow, progressSteps, blueprintScene, zoomReveal, statCounter, "
                         "barChart, splitCompare, mapRoute. One idea on screen at a time.",
        .music_direction = "light curious modern underscore, steady pulse",
        .caption_style = "clean, readable, key term highlighted",
        .edit_rhythm = "Steady 1.8-3 s rhythm, hard cuts on words, motion graphics carry the mechanism; one "
                       "decorative transition per chapter at most.",
        .min_sections = 4,
        .max_sections = 7,
        .length_factor = 1.0,
        .shot_length_factor = 1.0,
        .text_share = 0.22,
        .footage_share_min = 0.35,
        .footage_share_max = 0.5,
        .graphics_share_min = 0.38,
        .in_section_pause_scale = 1.0,
        .section_end_pause_scale = 1.0,
        .transition_gap_scale = 1.0,
        .seconds_per_moment = 15.0,
        .min_shot_sec = 2.0,
        .structural_transitions = false,
        .section_change_moment = true,
        .turn_moment = true,
        .punch_in_moment = true,
        .calm_pacing = false,
    },
    {
        .id = "documentary",
        .label = "Modern documentary",
        .research_focus = "Build a verified chronology: dates, places, people (full names, roles), primary "
                          "sources, archival photos that exist, the turning point and the consequences; one main "
                          "person whose fate/outcome is documented. Note disputed claims.",
        .structure = "hook (most dramatic moment, in medias res) → context (who, what, where, when in ONE sentence "
                     "+ the main question) → build (2-3 escalating beats around one real person, each with "
                     "evidence: a record, map, photo, number) → turn (the strongest verified fact) → payoff (the "
                     "answer to the main question + the key consequence) → outro (one lingering final STATEMENT "
                     "that echoes the hook).",
        .hook_rule = "the most dramatic moment of the story told in medias res (the date/place comes in the SECOND "
                     "sentence – never open with 'In 1872…')",
        .ending_rule = "the answer and its consequence, then a final statement that echoes the hook – not a question",
        .visual_rule = "Real archival photos animated with a slow pan and zoom, historical footage where it exists, "
                       "maps and date stamps that anchor every scene in its time and place. Every time/place jump "
                       "is marked (dateStamp/calendarDate/timeline/storyMap). Name of a person on first mention as "
                       "lowerThird. No modern anachronisms.",
        .graphics_rule = "Use calendarDate/timeline for years, storyMap/mapRoute/locationPin for places, "
                         "documentReveal/newsHeadline for documents, lowerThird for people, timeTunnel for big time "
                         "jumps. Restrained, elegant.",
        .music_direction = "cinematic documentary underscore, tense strings, slow build",
        .caption_style = "calm, factual, dates and names highlighted",
        .edit_rhythm = "Longer shots (3-5 s), slow pushes on stills, dissolves only for time passing, J-cuts at "
                       "chapter changes; a silence beat before the turning point.",
        .min_sections = 4,
        .max_sections = 8,
        .length_factor = 0.97,
        .shot_length_factor = 1.25,
        .text_share = 0.2,
        .footage_share_min = 0.45,
        .footage_share_max = 0.62,
        .graphics_share_min = 0.32,
        .in_section_pause_scale = 1.1,
        .section_end_pause_scale = 1.15,
        .transition_gap_scale = 1.1,
        .seconds_per_moment = 18.0,
        .min_shot_sec = 2.4,
        .structural_transitions = false,
        .section_change_moment = false,
        .turn_moment = true,
        .punch_in_moment = true,
        .calm_pacing = true,
    },
    {
        .id = "top_list",
        .label = "Top list / countdown",
        .research_focus = "Find candidates for the ranking with ONE clear criterion (measurable if possible: size, "
                          "speed, number, date). Give each item a verified key fact/number and a reason for its "
                          "rank. The #1 must be the strongest.",
        .structure = "hook (promise the list + tease #1 without revealing it) → one section per item in the given "
                     "order, each = rank number spoken first ('Number five: …'), the item name, ONE striking "
                     "fact/number, a one-line why → the #1 item is the payoff (biggest fact) → outro (short CTA "
                     "question: which one surprised you?). Items get equal weight except #1 which may be 1.5×.",
        .hook_rule = "promise the ranking and tease the #1 ('the number one will surprise you') in the first "
                     "sentence",
        .ending_rule = "the #1 reveal as the biggest moment, then a short question to the viewer (which one "
                       "surprised you)",
        .visual_rule = "Every item opens with a big rank-number card (chapterTitle variant bigNumber with number = "
                       "rank, title = item name) over its best footage, then the item's own footage and one fact "
                       "graphic (statCounter / barChart / percentRing). One section per item. Same visual grammar "
                       "for every item (recognisable rhythm), #1 bigger and longer.",
        .graphics_rule = "Rank cards: chapterTitle {number, title, variant 'bigNumber'} landing on the spoken rank "
                         "word – exactly one per item, consistent placement. Facts as "
                         "statCounter/numberWorld/dataTowers/barChart; a stronger visual for the #1 reveal "
                         "(zoomReveal / numberWorld). Rank cards ARE allowed to repeat (one per item) – they are the "
                         "format's backbone.",
        .music_direction = "upbeat modern countdown beat with clear downbeats, build toward number one",
        .caption_style = "punchy, numbers highlighted",
        .edit_rhythm = "Rhythmic, structural: the same transition at every rank change (whoosh), hard cuts inside an "
                       "item, a hold/silence before the #1 reveal, then the biggest punch-in.",
        .min_sections = 4,
        .max_sections = 12,
        .length_factor = 1.0,
        .shot_length_factor = 0.9,
        .text_share = 0.35,
        .footage_share_min = 0.4,
        .footage_share_max = 0.55,
        .graphics_share_min = 0.36,
        .in_section_pause_scale = 0.95,
        .section_end_pause_scale = 0.9,
        .transition_gap_scale = 1.0,
        .seconds_per_moment = 20.0,
        .min_shot_sec = 2.0,
        .structural_transitions = true,
        .section_change_moment = false,
        .turn_moment = true,
        .punch_in_moment = true,
        .calm_pacing = false,
    },
    {
        .id = "story",
        .label = "Story (animated)",
        .research_focus = "Find the real story beats: the protagonist, the goal, the obstacle, the stakes, the "
                          "decisive moment and the outcome, around one main person whose fate is documented. "
                          "Collect the protagonist's own recorded words (verbatim), their decision, a "
                          "minute-by-minute timeline and the documented outcome, plus sensory details of place, "
                          "time, weather and sounds. Keep facts true; leave out what is disputed instead of hedging "
                          "it in the narration.",
        .structure = "hook (drop into the most tense moment) → context (who – a named real person + role, where, "
                     "when, what is at stake – one sentence) → build (escalating beats, each raises tension) → turn "
                     "(the twist / decision) → payoff (resolution) → outro (the lesson or a haunting last line). "
                     "Spoken like a person telling a story: vivid, concrete scenes, short sentences, dialogue "
                     "fragments allowed.",
        .hook_rule = "start inside the most tense moment of the story ('I had ten seconds to decide…' / 'At 3 a.m. "
                     "the phone rang…')",
        .ending_rule = "the protagonist's fate + one quiet last line that echoes the hook (no call to action)",
        .visual_rule = "TARN STYLE: half of the running time is clean graphics that build with the narration (a map "
                       "with a flight arc, a chain that grows, a callout, a document being read), the other half "
                       "photoreal 3D film shots with faceless mannequins and ONE recurring hero object. Outside film "
                       "mode graphic-first: about half of the scenes have the asset kind 'graphic'. Real footage or "
                       "photos only where the exact subject of the line plausibly exists – never a mood clip of "
                       "random people. One location → one look; slow pushes raise tension; a blackout only for the "
                       "single twist line.",
        .graphics_rule = "Animated storytelling with illustrated living scenes (horizonScene, storyMap, mapRoute, "
                         "timeTunnel, orbitScene, zoomReveal, parallaxIcons, depthCards, globe3d and 3D worlds), "
                         "hybrid components, calendarDate/digitalTimer/phoneCall/messageBubbles for time and "
                         "messages, cinematicTitle for the opening, one blackout with wordReveal on the twist. Text "
                         "inside graphics stays short (≤ 4 words) and never repeats the narration verbatim.",
        .music_direction = "emotional cinematic score that follows the arc: quiet start, rising tension, release",
        .caption_style = "pop-on chunks of 2–3 words, white, no per-word colour",
        .edit_rhythm = "Tarn rhythm: about 90 % hard cuts; a fast hook (0–5 s, a picture every 0.8–1.5 s) and a "
                       "fast climax burst (4–6 shots of at most 1.5 s, an object montage), calm moving holds in "
                       "between; L-cuts; one 0.8–1.2 s voice silence before the reveal (the music only dips); never "
                       "whips, slides or light leaks.",
        .min_sections = 4,
        .max_sections = 8,
        .length_factor = 0.95,
        .shot_length_factor = 1.15,
        .text_share = 0.18,
        .footage_share_min = 0.15,
        .footage_share_max = 0.3,
        .graphics_share_min = 0.7,
        .in_section_pause_scale = 1.1,
        .section_end_pause_scale = 1.2,
        .transition_gap_scale = 1.2,
        .seconds_per_moment = 18.0,
        .min_shot_sec = 2.3,
        .structural_transitions = false,
        .section_change_moment = false,
        .turn_moment = true,
        .punch_in_moment = true,
        .calm_pacing = true,
    },
    {
        .id = "facts",
        .label = "Did-you-know facts",
        .research_focus = "Collect independent, surprising but VERIFIED facts about the topic (each standing alone, "
                          "with the number/name that makes it surprising). Prefer facts that can be shown visually. "
                          "Avoid well-known trivia.",
        .structure = "hook (the most surprising fact as a question or claim) → one short section per fact, each: "
                     "the surprising claim → a one-sentence explanation/proof → (next) … → the best fact last as "
                     "payoff → outro (short question). Keep facts self-contained; quick but never rushed.",
        .hook_rule = "the single most surprising fact as a direct question or claim in the first sentence",
        .ending_rule = "the most mind-blowing fact as the last one + a specific question about it that invites a "
                       "comment (never a generic 'did you know?')",
        .visual_rule = "Each fact = its own section with its own clear visual: literal footage of the subject + a "
                       "graphic for the number. Visual reset at every fact (new location/colour). Fast but every "
                       "shot stays readable.",
        .graphics_rule = "One graphic per fact that SHOWS the number or comparison: statCounter, percentRing, "
                         "versusScene, particleCount, numberWorld, iconGrid, splitCompare. Optional small fact index "
                         "(chapterTitle number) – not on every fact.",
        .music_direction = "bright, curious, rhythmic modern beat",
        .caption_style = "punchy, numbers highlighted",
        .edit_rhythm = "Brisk but clean: a structural transition at each new fact, hard cuts inside a fact, one "
                       "punch-in on the best number.",
        .min_sections = 4,
        .max_sections = 9,
        .length_factor = 1.0,
        .shot_length_factor = 0.9,
        .text_share = 0.25,
        .footage_share_min = 0.35,
        .footage_share_max = 0.5,
        .graphics_share_min = 0.4,
        .in_section_pause_scale = 0.95,
        .section_end_pause_scale = 0.95,
        .transition_gap_scale = 1.0,
        .seconds_per_moment = 15.0,
        .min_shot_sec = 2.0,
        .structural_transitions = true,
        .section_change_moment = true,
        .turn_moment = true,
        .punch_in_moment = true,
        .calm_pacing = false,
    },
    {
        .id = "mystery",
        .label = "Mystery / true crime",
        .research_focus = "Collect the verified facts of the case/mystery: timeline, places, people involved "
                          "(respect victims – no gore), evidence, official findings, the main theories with who "
                          "supports them, and what remains unexplained. Clearly separate facts from theories.",
        .structure = "hook (the unexplained detail as a question) → context (where/when, the normal before) → build "
                     "(evidence one by one, rising unease) → turn (the detail that does not fit) → payoff (the "
                     "strongest theory or the official answer, clearly labelled as such) → outro (the open question "
                     "that remains).",
        .hook_rule = "the one detail that makes no sense, as a quiet unsettling question",
        .ending_rule = "the best-supported explanation, labelled as such, then an unsettling final line (a question "
                       "only if it is specific to this case)",
        .visual_rule = "Dark, restrained: night, empty places, documents, evidence close-ups, maps with pins, slow "
                       "push-ins. 1-3 blackout scenes with words for the most unsettling lines. Respectful: no gore, "
                       "no real victims' faces as sensational imagery.",
        .graphics_rule = "documentReveal (case files, stamps), storyMap/locationPin, timeline/calendarDate, "
                         "mysteryQuestion once, radioWaves/phoneCall where they fit, wordReveal in blackouts. Muted "
                         "colours, slow builds.",
        .music_direction = "dark suspense underscore, low pulses, slow build, room for silence",
        .caption_style = "calm, restrained, few highlights",
        .edit_rhythm = "Slow, tense: long holds, slow push-ins, fades into blackouts, a hard cut into silence before "
                       "the turn; never fast or flashy.",
        .min_sections = 4,
        .max_sections = 8,
        .length_factor = 0.95,
        .shot_length_factor = 1.15,
        .text_share = 0.25,
        .footage_share_min = 0.4,
        .footage_share_max = 0.55,
        .graphics_share_min = 0.34,
        .in_section_pause_scale = 1.15,
        .section_end_pause_scale = 1.2,
        .transition_gap_scale = 1.2,
        .seconds_per_moment = 16.0,
        .min_shot_sec = 2.4,
        .structural_transitions = false,
        .section_change_moment = false,
        .turn_moment = true,
        .punch_in_moment = true,
        .calm_pacing = true,
    },
    {
        .id = "motivation",
        .label = "Motivation / quotes",
        .research_focus = "Find authentic, correctly attributed quotes (verify the author – many are misattributed) "
                          "and a short real example or story that proves the idea. No invented statistics.",
        .structure = "hook (a hard truth or a question that hits personally) → build (the struggle / why it is "
                     "hard, concrete) → turn (the shift in perspective, optionally an attributed quote) → payoff "
                     "(the strong core line, short and quotable) → outro (one direct sentence to the viewer). Short "
                     "sentences, room for pauses, second person ('you').",
        .hook_rule = "a hard truth or a personal question that stops the scroll ('Nobody is coming to save you.')",
        .ending_rule = "one short quotable line + a direct, calm sentence to the viewer",
        .visual_rule = "Cinematic, emotional footage (people training, walking alone, sunrise, city at night, "
                       "mountains, hands working), slow motion, strong light. Big kinetic typography on the key "
                       "lines (not every line). Mostly calm, a lift at the payoff.",
        .graphics_rule = "Strong typography is the point: kineticHeadline/wordReveal on 3-5 key lines (with the "
                         "accent word), quoteCard for an attributed quote, keywordSpace once; a blackout with words "
                         "for the core line. Never infographics.",
        .music_direction = "emotional cinematic piano/strings building to an epic swell at the payoff",
        .caption_style = "large, few words per line, the key word highlighted; hidden while kinetic type shows the "
                         "same words",
        .edit_rhythm = "Slow and emotional: long holds, slow motion, cuts on the music's downbeats, a breath of "
                       "silence before the core line, then the swell.",
        .min_sections = 3,
        .max_sections = 6,
        .length_factor = 0.85,
        .shot_length_factor = 1.3,
        .text_share = 0.45,
        .footage_share_min = 0.5,
        .footage_share_max = 0.7,
        .graphics_share_min = 0.3,
        .in_section_pause_scale = 1.3,
        .section_end_pause_scale = 1.35,
        .transition_gap_scale = 1.2,
        .seconds_per_moment = 20.0,
        .min_shot_sec = 2.6,
        .structural_transitions = false,
        .section_change_moment = false,
        .turn_moment = true,
        .punch_in_moment = true,
        .calm_pacing = true,
    },
    {
        .id = "news",
        .label = "News summary",
        .research_focus = "Collect the latest verified facts: WHAT happened, WHEN (exact date), WHERE, WHO, the key "
                          "number, official statements and reputable sources (wire agencies, major press). Prefer "
                          "the most recent reports; note what is still unconfirmed. Neutral tone.",
        .structure = "hook (the headline in one sentence – what happened) → context (when/where/who, one breath) → "
                     "build (the 2-3 key facts / numbers, one per beat; for several stories one section per story) "
                     "→ turn (reaction / what is disputed) → payoff (what it means / what comes next) → outro (short "
                     "neutral sign-off). Neutral, factual, no speculation, dates spoken explicitly.",
        .hook_rule = "the headline: what happened, in one clear sentence",
        .ending_rule = "what happens next / why it matters, neutral, no opinion",
        .visual_rule = "Clean and informative: real footage of the place/people/objects, newsHeadline/lowerThird "
                       "for sources and names, maps for locations, statCounter for key numbers, date stamp at the "
                       "start. Neutral grade, no dramatic effects.",
        .graphics_rule = "newsHeadline (with masthead/date), lowerThird for people and sources, locationPin/mapRoute "
                         "for places, statCounter/barChart for numbers, calendarDate for the date, checklist for "
                         "'what we know'. Clean, consistent placement.",
        .music_direction = "neutral modern news underscore, light pulse, unobtrusive",
        .caption_style = "clean, factual, numbers and names highlighted",
        .edit_rhythm = "Clean and steady: hard cuts, a simple slide/wipe between stories, no surprise effects except "
                       "one punch-in on the key number.",
        .min_sections = 3,
        .max_sections = 7,
        .length_factor = 1.0,
        .shot_length_factor = 1.0,
        .text_share = 0.25,
        .footage_share_min = 0.4,
        .footage_share_max = 0.55,
        .graphics_share_min = 0.38,
        .in_section_pause_scale = 1.0,
        .section_end_pause_scale = 1.0,
        .transition_gap_scale = 1.0,
        .seconds_per_moment = 30.0,
        .min_shot_sec = 2.0,
        .structural_transitions = true,
        .section_change_moment = false,
        .turn_moment = false,
        .punch_in_moment = true,
        .calm_pacing = true,
    },
};

// The script writer's retention rule per profile, in the order of the table above.
constexpr std::string_view narrative_rules[] = {
    "the protagonist is the thing being explained; sentence 1 names it with the puzzle (or the intuitive wrong "
    "answer), each step is something the viewer can see happen (a part, a place, a test, a person who found out), "
    "and the 'aha' is the payoff; the last line loops back to the opening image.",
    "the question drives the video and the protagonist carries it; each scene brings evidence the picture can show "
    "(a photo, a document, a map, an object that survived) and the payoff explains WHY or HOW – when experts "
    "disagree, the best-supported explanation, named as such. End on a statement that echoes the opening, not a "
    "question.",
    "The hook promises the list and teases #1 without naming it. Every item ends with a bridge that raises the "
    "stakes for the next one ('but number three is stranger'). #1 is the payoff; the last line asks which one the "
    "viewer would put first.",
    "we live it next to the protagonist, scene by scene: what they see, do, decide and say (only from the FACTS). "
    "Emotion comes from the stakes and their own recorded words, never from adjectives ('terrifying', "
    "'incredible'). Resolve every cliffhanger you open; the last line is a concrete image or consequence that "
    "echoes the opening.",
    "Each fact is a mini hook → proof. Order by rising surprise; bridge between facts ('and that is still not the "
    "strangest part'). Save the best fact for last and keep a promised fact open until then.",
    "sentence 1 states the detail that makes no sense; the clues come one at a time, each a small reveal that "
    "deepens the question; the best-supported answer (labelled as such) comes in the last quarter, and the last "
    "line echoes the opening.",
    "Open with a hard personal truth. Contrast (what everyone does vs. what works), short punchy sentences, one "
    "concrete real example as proof. The final line must be quotable and land on a beat, no generic 'follow for "
    "more'.",
    "First sentence = what changed. By ~5 s say why it matters to the viewer. Keep one open question (what happens "
    "next) until the end; neutral, no hype words.",
};

// The two tables are tied together by position alone, so a missing or extra rule stops the build
// here. The check compares lengths and not order: two rules that changed places would still
// compile and give a profile the wrong text. A new profile therefore needs three matching edits: a
// record, a rule at the same position and a case in video_type_profile_index that returns that
// position.
static_assert(std::size(narrative_rules) == std::size(writing_profiles));

}  // namespace

// Only the one id of each length can match, so a single comparison decides; everything else,
// `explainer` and `auto` included, is the first record.
std::size_t detail::video_type_profile_index(std::string_view id) {
    // Zero has two meanings here: the position of the first record and "no match". A caller cannot
    // tell an unknown id from "explainer", but in return each result is a valid index and needs no
    // check. For example, "blog" has the length of "news", fails the comparison and gives 0.
    auto is = [&](std::string_view candidate, std::size_t index) -> std::size_t { return id == candidate ? index : 0; };
    // The length picks the candidate and the comparison then confirms it, so a wrong id of the
    // right length is not accepted. Comparison is exact: "News" with a capital letter falls back
    // to 0. The numbers returned are positions in writing_profiles and must follow if records are
    // moved; the compiler does not notice a wrong one.
    switch (id.size()) {
        // "auto" has four letters too, so it arrives here, differs from "news" and ends at 0
        // without a case of its own.
        case 4: return is("news", 7);
        // Two ids have five letters, so this case may need two comparisons. "story" gives 3,
        // "facts" gives 4 and any other word of this length gives 0.
        case 5: return id == "story" ? 3 : is("facts", 4);
        case 7: return is("mystery", 5);
        // The length counts the underscore, so the id has to be written with it, exactly as in the
        // record.
        case 8: return is("top_list", 2);
        case 10: return is("motivation", 6);
        case 11: return is("documentary", 1);
        // "explainer" has nine letters and no case, so it gets its position from here. An empty id
        // and ids of any other length without a case take the same way.
        default: return 0;
    }
}

// Returns a reference into the constant table and not a copy. It stays valid for the whole run,
// and calls with the same id give the same object. The caller always gets a complete profile, so
// it has to check the id itself if an unknown one should be reported.
const VideoTypeProfile& video_type_profile(std::string_view id) {
    // The lookup returns values from 0 to 7 and the table has eight records, so the access is
    // within range for any input, an empty id included.
    return writing_profiles[detail::video_type_profile_index(id)];
}

// Gives the rule that belongs to the profile video_type_profile returns for the same id. This
// holds for unknown ids as well, where both fall back to the first entry. The view points to a
// string literal, so it can be kept without a copy.
std::string_view video_type_narrative_rule(std::string_view id) {
    // Uses the same lookup as the profile on purpose: "top_list" gives 2 in both tables, so its
    // settings and its countdown rule cannot drift apart through a second mapping.
    return narrative_rules[detail::video_type_profile_index(id)];
}

// Reduces a setting to the id of a real profile. A setting other than "auto" wins over resolved,
// which is then not read at all. With "auto", a resolved "story" gives "story" and an empty
// optional gives "explainer". A resolved value that is itself unknown, or "auto" again, also ends
// at "explainer", so the result is always an id found in the table and never "auto".
std::string_view effective_video_type_id(std::string_view video_type, const std::optional<std::string>& resolved) {
    std::string_view id = video_type;
    // Both branches are made views explicitly. With a plain string on one side and a literal on
    // the other, the expression would build a temporary string, and id would point to freed memory
    // after this line. As written, id refers to the caller's string or to the literal, and both
    // last until the lookup below.
    if (id == "auto") id = resolved ? std::string_view(*resolved) : std::string_view("explainer");
    // Returns the id stored in the table and not the local view. This replaces an unknown id by
    // the one of the profile actually used, and it frees the result from the lifetime of
    // video_type and resolved, so a caller may pass temporaries and keep what it gets back.
    return video_type_profile(id).id;
}

}  // namespace qb::profiles
