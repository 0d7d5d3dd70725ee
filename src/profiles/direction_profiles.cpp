// The direction profiles of the eight concrete video types.
#include "profiles/profile.hpp"

#include <array>

#include <fmt/format.h>

namespace qb::profiles {

namespace {

// Builds a compile-time array from its arguments. The caller names the element type and the length
// is counted from the pack, so adding or removing a name needs no other edit: list<S>("push-in",
// "pull-out") becomes a std::array<std::string_view, 2>. The literals arrive as plain character
// pointers, and the views made from them look at the literals themselves, which live as long as
// the program.
template <class T, class... V>
constexpr std::array<T, sizeof...(V)> list(V... values) {
    // Each argument is converted on its own and keeps its place, so the array has the order in
    // which the names were written. An argument that T cannot be made from stops the build.
    return {T(values)...};
}

// The lists live in their own constants so that the records can point at them for ever.
namespace lists {
using S = std::string_view;
// These names are plain text that the compiler cannot check, and the same name is repeated in
// several lists: "mapFlight" stands in seven of the eight component lists, all but the motivation
// one. Renaming a component therefore means changing each list that has it. A misspelt name still
// builds.
constexpr auto explainer_components =
    list<S>("mdkPath", "mdkSpread", "mdkChain", "mdkCutaway", "mdkScale", "mdkBeforeAfter", "mdkKinetic",
            "mdkBigNumber", "mdkCallout", "processAnim", "scaleCompare", "dataReveal", "scale3D", "terrain3D",
            "globeFlight3D", "mapFlight", "sketchDiagram", "processFlow", "diorama3D", "parallaxScene", "timelineFlow",
            "orbitScene", "zoomReveal", "statCounter", "particleCount");
// Equal to facts_media at present, but kept as a constant of its own so that one type can change
// its media without touching the other.
constexpr auto explainer_media = list<S>("digitalDoc", "film35", "nightNeon");
// "push-in" opens each of the eight move lists; the moves after it differ in choice and order from
// type to type.
constexpr auto explainer_moves = list<S>("push-in", "orbit-slight", "pull-out", "crane-up");
// Unlike the text lists, the code arrays state their length by hand. One value too many stops the
// build, but one too few does not: {9, 18} with a length of 3 would become 9, 18, 0, and the added
// 0 would pass as a code. Change the length together with the values.
constexpr std::array<std::uint8_t, 3> explainer_codes = {9, 18, 6};

// The longest component list, 27 names. The art direction of this type asks for a different
// graphic each time, never the same component twice in a row and at most twice per video, which
// needs a wide choice; shortening the list makes that rule harder to meet.
constexpr auto documentary_components =
    list<S>("mapFlight", "globeFlight3D", "mdkScale", "mdkBigNumber", "mdkPath", "mdkSpread", "mdkChain", "mdkCutaway",
            "mdkCallout", "mdkTimeline", "mdkCountdown", "mdkKinetic", "mdkQuote", "timelineFlow", "dataReveal",
            "terrain3D", "scale3D", "zoomReveal", "docCollage", "classifiedDoc", "newspaperFront", "archiveClipping",
            "evidenceTable", "portraitTitle", "versusPortraits", "statCounter", "filmTitle");
// Seven media, more than any other type has. The list only names what may be used; the wish for
// real archive pictures is carried separately, by archive_photos and by the art direction text, so
// changing one does not change the others.
constexpr auto documentary_media =
    list<S>("periodPhoto", "film35", "mannequin3d", "digitalDoc", "engraving", "noir", "oilPainting");
// The same five moves in the same order as story_moves, held apart so that either type can be
// tuned alone.
constexpr auto documentary_moves = list<S>("push-in", "truck-right", "truck-left", "pull-out", "crane-up");
// The value 18 also stands in explainer_codes. The arrays share no storage, so an edit here
// reaches the documentary record alone.
constexpr std::array<std::uint8_t, 2> documentary_codes = {1, 18};

// "rankCountdown" is tied to two more places in the top_list record: it is the backbone_component,
// and the art direction calls for it by name as the rank card. If the three drift apart, the
// instructions demand a component that this list does not offer. The type has no code array,
// because its record gives section_transitions as empty; facts is the only other type that does
// so.
constexpr auto top_list_components =
    list<S>("rankCountdown", "scaleCompare", "dataReveal", "statCounter", "globeFlight3D", "mapFlight", "scale3D",
            "versusScene", "parallaxScene", "zoomReveal", "particleCount");
// The art direction repeats one ritual per item: rank card, hero picture, detail picture, graphic.
// Two of the four steps are graphics, which agrees with the record's graphics_share of 0.5. The
// closing graphic of one item is followed directly by the rank card of the next, so the record
// needs a max_graphics_in_row of 2; a 1 would forbid the ritual at every change of item.
constexpr auto top_list_media = list<S>("digitalDoc", "film35", "nightNeon", "periodPhoto");
// "crane-up" has to stay in this list, since the art direction names it as a possible strongest
// move for number one.
constexpr auto top_list_moves = list<S>("push-in", "pull-out", "crane-up", "truck-right", "orbit-slight");

constexpr auto story_components =
    list<S>("scale3D", "storyScene3D", "globeFlight3D", "terrain3D", "diorama3D", "mdkBigNumber", "mdkPath",
            "mdkCountdown", "mdkKinetic", "timelineFlow", "classifiedDoc", "archiveClipping", "filmTitle", "mapFlight",
            "mdkChain", "mdkCallout", "webArticle", "blueprintScene");
// Every entry is a 3D medium, because the art direction speaks of the style bible's 3D medium and
// builds its faceless mannequin world on it; a flat medium added here would contradict that text.
// Mind the spelling: the medium is "diorama3d" with a small d, while the component in
// story_components is "diorama3D".
constexpr auto story_media = list<S>("mannequin3d", "diorama3d", "lowpoly3d", "clay3d", "papercraft3d");
// The art direction asks for push-in, truck and crane and for a camera that is never static, so no
// still camera belongs in this list.
constexpr auto story_moves = list<S>("push-in", "truck-right", "truck-left", "pull-out", "crane-up");
// A single code still goes into an array, so that the record is filled in the same way as those
// with two or three codes.
constexpr std::array<std::uint8_t, 1> story_codes = {11};

// Each fact is told as two pictures and then one graphic that proves it, so graphics are always
// separated by pictures, in line with a max_graphics_in_row of 1. Three scenes at the record's
// scene_sec of 2.8 come to 8.4 seconds, inside the 6 to 10 seconds the art direction allows for a
// fact. A much larger scene_sec would break that: three scenes of 3.6 already take 10.8.
constexpr auto facts_components =
    list<S>("mdkBigNumber", "mdkScale", "mdkSpread", "mdkBeforeAfter", "mdkKinetic", "mdkCallout", "scaleCompare",
            "dataReveal", "scale3D", "statCounter", "particleCount", "globeFlight3D", "mapFlight", "processAnim",
            "zoomReveal", "versusScene", "parallaxScene", "numberWorld", "orbitScene");
// A change made here does not reach explainer_media, although the two hold the same three names
// today.
constexpr auto facts_media = list<S>("digitalDoc", "film35", "nightNeon");
// The same five moves as top_list_moves, but with "truck-right" before "crane-up", so the two
// constants are not interchangeable for a reader that goes by position.
constexpr auto facts_moves = list<S>("push-in", "pull-out", "truck-right", "crane-up", "orbit-slight");

// The names supply what the art direction calls the case file: the classified document, the cork
// board, the terrain or map, and the timeline of the last hours. "kineticQuote" can carry the one
// strongest line that may stand alone as typography. The text's "about 40 %" for graphics repeats
// the record's graphics_share of 0.4, so a new share needs a new text as well.
constexpr auto mystery_components =
    list<S>("classifiedDoc", "storyScene3D", "corkBoard", "evidenceTable", "mapFlight", "terrain3D", "parallaxScene",
            "timelineFlow", "portraitTitle", "archiveClipping", "idCard", "mapPieces", "diorama3D", "filmTitle",
            "kineticQuote");
// All four media also stand in other types' lists, so a medium renamed for this type has to be
// renamed there too.
constexpr auto mystery_media = list<S>("noir", "film35", "periodPhoto", "nightNeon");
constexpr auto mystery_moves = list<S>("push-in", "orbit-slight", "truck-left", "pull-out");
// The same two values as motivation_codes in the opposite order. Sharing one constant between the
// two types would swap the order for one of them.
constexpr std::array<std::uint8_t, 2> mystery_codes = {2, 1};

// The shortest component list, six names. The art direction permits graphics only as typography
// and rules out infographics and maps, so a map, counter or chart component must not be added here
// without rewriting that text. Its "about one third" for graphics goes with the record's
// graphics_share of 0.35.
constexpr auto motivation_components =
    list<S>("kineticQuote", "wordReveal", "quoteScene", "filmTitle", "parallaxScene", "portraitTitle");
// The art direction wants a single strong light source and deep contrast; a medium added here has
// to be able to show that.
constexpr auto motivation_media = list<S>("film35", "noir", "nightNeon", "digitalDoc");
// "crane-up" is needed for the payoff, where the art direction lets the picture rise and grow
// brighter.
constexpr auto motivation_moves = list<S>("push-in", "truck-right", "crane-up", "pull-out");
// Compare mystery_codes, which holds 2 before 1; keep the order when editing either of them.
constexpr std::array<std::uint8_t, 2> motivation_codes = {1, 2};

// "breakingBanner" is also the backbone_component of the news record, so removing or renaming it
// here means changing it there. backbone_instruction prints the name taken from the record and
// does not look into this list, so a mismatch would go unnoticed.
constexpr auto news_components =
    list<S>("breakingBanner", "webArticle", "newspaperFront", "mapFlight", "globeFlight3D", "dataReveal", "statCounter",
            "timelineFlow", "portraitTitle", "scaleCompare", "mapRoute", "storyMap");
// One medium only: the art direction demands clean modern documentary photography without
// stylisation, and a second medium would open the way to another look. With one argument the
// helper still yields an array, of length 1.
constexpr auto news_media = list<S>("digitalDoc");
// The fewest moves of the eight types, three, in keeping with an art direction that asks for no
// drama.
constexpr auto news_moves = list<S>("push-in", "truck-right", "pull-out");
constexpr std::array<std::uint8_t, 2> news_codes = {6, 4};
}  // namespace lists

// In the order of the writing profiles, `explainer` first.
constexpr VideoTypeDirection direction_profiles[] = {
    {
        .backbone_component = std::nullopt,
        .id = "explainer",
        .components = lists::explainer_components,
        .media = lists::explainer_media,
        .camera_moves = lists::explainer_moves,
        .section_transitions = lists::explainer_codes,
        .art_direction =
            "VISUAL EXPLAINER. The animation IS the explanation (a bit more than half of the time): each step of the "
            "mechanism is shown happening – the process animating in order, sizes compared side by side to scale, "
            "the number growing as a bar/quantity, a cutaway or 3D model turning to the part being named, a map when "
            "geography matters. One idea on screen at a time, each new graphic continues from the previous one (same "
            "object, next step). Film shots (a bit less than half) ground it in reality: the real object in use, a "
            "macro detail, the everyday situation of the example – clean, modern, bright. Never a decorative "
            "picture: if the line explains HOW, show how.",
        .pause_in_section = 0.32,
        .pause_at_section_end = 0.5,
        .scene_sec = 3.2,
        .max_picture_sec = 2.6,
        .min_speech_sec = 1.2,
        .still_sec = 2.8,
        .ai_picture_budget = 24,
        .graphics_share = 0.6,
        .max_graphics_in_row = 2,
        .max_text_graphics = 2,
        .camera_intensity = 0.75,
        .ai_clip_factor = 1.0,
        .callout_share = 0.0,
        .transition_spacing_sec = 7.0,
        .sfx_density = 0.55,
        .edit_multiplier = 1.0,
        .edit_count = 0,
        .edit_small_1 = 2,
        .edit_switch_a = true,
        .long_gap_transition = no_long_gap_transition,
        .time_jump_transition = 1,
        .edit_small_3 = 1,
        .stock_footage_welcome = true,
        .archive_photos = false,
        .edit_switch_b = true,
        .camera_led_transitions = false,
    },
    {
        .backbone_component = std::nullopt,
        .id = "documentary",
        .components = lists::documentary_components,
        .media = lists::documentary_media,
        .camera_moves = lists::documentary_moves,
        .section_transitions = lists::documentary_codes,
        .art_direction =
            "MODERN DOCUMENTARY SHORT WITH A HOOK – the look of a premium streaming documentary series or a top "
            "explainer channel, NOT an animated film: no puppets, no figures, no toy world. REAL MATERIAL CARRIES "
            "THE VIDEO; graphics only where they explain, and then they are the stars: the flight over the real "
            "satellite map with the route drawing itself; the real numbers growing and compared to scale (a height "
            "next to a building everyone knows, a count as a crowd of dots); cause-and-effect chains that build link "
            "by link; a cutaway that opens the object to the part being named; before/after; a timeline that moves "
            "with the story; real documents with the real wording highlighted; the real person's photo with name and "
            "role. Every graphic is DIFFERENT – never the same component twice in a row, at most twice per video. "
            "Real archival photos wherever they plausibly exist (the place, the vehicle, the people, the newspaper of "
            "the day), pushed and panned slowly; only where no photo can exist (the moment nobody photographed, the "
            "inside of a machine, the night nobody saw) a few AI film shots in the period's look, which become short "
            "animated clips. Every chapter follows the same order: where (map) → what it looked like (real photo) → "
            "what happened (graphic that shows the process / the number) → proof (document, real photo of the "
            "person).",
        .pause_in_section = 0.24,
        .pause_at_section_end = 0.42,
        .scene_sec = 3.6,
        .max_picture_sec = 2.5,
        .min_speech_sec = 1.2,
        .still_sec = 6.0,
        .ai_picture_budget = 6,
        .graphics_share = 0.2,
        .max_graphics_in_row = 3,
        .max_text_graphics = 3,
        .camera_intensity = 0.75,
        .ai_clip_factor = 0.4,
        .callout_share = 0.0,
        .transition_spacing_sec = 8.0,
        .sfx_density = 0.45,
        .edit_multiplier = 1.0,
        .edit_count = 4,
        .edit_small_1 = 2,
        .edit_switch_a = false,
        .long_gap_transition = no_long_gap_transition,
        .time_jump_transition = 20,
        .edit_small_3 = 1,
        .stock_footage_welcome = true,
        .archive_photos = true,
        .edit_switch_b = true,
        .camera_led_transitions = false,
    },
    {
        .backbone_component = "rankCountdown",
        .id = "top_list",
        .components = lists::top_list_components,
        .media = lists::top_list_media,
        .camera_moves = lists::top_list_moves,
        .section_transitions = {},
        .art_direction =
            "COUNTDOWN. A recognisable ritual repeated for every item, so the viewer feels the list moving: 1) the "
            "RANK CARD (rankCountdown with the rank number and the item's name) – same design and placement every "
            "time; 2) the hero picture of the item, wide and impressive; 3) a detail insert or second angle; 4) ONE "
            "graphic with the item's key number or comparison. Each item has its own dominant colour/setting. Number "
            "one breaks the ritual: a longer hold before it, the biggest picture, the strongest camera move (the one "
            "dolly-zoom or crane-up) and the largest number.",
        .pause_in_section = 0.3,
        .pause_at_section_end = 0.45,
        .scene_sec = 3.0,
        .max_picture_sec = 2.2,
        .min_speech_sec = 1.1,
        .still_sec = 2.1,
        .ai_picture_budget = 34,
        .graphics_share = 0.5,
        .max_graphics_in_row = 2,
        .max_text_graphics = 2,
        .camera_intensity = 1.0,
        .ai_clip_factor = 1.0,
        .callout_share = 0.0,
        .transition_spacing_sec = 4.0,
        .sfx_density = 0.8,
        .edit_multiplier = 1.08,
        .edit_count = 5,
        .edit_small_1 = 4,
        .edit_switch_a = true,
        .long_gap_transition = 11,
        .time_jump_transition = 9,
        .edit_small_3 = 2,
        .stock_footage_welcome = true,
        .archive_photos = false,
        .edit_switch_b = true,
        .camera_led_transitions = false,
    },
    {
        .backbone_component = std::nullopt,
        .id = "story",
        .components = lists::story_components,
        .media = lists::story_media,
        .camera_moves = lists::story_moves,
        .section_transitions = lists::story_codes,
        .art_direction =
            "TARN-STYLE STORY WITH A HOOK. Half of the time photoreal 3D film shots in the style bible's 3D medium: "
            "a real-looking world in which every person is a smooth faceless mannequin – expression only through "
            "posture and hands, never through a face. Low-key light with one warm practical light (a lamp, a window, "
            "a screen) and one accent colour, danger red, kept for the hero object; the camera always moves slowly "
            "(push-in, truck, crane), never static and never fast. Every film shot becomes a short animated clip. "
            "ONE HERO OBJECT is the visual thread of the whole video (the letter, the watch, the engine part, the "
            "phone): about a quarter of the film shots show it, it changes with the story, and the last shot "
            "reveals it. The other half is clean graphics that build with the narration: one element appears per "
            "spoken noun or number (a map with a flight arc, a chain that grows link by link, a callout, a document "
            "being read), at most 4 labels on screen, flat and calm on a dark ground; at most two graphics in a "
            "row. Two speeds: fast bursts for the hook and the climax (a new picture about every second, an object "
            "montage), calm long moving holds between them. storyScene3D at most once. No emoji, no glitch text, no "
            "banners, no big titles except one word at the twist.",
        .pause_in_section = 0.26,
        .pause_at_section_end = 0.46,
        .scene_sec = 3.2,
        .max_picture_sec = 2.3,
        .min_speech_sec = 1.1,
        .still_sec = 2.6,
        .ai_picture_budget = 18,
        .graphics_share = 0.5,
        .max_graphics_in_row = 2,
        .max_text_graphics = 1,
        .camera_intensity = 0.9,
        .ai_clip_factor = 1.0,
        .callout_share = 0.35,
        .transition_spacing_sec = 12.0,
        .sfx_density = 0.45,
        .edit_multiplier = 1.0,
        .edit_count = 3,
        .edit_small_1 = 4,
        .edit_switch_a = true,
        .long_gap_transition = no_long_gap_transition,
        .time_jump_transition = 1,
        .edit_small_3 = 0,
        .stock_footage_welcome = false,
        .archive_photos = false,
        .edit_switch_b = false,
        .camera_led_transitions = false,
    },
    {
        .backbone_component = std::nullopt,
        .id = "facts",
        .components = lists::facts_components,
        .media = lists::facts_media,
        .camera_moves = lists::facts_moves,
        .section_transitions = {},
        .art_direction =
            "FAST FACTS. Every fact is its own mini-film of 6–10 s with a full VISUAL RESET (new place, new dominant "
            "colour, new subject): 1) the striking picture of the subject, bold and close; 2) a second picture or "
            "insert that shows the surprising part; 3) the graphic that PROVES it – the number growing, the size "
            "compared to something everyone knows, the place on the globe. Quick, bright, high contrast, every "
            "picture readable in half a second (one big subject, clean background). Never two facts in the same "
            "setting.",
        .pause_in_section = 0.3,
        .pause_at_section_end = 0.45,
        .scene_sec = 2.8,
        .max_picture_sec = 2.0,
        .min_speech_sec = 1.0,
        .still_sec = 1.9,
        .ai_picture_budget = 34,
        .graphics_share = 0.5,
        .max_graphics_in_row = 1,
        .max_text_graphics = 3,
        .camera_intensity = 1.0,
        .ai_clip_factor = 1.0,
        .callout_share = 0.0,
        .transition_spacing_sec = 4.0,
        .sfx_density = 0.75,
        .edit_multiplier = 1.1,
        .edit_count = 4,
        .edit_small_1 = 3,
        .edit_switch_a = true,
        .long_gap_transition = 16,
        .time_jump_transition = 9,
        .edit_small_3 = 2,
        .stock_footage_welcome = true,
        .archive_photos = false,
        .edit_switch_b = true,
        .camera_led_transitions = false,
    },
    {
        .backbone_component = std::nullopt,
        .id = "mystery",
        .components = lists::mystery_components,
        .media = lists::mystery_media,
        .camera_moves = lists::mystery_moves,
        .section_transitions = lists::mystery_codes,
        .art_direction =
            "MYSTERY / CASE FILE. Dark, patient, unsettling – the viewer is an investigator. Film shots (about 60 %): "
            "night or dusk, empty places where something happened, evidence seen close (an object left behind, "
            "footprints, an open door), people only as distant silhouettes or from behind. Every clue the narrator "
            "names gets its own DETAIL INSERT at the word that names it. Animated graphics (about 40 %) are the case "
            "file: the classified document or cork board with the real names/dates, a terrain or map that shows "
            "WHERE things lay relative to each other, a timeline of the last known hours. Slow push-ins only; the "
            "single strongest line may stand alone as quiet typography on black. Never bright, never fast.",
        .pause_in_section = 0.38,
        .pause_at_section_end = 0.7,
        .scene_sec = 4.0,
        .max_picture_sec = 3.4,
        .min_speech_sec = 1.6,
        .still_sec = 2.7,
        .ai_picture_budget = 28,
        .graphics_share = 0.4,
        .max_graphics_in_row = 1,
        .max_text_graphics = 2,
        .camera_intensity = 0.65,
        .ai_clip_factor = 1.0,
        .callout_share = 0.0,
        .transition_spacing_sec = 10.0,
        .sfx_density = 0.3,
        .edit_multiplier = 0.95,
        .edit_count = 0,
        .edit_small_1 = 1,
        .edit_switch_a = true,
        .long_gap_transition = no_long_gap_transition,
        .time_jump_transition = 1,
        .edit_small_3 = 0,
        .stock_footage_welcome = false,
        .archive_photos = false,
        .edit_switch_b = true,
        .camera_led_transitions = false,
    },
    {
        .backbone_component = std::nullopt,
        .id = "motivation",
        .components = lists::motivation_components,
        .media = lists::motivation_media,
        .camera_moves = lists::motivation_moves,
        .section_transitions = lists::motivation_codes,
        .art_direction =
            "MOTIVATIONAL FILM. Pictures of effort and solitude, typography for the lines worth remembering. Film "
            "shots (about two thirds): one anonymous person against something bigger – before dawn, rain, an empty "
            "gym, a long road, a mountain – strong single light source, deep contrast, lots of negative space for "
            "the words; hands and feet in action as inserts. The picture rises with the text: dark and small at the "
            "start, wider and brighter at the payoff (crane-up, sunrise). Graphics (about one third) are ONLY "
            "typography: the 3–4 key lines as large, calm moving type with one accent word, a correctly attributed "
            "quote. Never infographics, never maps.",
        .pause_in_section = 0.42,
        .pause_at_section_end = 0.75,
        .scene_sec = 4.2,
        .max_picture_sec = 3.4,
        .min_speech_sec = 1.6,
        .still_sec = 2.8,
        .ai_picture_budget = 24,
        .graphics_share = 0.35,
        .max_graphics_in_row = 1,
        .max_text_graphics = 5,
        .camera_intensity = 0.7,
        .ai_clip_factor = 1.0,
        .callout_share = 0.0,
        .transition_spacing_sec = 9.0,
        .sfx_density = 0.2,
        .edit_multiplier = 1.12,
        .edit_count = 4,
        .edit_small_1 = 1,
        .edit_switch_a = true,
        .long_gap_transition = no_long_gap_transition,
        .time_jump_transition = 1,
        .edit_small_3 = 0,
        .stock_footage_welcome = true,
        .archive_photos = false,
        .edit_switch_b = true,
        .camera_led_transitions = false,
    },
    {
        .backbone_component = "breakingBanner",
        .id = "news",
        .components = lists::news_components,
        .media = lists::news_media,
        .camera_moves = lists::news_moves,
        .section_transitions = lists::news_codes,
        .art_direction =
            "NEWS REPORT. Clear, neutral, trustworthy – a broadcast package. Half information graphics: the headline "
            "banner at the start, the place on a map, the key number, the source's article with the real headline, "
            "the person's portrait with name and role, what happens next as a short timeline – one consistent "
            "design, same placement every time. Half pictures of the real place, objects and anonymous people of "
            "the story in clean modern documentary photography (daylight, realistic colour, no drama, no "
            "stylisation). Never speculative or sensational imagery, never recognisable faces of real people as "
            "generated pictures.",
        .pause_in_section = 0.3,
        .pause_at_section_end = 0.48,
        .scene_sec = 3.2,
        .max_picture_sec = 2.4,
        .min_speech_sec = 1.2,
        .still_sec = 2.5,
        .ai_picture_budget = 26,
        .graphics_share = 0.55,
        .max_graphics_in_row = 2,
        .max_text_graphics = 4,
        .camera_intensity = 0.6,
        .ai_clip_factor = 1.0,
        .callout_share = 0.0,
        .transition_spacing_sec = 6.0,
        .sfx_density = 0.4,
        .edit_multiplier = 0.96,
        .edit_count = 0,
        .edit_small_1 = 2,
        .edit_switch_a = true,
        .long_gap_transition = 6,
        .time_jump_transition = 1,
        .edit_small_3 = 1,
        .stock_footage_welcome = true,
        .archive_photos = false,
        .edit_switch_b = true,
        .camera_led_transitions = false,
    },
};

}  // namespace

// Returns a reference into the constant table, so the result stays valid for the whole run and
// needs no copy. The id is turned into a position by detail::video_type_profile_index, and the
// records must stand in exactly the order it counts in: 0 is explainer, 2 is top_list, 7 is news.
// When adding or moving a type, change the index and the table together.
const VideoTypeDirection& lookup_video_type_profile(std::string_view id) {
    // No bounds check and no comparison with the record's own id happen here. A position must be 0
    // to 7, and two records swapped by mistake would hand out the wrong direction without any
    // error.
    return direction_profiles[detail::video_type_profile_index(id)];
}

// Picks one of two fixed texts by stock_footage_welcome. Story and mystery get the restrictive
// one, the other six types the welcoming one. The view looks at a string literal, so callers may
// keep it without owning a copy. The texts hold dashes outside ASCII, so their size in bytes is
// larger than their number of characters.
std::string_view stock_footage_instruction(const VideoTypeDirection& direction) {
    // Both texts ask for 2–3 search queries, so a change to that number has to be made in both
    // branches.
    return direction.stock_footage_welcome
               ? "'footage' = real stock VIDEO – welcome in this format wherever the real thing exists as stock and "
                 "fits the world (the real animal, machine, city, nature, laboratory, people at work, sport); give "
                 "2–3 precise searchQueries. Never a vague mood clip."
               : "'footage' = real stock VIDEO only when a generic real-world motion fits the world exactly (fire, "
                 "sea, sky, rain, candle flame, landscape without modern objects) – rare, give 2–3 searchQueries.";
}

// Gives a sentence for top_list and news, the two records with a backbone component, and nothing
// for the other six. For top_list it begins " Exception: rankCountdown is this format's backbone".
// The leading space and the word "Exception" mean that it is to be appended directly to the rule
// it loosens; on its own it would make no sense. The component name is formatted in, so the result
// owns its text, unlike the views returned by the two neighbouring functions.
std::optional<std::string> backbone_instruction(const VideoTypeDirection& direction) {
    // Must come before the formatting, which reads through the optional. Returning no value lets a
    // caller tell "no backbone" from a text.
    if (!direction.backbone_component) return std::nullopt;
    return fmt::format(
        " Exception: {} is this format's backbone – exactly one at the start of every section/item, always with the "
        "same design and placement.",
        *direction.backbone_component);
}

// Turns the record's number into words: 1, as in facts, mystery and motivation, gives the first
// phrase, and 2, as in explainer, top_list, story and news, gives the second. Both phrases start
// in lower case and have no full stop, so they fit inside a sentence of the caller's.
std::string_view graphics_in_row_rule(const VideoTypeDirection& direction) {
    // The comparison takes in 0 as well, so a record that allowed no graphics in a row would read
    // the same as one with 1.
    return direction.max_graphics_in_row <= 1 ? "never two graphics in a row"
                                              : "at most TWO graphics in a row, never three";
}

}  // namespace qb::profiles
