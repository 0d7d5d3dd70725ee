// The system prompt and user text of the shot list: fourteen blocks chosen and filled by the
// format profile, the component menu and the style bible, and the real-footage appendix.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "agents/storyboard.hpp"
#include "assets/assets.hpp"
#include "base/text.hpp"
#include "cinematic/component_props.hpp"
#include "cinematic/image_prompts.hpp"
#include "cinematic/shot_list.hpp"
#include "motion_design/component_rules.hpp"
#include "profiles/tarn.hpp"
#include "styles/styles.hpp"

namespace qb::cinematic {

namespace {

// Stands in when the menu prefers nothing, for example with an empty catalogue, so that the
// sentence 'PREFER:' is never left without names. It is fixed text and is not filtered by
// catalogue or language.
constexpr std::string_view default_preferred =
    "storyMap, mapRoute, sketchDiagram, processFlow, archiveClipping, wordReveal, globe3d";

// The separator is written before a name once there is text, so there is none at the end, and an
// empty list gives an empty string.
std::string joined(std::span<const std::string> names, std::string_view separator) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

// A second overload is needed because a span of strings cannot be read as a span of views; their
// elements differ in layout.
std::string joined(std::span<const std::string_view> names, std::string_view separator) {
    std::string out;
    for (auto name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

// Real photographs of the story carry the format.
constexpr std::string_view archive_first_text =
    "\n'archivePhoto' = a REAL PHOTOGRAPH of the topic from a free archive (Wikimedia Commons, NASA, Library of "
    "Congress…) – use it wherever such a photo plausibly exists: the real ship/wreck, the real street or building in "
    "that period, the real machine, the real crowd, the aftermath as photographed at the time. At least a third of "
    "the non-graphic scenes (and at least 3 per video) are archivePhoto when the story happened after ~1850 – search "
    "for what was really photographed (the ruins, the ship, the harbour, the funeral, the relief train), never for a "
    "moment or place no photographer recorded. 'shot' = what the real photo shows, starting with 'Authentic archival "
    "photograph:' (it is also the fallback AI brief if no photo is found); searchQueries = 2–3 short archive "
    "searches in English with the proper names and the year, e.g. 'Halifax explosion 1917', 'Mont-Blanc freighter "
    "Sir Raylton Dixon'. The photo moves with a slow 2.5D camera move like every film shot. Never for a moment no "
    "camera could have recorded.";

// A few real photographs, where a surviving thing was photographed.
constexpr std::string_view archive_sparing_text =
    "\n'archivePhoto' (at most 2 per video) = a REAL PHOTOGRAPH from a free archive (Wikimedia Commons, Library of "
    "Congress, NASA) of something that really exists and was photographed: the real hero object in its museum or "
    "collection, the real place or building as it was, a real document. Prefer it over an AI picture for exactly "
    "these shots (the reveal of a surviving object is the classic case). 'shot' = what the real photo shows, "
    "starting with 'Authentic archival photograph:' (also the AI fallback); searchQueries = 2–3 short archive "
    "searches with proper names and the collection, e.g. 'Phineas Gage tamping iron Harvard', 'Warren Anatomical "
    "Museum'. It is graded into the film's look like every shot. Never for a moment no camera recorded.";

// The schema demands a callout in each scene, so a format without callouts still has to be told
// which neutral values to write. They are the same ones callout_block gives for shots without a
// label.
constexpr std::string_view no_callout_sentence = "\nField 'callout': always label \"\", sub \"\", x 0.5, y 0.5.";

// The share is a fraction and is printed as a whole percentage: 0.25 becomes 25 %. The atmosphere
// rule and the rule for the first mention of the main place are part of this block too, so a
// format whose callout share is 0 gets neither paragraph.
std::string callout_block(double share) {
    return fmt::format(
        "\nCALLOUT (field 'callout', film shots only): about {:.0f} % of the film shots – never two in a row – get a "
        "graphic ON the picture: a ring/arrow drawn onto the ONE object the line is about, with a short label (≤ 3 "
        "words, e.g. 'SS MONT-BLANC', '2,925 TONS OF TNT', 'TRAIN NO. 10') and an optional sub line with the "
        "concrete fact (≤ 5 words); x/y = where that object is in YOUR shot (0..1, keep 0.15–0.85, y never "
        "0.57–0.85 – the captions live there), so compose the shot with that object clearly visible there and choose "
        "an object that stays put when the picture animates (a ship at anchor, a building, a locomotive – not a "
        "running person). The label adds information the picture alone cannot give (a name, a number, a distance, a "
        "time) – never repeats the narration word for word. Other shots: label \"\", sub \"\", x 0.5, y 0.5.\n"
        "ATMOS (field 'atmos', film shots only): a light particle layer over the shot when the scene really has it – "
        "embers (fire, explosion), ash (after a blast), snow (winter), smoke, dust (old interiors, sunbeams); at most "
        "3 per video, never two in a row; otherwise 'none'. The FIRST mention of the main place is a film shot with "
        "overlay kind 'place' + its real lat/lon (shown as a small map window over the moving picture) – not a "
        "full-screen map graphic.",
        share * 100.0);
}

// The style bible as the prompt shows it: the medium described without the story's subjects and
// the light without the clauses that name one.
std::string bible_text(const StyleBible& bible) {
    // Works on a copy, so the caller's bible stays as it was. Both helpers read the original and
    // not the copy, so the order of the two replacements does not matter. The prompt declares
    // medium and light binding for each shot, while motifs bind only the shots whose line is about
    // them; a subject left in the medium or light text would thus be asked for in all pictures.
    StyleBible shown = bible;
    shown.medium_desc = general_medium_description(bible);
    shown.light = light_without_subjects(bible);
    return style_bible_to_json(shown);
}

// The general brief is the same for all formats; the three arguments carry what differs. The
// source names quoted in it have to stay spelled as in the enum of shot_list_schema, because the
// answer can only use those spellings.
std::string film_shot_paragraph(std::string_view footage_rule, std::string_view archive_rule,
                                std::string_view callout) {
    std::string out =
        "FILM SHOT (source 'aiImage'; field 'shot', English, 20–40 words) = a brief for ONE new AI film still: the "
        "frozen moment with its subject and action, the place and period details, framing and lens, where the light "
        "comes from, the foreground/midground/background layers and the mood. Deliberate composition, motivated "
        "light. PEOPLE ARE EXACT: write out the number of people with their real age and look (never 'boys' or "
        "'children' alone) and close the brief with 'no other people', or with 'no people' when the shot has none. "
        "The hero object always with its real colour, material and size relative to a person. FACES AND BODIES SHOW "
        "THE LINE'S EMOTION, named in the brief (a compulsion, a disaster or fear is never a pleasant smile or a "
        "graceful pose). Anonymous people are fine (backs, silhouettes, hands, distance, crowds), but NEVER the face "
        "of a real named person – that is source 'portrait' (a real photo). No text, signs or letters in the "
        "picture, and never a street, ship or company NAME in the 'shot' brief (names go only into overlay_text). "
        "THE PICTURE MATCHES ITS LINE: it shows the state the sentence describes at that moment – what is gone, "
        "destroyed, empty or over is not standing intact, and a line set later ('today', 'now', 'years later', a "
        "museum or a memorial) shows that later time with no event visible through a window or in the background. "
        "Name the EXACT historical object ('a 1910s black-hulled steamship with two funnels and a red waterline', "
        "never just 'a ship'). LESS AI LOOK: faces large in the frame at most in a quarter of the shots (AI faces "
        "give the video away) – prefer wides, people in action at a distance, hands, objects, silhouettes against "
        "light; the protagonist always with the SAME continuity description. A hook wave, flood or explosion is "
        "unmistakable: its colour, height and direction, with a person or building for scale. No gore (no bodies, no "
        "wounds), but SHOW THE EVENT ITSELF AT ITS PEAK, large in the frame; a line about the main event shows the "
        "event, a line about anything else (a person, a place, a message, a decision, the aftermath) shows that thing "
        "without the event or the vehicles of other scenes in the background. Aftermath, a lone figure from behind "
        "and still-life details never follow each other. LIGHT TELLS THE TRUTH AND VARIES: each picture is lit by the "
        "real time of day and weather of its moment; at most a third of the pictures are night or deep dusk and the "
        "video as a whole must never be dark – mix daylight, golden light, overcast and fire. Vary the scale hard (an "
        "enormous wide, then a tight detail, then people in action); every picture must stop a thumb on its own. ONE "
        "place, ONE moment and ONE camera position per picture (never a cross-section, a view above and below the "
        "waterline, a cutaway or two panels). EVERY PICTURE SHOWS WHAT ITS OWN LINE SAYS: the bible's motifs and "
        "continuity sheet are a reference, not a checklist – a motif, recurring character, place, vehicle or object "
        "enters a shot only when that scene's line (or the line right before it, when the shot continues that "
        "moment) talks about it; at most ONE recurring motif per shot; a character or place of the continuity sheet "
        "that is in the shot gets its description copied verbatim. CONTINUITY BETWEEN SHOTS: write each shot after "
        "reading the previous and the next line; it continues the previous picture and prepares the next. Every film "
        "shot is a NEW picture; no two nearly identical shots anywhere (the same subject from the same distance and "
        "angle). 'samePlate' (the previous picture again with a clearly different framing, e.g. wide → detail) at "
        "most once per video and only directly after that picture. ";
    // The text above ends with a space because the footage rule continues the same paragraph. The
    // archive and callout texts bring their own line break, so an empty archive rule leaves no
    // gap.
    out += footage_rule;
    out += archive_rule;
    out += callout;
    return out;
}

// The offered list states what may be used, the preferred list what should be tried first. The
// props and the text limits are explained here only in general; the schemas themselves follow at
// the end of the prompt, which is what 'schema below' points to.
std::string graphics_paragraph(std::string_view offered, std::string_view preferred, std::uint64_t max_text_graphics,
                               std::string_view language, std::string_view backbone_text) {
    // The placeholders are filled by position. Offered and preferred are both plain text, so
    // swapping them would still compile and only spoil the prompt. The backbone text follows the
    // last full stop directly: an empty one leaves nothing behind, and a filled one must bring any
    // space or line break itself.
    return fmt::format(
        "GRAPHIC (source 'graphic', or 'portrait' for the first appearance of a real named person with existing "
        "photos – component portraitTitle): choose from {}. The graphics are mainly 2D/3D ANIMATIONS - PREFER: {} "
        "(maps and globe flights to the real coordinates, terrain, layered parallax scenes of the real place, scale "
        "comparisons, diagrams). Text graphics (key-line typography, title card, a bare number, documents) at most {} "
        "per video and only where they explain something concrete: real documents in motion (a case file, telegram, "
        "newspaper page or web article) with the REAL wording from the research written out IN FULL, the camera "
        "gliding over it and the highlight sweeping exactly the words the narrator says. Graphics state facts with "
        "conviction and carry no meta-commentary on screen: never a stamp, label or field like 'UNVERIFIED', "
        "'commonly quoted version', 'historians disagree', 'disputed', or '?' as an answer – when the wording is not "
        "recorded, choose another graphic. A text card in a STORY never sits on a bare dark background – prefer a "
        "3D/animated scene. Never two text graphics in a row. processAnim only for a simple process with a RIGID, "
        "clearly shaped object (meteor, rocket, ship, plane, train) - never for snow, avalanches, water, smoke or "
        "fire (use a film shot with a camera move instead). Everything smooth and calm; each graphic animates this "
        "story's concrete content – real places with real coordinates (every place name is the place at those "
        "coordinates, and the start is where the journey starts), real dates, real numbers from the script or "
        "research, the real object and process, real document wording – never a generic template or decoration. "
        "Field 'animation' (English, 1–2 sentences): exactly what moves and happens on screen, in which order, timed "
        "to the line. propsJson is filled exactly by the component's props schema below; all texts in the "
        "narration's language ({}) as a native editor of a premium documentary in that language would title them, "
        "idiomatic and never a literal translation (in Czech a lahar is 'bahnotok' or 'proud bahna a sopečného "
        "popela', never 'cesta bahna'); a title says what the viewer should understand, in 1–4 plain words. If the "
        "component has a 'layers' prop, describe its layers inside propsJson.layers WITHOUT 'image' (the app "
        "generates the pictures): 1 background WITHOUT the moving objects (role bg) + 1-3 objects or figures (role "
        "mid | fg | subject, each ONE isolated cut-out object) - 'subject' = an English picture prompt in the bible's "
        "medium and continuity, plus the placement fields of the schema; the top-level field 'layers' may stay []. "
        "Components without a 'layers' prop: layers []. A 'source' prop carries the real source of that number or "
        "fact from the research, short (e.g. 'US National Archives, 1945', 'NTSB report, 2010') – never invent one; "
        "leave it empty when unknown. statCounter only for ONE striking number (never a year). Compared values "
        "(scaleCompare, mdkScale, mdkBigNumber compare) are plain numbers in ONE unit (90 and 20 minutes, never 1.5 "
        "hours against 20 minutes). filmTitle/cinematicTitle/filmIntro at most once (opening or chapter). Choose the "
        "component that shows THIS line's content best – never one picked just for variety.{}",
        offered, preferred, max_text_graphics, language, backbone_text);
}

// The sentence of the appendix that names where the real videos come from, or none.
std::optional<std::string_view> real_footage_source(const production::ProductionSettings& settings,
                                                    const ShotListEnvironment& environment) {
    // The customer's own material decides first, so the footage setting is not even asked for when
    // there is some.
    if (!settings.user_asset_paths.empty() || !settings.user_video_urls.empty())
        return "the customer's own videos and YouTube clips";
    // An environment without this function counts as "any"; calling an empty std::function would
    // throw.
    const std::string mode = environment.youtube_footage_mode ? environment.youtube_footage_mode() : std::string("any");
    // Only the unrestricted mode promises videos of the topic. With any other mode and no customer
    // material the result is empty, and the appendix is left out.
    if (assets::normalize_youtube_footage_mode(mode) == "any") return "YouTube clips";
    return std::nullopt;
}

}  // namespace

// The numbers and the menu are worked out once and then used three times: in the wording of the
// prompt, in the schema and in the returned call. That keeps what the model is told, what it can
// answer and what the reader checks in agreement, so a change to a limit belongs in
// shot_list_numbers or shot_list_menu and not in a sentence here.
ShotListCall build_shot_list_prompt(std::string_view idea, const production::ProductionSettings& settings,
                                    const production::Script& script, const styles::StylePreset& preset,
                                    const StyleBible& bible, std::span<const motion_design::CatalogComponent> catalogue,
                                    const ShotListEnvironment& environment) {
    // From here on the format is chosen by the id of the profile found, not by the raw setting, so
    // the direction, the menu and the labels all rest on the same type.
    const auto& vt = profiles::video_type_profile(settings.video_type);
    // The styled profile is used for all format values below. Reading the unstyled one for a
    // single number would mix two paces in one prompt.
    const auto profile = styles::styled_direction_profile(vt.id, preset);
    // A missing function counts as not signed in. Documentary components that need layer pictures
    // then stay out of the menu.
    const bool cloud_images = environment.cloud_images_available && environment.cloud_images_available();

    // The speech minimum is the one input that comes from the video type itself and not from the
    // styled profile; shot_list_numbers then fits it to the styled scene length.
    const auto numbers = shot_list_numbers(script.estimated_sec, profile, vt.min_shot_sec);
    // This is the visual language that filters the components. The language of the narration is a
    // separate value and comes from the settings further down. The view may point into the bible,
    // which outlives this call.
    const auto language = shot_list_language(bible.graphics_lang);
    const auto menu = shot_list_menu(catalogue, profile, vt.id, language, cloud_images);

    const std::string offered_text = joined(menu.offered, ", ");
    // Only the preferred list has a substitute. An empty offer stays empty, and the schema then
    // allows nothing but "none".
    const std::string preferred_text =
        menu.preferred.empty() ? std::string(default_preferred) : joined(menu.preferred, ", ");
    // Only the offered components get their props schema printed, one per line, so the model sees
    // no schema for a name the enum would refuse.
    const std::string component_lines = joined(catalog_component_lines(catalogue, menu.offered), "\n");

    const auto rhythm_rule = profiles::graphics_in_row_rule(profile);
    // A format without a backbone gives an empty text, which graphics_paragraph appends without a
    // trace.
    const std::string backbone_text = profiles::backbone_instruction(profile).value_or(std::string());
    const auto footage_rule = profiles::stock_footage_instruction(profile);
    std::string_view archive_rule;
    // Three cases: a format built on archive photographs gets the full rule with a minimum number,
    // the story and documentary formats get the sparing one with at most two per video, and the
    // others get no paragraph. The order matters, because a story profile with archive_photos set
    // must get the full rule.
    if (profile.archive_photos)
        archive_rule = archive_first_text;
    else if (profile.id == "story" || profile.id == "documentary")
        archive_rule = archive_sparing_text;
    // The two texts exclude each other. Sending both would ask for callouts and forbid them in the
    // same prompt.
    const std::string callout =
        profile.callout_share > 0 ? callout_block(profile.callout_share) : std::string(no_callout_sentence);
    const std::string moves_text = joined(profile.camera_moves, ", ");
    const std::string hero_block = profiles::hero_object_prompt(profile.id, bible.hero_object);

    // The scene count is given as a target ('about'), so an answer with a few scenes more or fewer
    // still follows the prompt.
    std::string system = fmt::format(
        "You are the director and editor of a premium short vertical documentary – judge every decision against a "
        "documentary of a major streaming service, cut by a confident editor. Turn the narration into a SHOT LIST of "
        "about {} scenes in ONE visual world defined by the STYLE BIBLE below. FILM SHOTS are AI film stills animated "
        "with a slow 2.5D camera move; GRAPHICS are ANIMATED DOCUMENTARY GRAPHICS in exactly the same world (the "
        "bible's palette, typography and texture are applied automatically) – like the best animated documentary "
        "channels: maps where the route draws itself, a diagram that explains the process while it draws, the "
        "trajectory of an object, a shock wave spreading, a document sliding in, a 3D globe or terrain in the "
        "video's palette.\n\n",
        numbers.scene_count);
    // The format's own direction comes before the general rules and is declared binding, so that
    // the long common part below does not level the formats.
    system +=
        "THIS VIDEO'S FORMAT (binding – it is what makes this format look and cut differently from every other "
        "one):\n";
    system += profile.art_direction;
    system += "\n";
    // Nothing is added between this block and the next sentence, so a hero text has to end with
    // its own line break.
    system += hero_block;
    // This limit is the same value as the threshold for the first insert. A line that outlasts one
    // picture is therefore exactly the line for which the insert rule below demands another.
    system += fmt::format(
        "The video must have a head and a tail: every visual shows exactly what its line says and the visuals follow "
        "each other logically (same place looks the same, time runs forward, space makes sense). SOMETHING NEW MUST "
        "HAPPEN ON SCREEN AT LEAST EVERY {:.1f} SECONDS – a new picture, an insert, or a new element of a graphic; a "
        "viewer must never look at the same frozen composition for longer.\n\n",
        profile.max_picture_sec);
    // The word-for-word rule is what ties the scenes to the spoken script: dropped or changed
    // words would leave narration without a scene. With a scene length of 4 s and a wished minimum
    // of 3 s the two numbers read 3.0 and 4.0, since the minimum is the smaller of 3 and 3.4.
    system += fmt::format(
        "SPLIT: the narration of all scenes concatenated MUST equal the script word for word; split at sentence ends "
        "(inside a long sentence only at a comma); every scene carries ≥ {:.1f} s of speech, about {:.1f} s on "
        "average; never one or two words.\n\n",
        numbers.min_speech_sec, profile.scene_sec);
    // Only the upper limit for graphics is stated, and the text says outright that there is no
    // minimum; the lower number travels in the returned call alone. The rhythm rule is set in
    // front of a semicolon, so it has to read as a clause without a closing full stop.
    system += fmt::format(
        "RHYTHM (binding, checked in code): {}; at most {} of the scenes are source 'graphic' – a graphic only where "
        "it EXPLAINS something a picture cannot (a real number, a place, the real wording, dates); there is no "
        "minimum. THE HOOK: scene 1 is the single most spectacular, most intriguing FILM SHOT of the whole story – "
        "the event at its peak or the impossible detail the hook sentence names, readable in half a second, with an "
        "insert that escalates it (never a title card, a map, a document, black, or a person seen from behind). The "
        "first three scenes change picture fast (each line of the hook gets its own picture or insert). End on a "
        "strong film shot that answers or echoes the hook picture.\n\n",
        rhythm_rule, numbers.max_graphics);
    // With a longest picture of 4 s the text reads 4.0 and 8.5: a line of 6 s gets one insert and
    // a line of 9 s two, so its three pictures stand for about 3 s each. Graphics and short lines
    // are told to answer with an empty list because the field is required.
    system += fmt::format(
        "INSERTS (field 'inserts', film shots only): a film shot whose line lasts longer than {:.1f} s gets ONE "
        "insert, longer than {:.1f} s TWO – each an additional picture brief (English, 12–25 words) of the SAME "
        "moment and place in a clearly DIFFERENT framing: the detail the line names (hands, an object, footprints, a "
        "face in shadow), the reverse angle, the character's point of view, or a wider reveal. Order them as the "
        "words come – an insert appears when its words are spoken. Never repeat the main shot's composition; copy "
        "the continuity description of a character or place only when it is IN that insert. Short lines and graphic "
        "scenes: inserts [].\n\n",
        numbers.one_insert_above_sec, numbers.two_inserts_above_sec);
    // The footage, archive and callout rules are all part of the film-shot paragraph, so they are
    // read together with the brief they modify.
    system += film_shot_paragraph(footage_rule, archive_rule, callout);
    // The moves are explained to all formats, and the format only adds its preference at the end.
    // 'truck-left/right' is short for the two enum values truck-left and truck-right; a move added
    // to the schema needs its explanation here.
    system += fmt::format(
        "\nmove: push-in (default for tension), pull-out (reveal, ending), truck-left/right (along a street, a crowd, "
        "a table), crane-up (rise over a place, scale), dolly-zoom (at most once – the shock moment), orbit-slight "
        "(at most twice). Never the same move twice in a row. This format prefers: {}. focusX/focusY (0..1) = where "
        "the eye goes.\n\n",
        moves_text);
    // The language passed here is that of the narration, since it governs the texts shown inside
    // the graphics. The visual language has already done its work in the choice of components.
    system += graphics_paragraph(offered_text, preferred_text, profile.max_text_graphics,
                                 agents::language_name(settings.language), backbone_text);
    system += "\n\n";
    // The coordinates are required numbers, so shots without a place are told to write 0/0. The
    // limit of 30 characters is stated only as an instruction; the schema accepts text of any
    // length.
    system +=
        "OVERLAY (elegant, restrained film typography over a FILM SHOT, like 'Praha, květen 1945' or a person's "
        "name): kind place | date | placeDate | name | none, text ≤ 30 characters in the narration's language, sub "
        "optional (≤ 30). Only when the line introduces a new place/time or person – about 2–3 per video, never two "
        "in a row, never on graphic scenes. lat/lon = the real coordinates of that place (kind place/placeDate; in a "
        "Story it becomes a small map window over the shot), otherwise 0/0.\n\n";
    // The remaining required fields are settled together here. Transitions are named as in the
    // schema's enum, with 'cut' as the ordinary case, and the intensity range of 0 to 1 is given
    // in words because the schema only says that it is a number.
    system +=
        "transition: mostly cut; dissolve for time passing, fadeBlack before/after the strongest moment and at the "
        "end, blur or lightLeak once at most. sfx only for real on-screen sound (rarely). intensity 0..1 follows the "
        "emotional curve (silence and restraint before the peak). searchQueries: 2–3 concrete English stock queries "
        "ONLY for 'footage' scenes; [] for every other scene.\n\n";
    // Label and visual rule come from the video type and not from the styled profile, so they read
    // the same in each edit style.
    system += fmt::format("FORMAT: {}. {}\n\n", vt.label, vt.visual_rule);
    // The heading repeats which parts of the bible bind all shots and which only some, directly
    // before the JSON. Without it, the list of motifs could be taken as something to show in each
    // picture.
    system +=
        "STYLE BIBLE (its medium, palette, light and lens bind every shot and graphic; its motifs and "
        "continuity only the shots whose line is about them):\n";
    system += bible_text(bible);
    // The schemas must come after the graphics paragraph, which refers to them as standing below.
    system += "\n\nGRAPHIC COMPONENTS (props schemas, one JSON per line):\n";
    system += component_lines;

    // The format is asked first, so the footage setting is looked up only for formats that welcome
    // stock footage. The finished prompt goes in as an argument and not as part of the template;
    // the braces of the JSON in it are therefore copied as they are and not read as placeholders.
    if (profile.stock_footage_welcome)
        if (auto source = real_footage_source(settings, environment))
            system = fmt::format(
                "{}\nREAL FOOTAGE OF THE TOPIC IS AVAILABLE: besides stock, real videos of this very topic are "
                "searched ({}). Where the real thing was really filmed – an event after ~1950, a real place, "
                "landmark, machine, vehicle, animal or natural phenomenon as it looks today – prefer 'footage' with "
                "2–3 searchQueries that NAME the real thing (e.g. 'Eyjafjallajökull eruption 2010', 'Apollo 11 "
                "launch', 'Pripyat abandoned city'). Never for a moment no camera could have recorded.",
                system, *source);

    ShotListCall call;
    // The prompt is moved out, so nothing may be added to it after this line; the appendix has to
    // come before.
    call.system_prompt = std::move(system);
    // The rules are in the system prompt and the material of this one video is here: the idea, the
    // chosen style and the script by section. The sections are what the model needs to fill
    // sectionId and to copy the narration from.
    call.user_text = fmt::format("{}\nStyle: {} – {}\n\nSCRIPT:\n{}", agents::user_idea_block(idea, settings),
                                 preset.name, preset.description, agents::format_section_list(script.sections));
    // Built from the same offered list that was printed above, so each name the prompt describes
    // is also one the answer may contain.
    call.schema = shot_list_schema(menu.offered);
    call.offered_components = menu.offered;
    // The planning numbers are copied as they were computed. The reader thus checks the answer
    // against the values the prompt was written with and need not derive them from the script
    // again.
    call.scene_count = numbers.scene_count;
    call.min_graphics = numbers.min_graphics;
    call.max_graphics = numbers.max_graphics;
    call.picture_budget = numbers.picture_budget;
    // The styled copy is handed on, so later steps work with the pace that was put into the prompt
    // and not with the plain format.
    call.profile = profile;
    return call;
}

}  // namespace qb::cinematic
