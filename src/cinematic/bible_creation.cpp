// Style bible creation: the brief and request of the one model call, the lenient reading and
// normalisation of its answer, the fitting of the medium to the format and the story's period,
// the format's graphics palette and the default film style behind every unusable answer.
#include "cinematic/style_bible.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/storyboard.hpp"
#include "base/text.hpp"
#include "motion_design/story_year.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"
#include "profiles/tarn.hpp"

namespace qb::cinematic {

namespace {

// Part of every bible made here: the default style uses them alone, and a model's answer gets them
// placed ahead of its own rules.
constexpr std::array<std::string_view, 5> picture_rules = {
    "No text, letters, signs or logos inside the pictures",
    "No AI faces of real, named people – real people only through real photos",
    "Every picture is a concrete moment of the story, never a symbol or a collage",
    "Same medium, palette and light in every picture",
    "Everything in the frame belongs to the story's period – no modern equipment, clothing, materials or colours "
    "of modern gear",
};

constexpr std::array<std::string_view, 13> medium_keys = {
    "film35",
    "periodPhoto",
    "oilPainting",
    "noir",
    "digitalDoc",
    "engraving",
    "nightNeon",
    "diorama3d",
    "lowpoly3d",
    "clay3d",
    "papercraft3d",
    "mannequin3d",
    "editorialIllustration",
};
// These lists decide what survives normalisation. The schema further down spells out the same
// values by hand, so a new value has to be added in both places, or the model may choose something
// that is then replaced.
constexpr std::array<std::string_view, 6> grades = {"warm", "cold", "mono", "sepia", "teal-orange", "natural"};
constexpr std::array<std::string_view, 8> fx_names = {"dust",     "light-rays",     "fog",  "grain",
                                                      "vignette", "flicker-candle", "rain", "embers"};
constexpr std::array<std::string_view, 4> graphics_langs = {"cinema", "archive", "editorial", "neon"};
constexpr std::array<std::string_view, 11> graphics_looks = {"amber",  "steel", "toxic", "crimson", "ember", "teal",
                                                             "violet", "ice",   "sepia", "rose",    "dusk"};
constexpr std::array<std::string_view, 3> title_fonts = {"serif", "sans", "typewriter"};

// How much of the production the request carries, in characters.
constexpr std::size_t topic_chars = 400;
// The limits count characters, not bytes, and apply to the joined text as a whole, not to each
// section.
constexpr std::size_t research_chars = 900;
constexpr std::size_t script_chars = 2500;

// The brief in its six lines. Where a film stock, a render engine or a phone brand would stand,
// the lines use generic words: the model needs the look, not the trade name.
constexpr std::string_view brief_lines[] = {
    "You are the director of photography and production designer of a short vertical documentary film. Before any "
    "picture is made you write the STYLE BIBLE: one coherent visual world for the whole video, like a feature film "
    "has. Every picture (AI-generated film stills animated with slow 2.5D camera moves) and every rare graphic "
    "(newspaper, map, portrait, title) will follow it, so the video never looks like a slideshow of unrelated "
    "styles.",
    "When the request lists the format's media, choose ONLY among them. Stylised 3D media: diorama3d (stylized 3D "
    "render of a handmade miniature world – puppet-like figures with simple sculpted faces, matte materials, "
    "volumetric light; the look of premium animated documentaries), lowpoly3d (stylized low-poly 3D, one strong key "
    "light, fog), clay3d (claymation 3D), papercraft3d (layered cut-paper world) – with them the 'lens' field "
    "describes the virtual camera and the palette must be rich and luminous, never murky.",
    "Choose the MEDIUM that tells THIS story best (period, mood, what really existed): film35 (photoreal 35mm film "
    "still – default for modern or timeless stories), periodPhoto (authentic photograph of the time – only for "
    "stories after ~1840), oilPainting (old-master painting – stories before photography, legends, religion), noir "
    "(black-and-white noir – crime, espionage, 1930s–50s), digitalDoc (clean modern documentary – science, tech, "
    "today), engraving (antique woodcut/engraving – early modern chronicles, plagues, voyages), nightNeon (modern "
    "night cities, cyber, crime today) – the one that fits THIS topic and its period.",
    "Write concrete, filmable values in English: palette (3–4 named colours + hex), light (source, direction, "
    "quality), lens (focal lengths, depth of field, film stock), era and place (as precise as the facts allow), 3–5 "
    "visual motifs of THIS story (objects, textures, places that matter in it) – a REFERENCE list for the shot "
    "list, not a checklist: a motif appears only in the shots whose narration talks about it, never as background "
    "decoration of every picture; rules (what never appears). mediumDesc, palette, light and lens are appended to "
    "EVERY picture of the video, so they describe only the medium, materials, colours and the kind of light – never "
    "a story object, vehicle, character, building or event (write 'warm firelight from the side', never 'firelight "
    "from the burning ship'; 'harbour town cut from paper' becomes 'everything cut from coloured paper'). grade: "
    "warm | cold | mono (applied to every shot, also to stock footage) – also sepia | teal-orange | natural. fx: "
    "1–3 atmosphere layers for the moving plates (flicker-candle only when ",
    "candles/fire are a motif). graphicsLang: the look of the rare graphics – cinema (warm-black, serif, "
    "letterbox), archive (sepia paper, typewriter), editorial (newsprint white, serif), neon (only with nightNeon). "
    "titleFont: serif | sans | typewriter. people: real, named persons who take part in the story's events and of "
    "whom a real portrait (photo or period painting) may exist – never historians or authors who are only quoted, "
    "never saints or legendary figures (max 3). continuity: 2–5 entries \"<short name>: <fixed visual "
    "description>\" for every recurring anonymous character and place of the story (clothes, age, build, colours, "
    "and ALWAYS the exact age or age range and the number of people in a group; architecture, landscape) – every "
    "picture of them will copy this text, so they look the same throughout. music: one sentence film-score brief "
    "(instruments, mood, tempo, how it builds) – a real underscore like a premium documentary, never upbeat stock "
    "music. era: ONLY the period (years/decade), no places. The quality bar is a premium streaming documentary: "
    "motivated cinematic light, deliberate composition – never glossy AI kitsch, never fantasy glow. But premium is "
    "NOT drab: the palette needs CONTRAST – deep clean blacks, one or two rich saturated accent colours that belong "
    "to the story (fire orange against night blue, blood red against snow, gold against shadow) and a clear "
    "light/dark separation; never an all-grey, all-brown or all-beige video, never flat overcast light as the only "
    "light. Light with drama: a low sun, fire, lightning, a shaft through smoke, lamps in the dark. Keep every field "
    "short and concrete (one sentence). The medium decides everything else: an oil-painting bible never mentions "
    "film stock or photographic lenses. No text inside pictures, no AI faces of real people, no gore.",
    "mannequin3d (photorealistic real-time game-engine-style 3D render, every person a smooth faceless chrome / "
    "matte-white mannequin with real clothes and hands, low-key light, deep blacks, teal-navy shadows, one red "
    "accent, shallow depth of field) is the look of the channel Tarn – the first choice for story formats that list "
    "it. heroObject: the ONE physical object the script keeps naming (a phone, a letter, a ship, a key) with its "
    "fixed look in a few English words, in its REAL colour and material ('a black flip phone with a red logo', 'a "
    "dark grey iron rod') – it is shown where the narration talks about it and revealed at the end; '' when the "
    "story has none. The accent colour belongs to the light and set dressing, never to the hero object. heroWords: "
    "the words the SCRIPT itself uses for the hero object, in the script's language, lower case, with its main "
    "inflected forms (Czech 'tyč', 'tyče', 'tyčí', 'železo'); [] when there is no hero object.",
};

// Taking the array size as a template parameter lets one helper serve lists of different lengths
// without copying them.
template <std::size_t N>
bool is_in(const std::array<std::string_view, N>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Trimmed and cut to the first `limit` characters.
std::string trim_cut(std::string_view text, std::size_t limit) {
    // Trimming comes first, so leading blanks do not use up the limit. Cutting by scalars cannot
    // split a multi-byte letter.
    return std::string(base::first_scalars(base::trim(text), limit));
}

// Accepts exactly a hash sign and six hex digits in either case: "#1a2B3c" passes, while "#abc"
// and "1a2b3c" do not.
bool is_hex_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) { return base::hex_digit_value(c) >= 0; });
}

// The list without entries equal to the one before them.
std::vector<std::string> without_neighbour_repeats(std::vector<std::string> list) {
    // Only neighbours are compared: "fog", "fog", "rain" becomes "fog", "rain", but "fog", "rain",
    // "fog" keeps all three. The order of the model's choices is preserved.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

std::vector<std::string> standard_rules_list() { return {picture_rules.begin(), picture_rules.end()}; }

// Replaces the medium together with the three fields that depend on it, so that description,
// graphics language and grade do not stay behind from another medium. Palette text, light and lens
// are left alone.
void take_medium_row(StyleBible& bible, std::string_view key) {
    const auto& row = agents::medium_entry(key);
    bible.medium = std::string(row.key);
    bible.medium_desc = std::string(row.description);
    bible.graphics_lang = std::string(row.graphics_language);
    bible.grade = std::string(row.grade);
}

// The result is a view into the looked-up profile and not a copy, so it is valid only as long as
// that profile exists.
std::string_view format_id(const production::Production& production) {
    return profiles::lookup_video_type_profile(profiles::effective_video_type_id(production)).id;
}

// The order of this list carries meaning: the request calls it most fitting first, and the fitting
// step takes the first entry that suits the year.
std::span<const std::string_view> format_media(const production::Production& production) {
    return profiles::lookup_video_type_profile(profiles::effective_video_type_id(production)).media;
}

// A parsed answer read as a bible: an object by key, an array by position, nothing else.
std::optional<StyleBible> read_answer(const std::optional<json::Any>& answer) {
    // No answer, a bare string or number and an unparsable bible all end as an empty result, which
    // the caller answers with the default style.
    if (!answer) return std::nullopt;
    const nlohmann::json& value = answer->get();
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    auto bible = parse_style_bible_value(value);
    if (!bible) return std::nullopt;
    return std::move(*bible);
}

}  // namespace

// The view refers to a constant with static lifetime, so callers may keep it.
std::span<const std::string_view> standard_picture_rules() { return picture_rules; }

// Tells whether a medium is believable for the story's year. For 1920, "periodPhoto" and "noir"
// fit, while "oilPainting", "engraving" and "digitalDoc" do not. Media without a rule here, such
// as "film35" or the 3D ones, fit any year.
bool medium_fits_year(std::string_view medium, std::optional<int> story_year) {
    // An unknown year counts against this medium and the painted ones below, which need a known
    // period. "noir", "digitalDoc" and "nightNeon" accept an unknown year.
    if (medium == "periodPhoto") return story_year && *story_year >= 1840 && *story_year <= 1994;
    if (medium == "oilPainting" || medium == "engraving") return story_year && *story_year < 1900;
    if (medium == "noir") return !story_year || (*story_year >= 1915 && *story_year <= 1974);
    if (medium == "digitalDoc" || medium == "nightNeon") return !story_year || *story_year >= 1990;
    return true;
}

std::string style_bible_brief() {
    std::string brief;
    for (auto line : brief_lines) {
        // The newline is put before each entry except the first, so the text neither begins nor
        // ends with one.
        if (!brief.empty()) brief.push_back('\n');
        brief += line;
    }
    return brief;
}

std::string style_bible_request(const production::Production& production) {
    std::string media;
    // Joined in the profile's own order, because the request tells the model that the first medium
    // is the most fitting one.
    for (auto key : format_media(production)) {
        if (!media.empty()) media += ", ";
        media += key;
    }
    std::string research;
    // Without research or a script the matching line of the request stays in place with nothing
    // after its label.
    if (production.research) research = production.research->angle + " " + production.research->summary;
    std::string script;
    if (production.script)
        for (const auto& section : production.script->sections) {
            // Comparing addresses finds the first section by identity, so a space goes in front of
            // every later section even if two sections have the same text.
            if (&section != &production.script->sections.front()) script.push_back(' ');
            script += section.text;
        }
    // Cutting happens after joining, so a long script loses its end: of 4000 characters the model
    // sees the first 2500. The title goes in uncut.
    return fmt::format(
        "TOPIC: {}\nTITLE: {}\nFORMAT: {} – this format's media, most fitting first: {} (choose ONLY among them)\n"
        "RESEARCH: {}\nSCRIPT: {}",
        base::first_scalars(production.prompt, topic_chars), production.title, format_id(production), media,
        base::first_scalars(research, research_chars), base::first_scalars(script, script_chars));
}

// Describes the answer the model must give. The keys have to match what the bible parser reads,
// and the enum values have to match the lists that normalisation checks.
nlohmann::json style_bible_schema() {
    auto text = agents::string_schema();
    auto texts = agents::array_schema(agents::string_schema());
    nlohmann::json properties = {
        {"medium", agents::enum_schema({"film35", "periodPhoto", "oilPainting", "noir", "digitalDoc", "engraving",
                                        "nightNeon", "diorama3d", "lowpoly3d", "clay3d", "papercraft3d", "mannequin3d",
                                        "editorialIllustration"})},
        {"mediumDesc", text},
        {"palette", text},
        {"paletteHex", texts},
        {"light", text},
        {"lens", text},
        {"era", text},
        {"place", text},
        {"motifs", texts},
        {"rules", texts},
        {"grade", agents::enum_schema({"warm", "cold", "mono", "sepia", "teal-orange", "natural"})},
        {"fx", agents::array_schema(agents::enum_schema(
                   {"dust", "light-rays", "fog", "grain", "vignette", "flicker-candle", "rain", "embers"}))},
        {"graphicsLang", agents::enum_schema({"cinema", "archive", "editorial", "neon"})},
        {"graphicsLook", agents::enum_schema({"amber", "steel", "toxic", "crimson", "ember", "teal", "violet", "ice",
                                              "sepia", "rose", "dusk"})},
        {"titleFont", agents::enum_schema({"serif", "sans", "typewriter"})},
        {"people", texts},
        {"continuity", texts},
        {"music", text},
        {"heroObject", text},
        {"heroWords", texts},
    };
    // Every property is listed as required, so something the story lacks, such as a hero object,
    // comes back as an empty string or list and not as a missing key.
    return agents::object_schema(
        std::move(properties),
        {"medium",    "mediumDesc", "palette",    "paletteHex", "light",      "lens",         "era",
         "place",     "motifs",     "rules",      "grade",      "fx",         "graphicsLang", "graphicsLook",
         "titleFont", "people",     "continuity", "music",      "heroObject", "heroWords"});
}

// Brings a parsed answer into a form later steps can rely on: known enum values, bounded lengths
// and the standard rules in front. Bad values are dropped or replaced one by one, so a single
// wrong field does not cost the whole answer.
StyleBible normalize_style_bible(StyleBible bible) {
    const auto& row = agents::medium_entry(bible.medium);
    // The key is taken back from the table row, so the medium is a table key from here on,
    // whatever the model wrote.
    bible.medium = std::string(row.key);
    // A description under 20 bytes is too thin to steer a picture and gives way to the row's own
    // text. This comes before the cut to 300 characters, so the replacement is bounded too.
    if (base::trim(bible.medium_desc).size() < 20) bible.medium_desc = std::string(row.description);

    bible.medium_desc = trim_cut(bible.medium_desc, 300);
    bible.palette = trim_cut(bible.palette, 200);
    bible.light = trim_cut(bible.light, 260);
    bible.lens = trim_cut(bible.lens, 200);
    bible.era = trim_cut(bible.era, 140);
    bible.place = trim_cut(bible.place, 200);

    // Wrong colours are removed without a substitute, so the list may end up empty.
    std::erase_if(bible.palette_hex, [](const std::string& hex) { return !is_hex_colour(hex); });

    std::vector<std::string> motifs;
    for (const auto& motif : bible.motifs)
        if (!base::trim(motif).empty()) motifs.push_back(trim_cut(motif, 80));
    bible.motifs = std::move(motifs);

    // The standard rules go in first and do not count towards the model's share. With 5 of them
    // and at most 4 added, the list holds no more than 9.
    auto rules = standard_rules_list();
    std::size_t taken = 0;
    for (const auto& rule : bible.rules) {
        if (taken == 4) break;
        auto kept = trim_cut(rule, 140);
        // Blank rules are passed over before the counter moves, so they do not use up one of the
        // four places.
        if (kept.empty()) continue;
        rules.push_back(std::move(kept));
        ++taken;
    }
    bible.rules = std::move(rules);

    // An unknown grade falls back to the one that belongs to the medium, not to a fixed value.
    if (!is_in(grades, bible.grade)) bible.grade = std::string(row.grade);

    // The order of these steps matters: removing unknown names first can bring repeats together.
    // "fog", "smoke", "fog" becomes "fog", "fog" and then a single "fog". The cut to three comes
    // after that, so repeats do not push out a valid layer.
    std::erase_if(bible.fx, [](const std::string& fx) { return !is_in(fx_names, fx); });
    bible.fx = without_neighbour_repeats(std::move(bible.fx));
    if (bible.fx.size() > 3) bible.fx.resize(3);
    // The list is never left empty; grain stands in when nothing valid remains.
    if (bible.fx.empty()) bible.fx = {"grain"};

    // "neon" is valid only together with the medium "nightNeon"; with another medium the row's
    // graphics language takes its place.
    bool lang_ok =
        is_in(graphics_langs, bible.graphics_lang) && (bible.graphics_lang != "neon" || bible.medium == "nightNeon");
    if (!lang_ok) bible.graphics_lang = std::string(row.graphics_language);
    if (!is_in(graphics_looks, bible.graphics_look)) bible.graphics_look = "amber";
    if (!is_in(title_fonts, bible.title_font)) bible.title_font = "serif";

    // A name needs at least two words, so "Napoleon" alone is dropped while "Marie Curie" stays.
    // The upper limit of 60 counts bytes, so accented letters use up more of it.
    std::erase_if(bible.people,
                  [](const std::string& name) { return base::split_white(name).size() < 2 || name.size() > 60; });
    // Cut after the filter, so rejected names do not take one of the three places.
    if (bible.people.size() > 3) bible.people.resize(3);

    // An entry must have a colon between name and description and at least 9 bytes once trimmed:
    // "Ann: old" has 8 and is dropped. Entries that pass are cut to 220 characters.
    std::vector<std::string> continuity;
    for (const auto& entry : bible.continuity)
        if (entry.find(':') != std::string::npos && base::trim(entry).size() >= 9)
            continuity.push_back(trim_cut(entry, 220));
    bible.continuity = std::move(continuity);

    bible.music = trim_cut(bible.music, 240);
    bible.hero_object = trim_cut(bible.hero_object, 100);

    std::vector<std::string> words;
    for (const auto& word : bible.hero_words) {
        // Lower-casing comes before the repeat check below, so "Rod" followed by "rod" counts as
        // one word.
        auto lower = base::to_lower(base::trim(word));
        // The lower bound counts characters and the upper one bytes: "tyč" has 3 characters in 4
        // bytes and is kept. Two-letter words are left out.
        if (base::scalar_count(lower) >= 3 && lower.size() <= 40) words.push_back(std::move(lower));
    }
    words = without_neighbour_repeats(std::move(words));
    if (words.size() > 8) words.resize(8);
    bible.hero_words = std::move(words);

    // Marks the bible as coming from the model; the default style carries "fallback" in the same
    // field.
    bible.method = "llm";
    return bible;
}

// Makes sure the medium is one the format lists and, where the list allows it, one that suits the
// story's year. A bible that already meets both conditions comes back unchanged.
StyleBible fit_medium_to_format(StyleBible bible, const production::Production& production,
                                const agents::LogSink& log) {
    auto media = format_media(production);
    // A format without a media list sets no restriction, so the year is not checked either.
    if (media.empty()) return bible;
    auto year = motion_design::story_period_year(production);
    auto listed = std::find(media.begin(), media.end(), bible.medium) != media.end();
    if (listed && medium_fits_year(bible.medium, year)) return bible;

    // The first suitable entry wins, which follows the format's preference. If none suits the
    // year, the first entry is taken all the same: the format's list weighs more than the period.
    auto fitting =
        std::find_if(media.begin(), media.end(), [&](std::string_view m) { return medium_fits_year(m, year); });
    std::string_view replacement = fitting != media.end() ? *fitting : media.front();
    // Reached with an equal medium when it already heads the list and nothing in the list suits
    // the year. Returning here avoids a log line about a switch that changes nothing, and keeps
    // the model's own description.
    if (replacement == bible.medium) return bible;

    if (log)
        log(fmt::format("Style bible: medium {} → {} (the format's media that fit the period)", bible.medium,
                        replacement));
    // This also resets the graphics language and the grade to the new medium's values, so a
    // palette chosen for the format has to be applied after this function.
    take_medium_row(bible, replacement);
    return bible;
}

StyleBible apply_format_graphics_palette(StyleBible bible, const production::Production& production) {
    // The choice depends on the format and on the wording of light and palette. An empty answer
    // means that the format has no variant of its own, and the graphics language stays as it was.
    auto palette = profiles::profile_palette_variant(format_id(production), bible.light, bible.palette);
    if (!palette.empty()) bible.graphics_lang = std::move(palette);
    return bible;
}

// Builds a complete bible without a model call, from the story's year and the medium table alone.
// It is the end point of every failed request, so it has no failure result of its own.
StyleBible default_film_style_bible(const production::Production& production, const agents::LogSink& log) {
    auto year = motion_design::story_period_year(production);
    StyleBible bible;
    // A story of 1789 gets "oilPainting", one of 1912 "periodPhoto", and one of 1985 or without a
    // known year "film35".
    std::string_view medium = "film35";
    if (year && *year < 1840)
        medium = "oilPainting";
    else if (year && *year < 1975)
        medium = "periodPhoto";
    take_medium_row(bible, medium);

    // The grade was set by the medium row just above, so the palette wording and the graphics look
    // follow from the medium. Grades other than "mono" and "cold" share the warm earth tones.
    if (bible.grade == "mono") {
        bible.palette = "monochrome with warm mid-tones";
        bible.graphics_look = "sepia";
    } else if (bible.grade == "cold") {
        bible.palette = "desaturated steel blue and grey with one warm accent";
        bible.graphics_look = "steel";
    } else {
        bible.palette = "muted earth tones, warm amber highlights, deep umber shadows";
        bible.graphics_look = "amber";
    }
    bible.light = "low motivated light from one side, soft falloff into shadow";
    bible.lens = "35mm and 85mm, shallow depth of field";
    // An unknown year leaves the era empty and does not invent a period.
    bible.era = year ? std::to_string(*year) : std::string{};
    bible.title_font = "serif";
    bible.fx = {"grain", "dust"};
    bible.rules = standard_rules_list();
    // Uses the same 1975 boundary as the choice of medium, and an unknown year gets the modern
    // score.
    bible.music = year && *year < 1975
                      ? "restrained orchestral documentary score: low strings, sparse piano, slow build"
                      : "modern cinematic documentary score: pulsing low synths, soft piano, slow build";
    bible.method = "fallback";
    // The medium is fitted first and the format's palette applied last, because a change of medium
    // overwrites the graphics language.
    return apply_format_graphics_palette(fit_medium_to_format(std::move(bible), production, log), production);
}

// Asks the model once and does not try again here. Whatever goes wrong, the caller receives a
// usable bible, and the method field tells which way it was made.
StyleBible create_style_bible(const agents::AgentContext& agent, const production::Production& production) {
    llm::LlmRequest request;
    request.role = llm::LlmRole::style_bible;
    request.system = style_bible_brief();
    request.parts = {llm::LlmPart::text(style_bible_request(production))};
    request.schema = json::Any(style_bible_schema());
    request.max_tokens = 2500;

    // The sink holds a reference to the agent, so it must not be kept beyond this call; it is
    // handed only to the fitting and default steps below.
    agents::LogSink log = [&agent](std::string_view line) { agent.say(line); };
    auto answer = agent.request(request);
    if (!answer) {
        // A cancelled job is the user's own doing: nothing is logged, not even a medium switch.
        if (answer.error().kind() == ErrorKind::Cancelled) return default_film_style_bible(production, {});
        // The reason goes to the job log, since the returned bible itself only says "fallback" and
        // not why.
        agent.say(fmt::format("Style bible: call failed ({}) – the default film style will be used",
                              answer.error().display()));
        return default_film_style_bible(production, log);
    }
    auto read = read_answer(answer->json);
    if (!read) {
        agent.say("Style bible: AI returned no valid reply – the default film style will be used");
        return default_film_style_bible(production, log);
    }
    // Normalising has to come first, because the fitting step compares the medium with the
    // format's keys and needs a known one. The palette is applied last, for the same reason as in
    // the default style.
    auto bible = fit_medium_to_format(normalize_style_bible(std::move(*read)), production, log);
    return apply_format_graphics_palette(std::move(bible), production);
}

}  // namespace qb::cinematic
