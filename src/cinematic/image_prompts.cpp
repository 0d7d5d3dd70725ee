// Image prompts from the style bible: the style clause, the insert-shot and scene-still prompts
// and the colour grade of the bible's grade word.
#include "cinematic/image_prompts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "production/production.hpp"

namespace qb::cinematic {

namespace {

// Words of continuity labels and motifs that name no subject of their own.
constexpr std::array<std::string_view, 8> generic_words = {"with",  "from",  "near",  "over",
                                                           "under", "young", "small", "large"};

// Where a medium description turns from what it shows to what it is made of.
constexpr std::array<std::string_view, 10> material_words = {
    " cut from", " made of",  " made from", " built from", " sculpted",
    " carved",   " modelled", " modeled",   " crafted",    " folded",
};

// Applied one after the other, each to the pieces the previous one left. The word separators carry
// their spaces, so "and" inside "sand" or "candle" does not cut a clause.
constexpr std::array<std::string_view, 5> clause_separators = {";", ",", " with ", " and ", " while "};

// Starts with a space because style_clause appends it straight behind a full stop.
constexpr std::string_view accent_sentence =
    " Accent colours only on things the shot names – never an extra object added to carry a colour.";

// Lower-cased here because the generic words and the lookups in mentions_subject are lower case.
// The length is counted in characters, not bytes, so a short word does not pass merely through the
// extra bytes of an accented letter.
void add_subject_words(std::set<std::string>& out, std::string_view text) {
    for (auto& word : base::alphanumeric_words(base::to_lower(text)))
        if (base::scalar_count(word) >= 4 &&
            std::find(generic_words.begin(), generic_words.end(), word) == generic_words.end())
            out.insert(std::move(word));
}

// Every "." at the end removed, and nothing else.
std::string_view without_trailing_stops(std::string_view text) {
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

// Without a colon, find gives npos and substr keeps everything, so the whole entry counts as the
// label.
std::string_view before_colon(std::string_view entry) { return entry.substr(0, entry.find(':')); }

// UTF-8 continuation bytes have the form 10xxxxxx; a position on one lies inside a character. The
// end of the text counts as a boundary, a position past it does not.
bool is_char_boundary(std::string_view text, std::size_t pos) {
    return pos <= text.size() && (pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80);
}

// An empty or unknown framing gives "Medium", so the prompt still names a shot size.
std::string_view shot_size_word(std::string_view framing) {
    if (framing == "wide") return "Wide establishing";
    if (framing == "close") return "Close-up";
    if (framing == "detail" || framing == "insert") return "Detail insert";
    if (framing == "aerial") return "High aerial";
    return "Medium";
}

// The error_code overload reports a failed lookup through ec instead of throwing; such a path
// counts as not existing.
bool is_existing_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A percentage of the frame, rounded to a whole number (never "-0").
std::string percent(double fraction) { return fmt::format("{:.0f}", std::round(fraction * 100.0) + 0.0); }

}  // namespace

// Each opening ends in a colon and a space, as the subject is put directly behind it. The names
// are compared exactly and are the same six that medium_phrase knows; a new medium needs an entry
// in both.
std::string_view medium_prefix(std::string_view medium) {
    if (medium == "clay3d") return "Claymation 3D film still, everything made of sculpted clay: ";
    if (medium == "diorama3d") return "Miniature 3D diorama film still, tilt-shift handmade model world: ";
    if (medium == "lowpoly3d") return "Stylised low-poly 3D animated film still: ";
    if (medium == "mannequin3d")
        return "Photorealistic 3D render film still (real-time game engine), every person a smooth faceless chrome "
               "or matte-white mannequin: ";
    if (medium == "papercraft3d")
        return "Layered papercraft 3D animated film still, everything cut from coloured paper and card: ";
    if (medium == "editorialIllustration")
        return "Modern editorial digital illustration (clearly drawn, never a photograph): ";
    return "";
}

// The phrase is set into "One single continuous ... that fills the whole frame" in style_clause,
// so it has to begin with a noun phrase without an article.
std::string_view medium_phrase(std::string_view medium) {
    if (medium == "clay3d" || medium == "diorama3d" || medium == "lowpoly3d" || medium == "papercraft3d")
        return "still frame of this stylised 3D animated film – never a photograph, never photo-realistic";
    if (medium == "mannequin3d")
        return "photorealistic 3D-rendered film still – every person is a smooth faceless mannequin, never a human "
               "face; every prop in its real material and colour";
    if (medium == "editorialIllustration")
        return "illustration – never a photograph, never photo-realistic, no fake film grain or archival look";
    return "photograph";
}

// Of a continuity entry only the label counts: "Red lantern: brass frame" gives "lantern", as
// "red" is too short and the words behind the colon describe rather than name. Motifs count in
// full.
std::set<std::string> subject_words(const StyleBible& bible) {
    std::set<std::string> words;
    for (const auto& entry : bible.continuity) add_subject_words(words, before_colon(entry));
    for (const auto& motif : bible.motifs) add_subject_words(words, motif);
    return words;
}

// The plural is resolved only on the side of the text: "lanterns" finds the subject word
// "lantern", but "lantern" does not find "lanterns". Both endings are tried, since "torches" gives
// "torche" first and "torch" only with "es" removed.
bool mentions_subject(std::string_view text, const std::set<std::string>& words) {
    if (words.empty()) return false;
    for (const auto& w : base::alphanumeric_words(base::to_lower(text))) {
        if (words.count(w)) return true;
        if (w.ends_with('s') && words.count(w.substr(0, w.size() - 1))) return true;
        if (w.ends_with("es") && words.count(w.substr(0, w.size() - 2))) return true;
    }
    return false;
}

// With the subject word "lantern", "Warm dusk, glow from the lanterns and soft haze." is cut into
// three clauses and becomes "Warm dusk, soft haze". A light text that names no subject comes back
// unchanged, its punctuation included. When every clause names a subject the result is empty, and
// append_clause then leaves the label out as well.
std::string light_without_subjects(const StyleBible& bible) {
    auto words = subject_words(bible);
    if (words.empty() || !mentions_subject(bible.light, words)) return bible.light;

    std::vector<std::string> clauses = {std::string(without_trailing_stops(base::trim(bible.light)))};
    for (auto separator : clause_separators) {
        std::vector<std::string> pieces;
        for (const auto& clause : clauses) {
            // A view into the clause, which stays alive until the pieces replace the list after
            // this loop; the pieces are therefore stored as strings of their own.
            std::string_view rest = clause;
            while (true) {
                // When the separator is not found, the piece is the whole remainder and the loop
                // ends after storing it.
                auto at = rest.find(separator);
                auto piece = base::trim(rest.substr(0, at));
                if (!piece.empty()) pieces.emplace_back(piece);
                if (at == std::string_view::npos) break;
                rest = rest.substr(at + separator.size());
            }
        }
        clauses = std::move(pieces);
    }
    std::string kept;
    // The kept clauses are joined with commas, whichever separator stood between them before.
    for (const auto& clause : clauses) {
        if (mentions_subject(clause, words)) continue;
        if (!kept.empty()) kept += ", ";
        kept += clause;
    }
    return kept;
}

// With the motif "badger", "Claymation: a badger made of clay" becomes "Claymation: everything
// made of clay". The trimmed description is returned as it is when it has no colon, no material
// word behind the colon, or no subject before that word.
std::string general_medium_description(const StyleBible& bible) {
    auto description = base::trim(bible.medium_desc);
    auto colon = description.find(':');
    if (colon == std::string_view::npos) return std::string(description);
    auto head = description.substr(0, colon);
    auto rest = description.substr(colon + 1);
    auto lower = base::to_lower(rest);

    auto first = std::string::npos;
    // npos is the largest value of its type, so a material word that does not occur cannot win the
    // minimum and the earliest one found remains.
    for (auto word : material_words) first = std::min(first, lower.find(word));
    // The offset was found in the lower-cased copy, and lower-casing can change the byte length of
    // some characters. The check keeps the cut in the original text from splitting a character.
    if (first == std::string::npos || !is_char_boundary(rest, first)) return std::string(description);
    if (!mentions_subject(rest.substr(0, first), subject_words(bible))) return std::string(description);
    return fmt::format("{}: everything{}", head, rest.substr(first));
}

void append_clause(std::string& buffer, std::string_view label, std::string_view value) {
    auto trimmed = base::trim(value);
    if (trimmed.empty()) return;
    // The value's own full stops are dropped because the pattern adds one.
    buffer += fmt::format(" {}: {}.", label, without_trailing_stops(trimmed));
}

// The label is matched as a plain substring, so labels under three bytes are refused, as they
// would turn up inside unrelated words. The description counts as spelled out when its first 30
// characters occur in the text. An entry without a description does not apply: an empty string is
// found in any text.
bool continuity_applies(std::string_view entry, std::string_view lower_text) {
    auto label = base::to_lower(base::trim(before_colon(entry)));
    if (label.size() < 3 || lower_text.find(label) == std::string_view::npos) return false;
    auto colon = entry.find(':');
    auto description =
        colon == std::string_view::npos ? std::string() : base::to_lower(base::trim(entry.substr(colon + 1)));
    return lower_text.find(base::first_scalars(description, 30)) == std::string_view::npos;
}

// Entries are joined in the bible's order and in their original spelling; only the comparison is
// done in lower case. The leading space lets callers insert the clause directly behind a full
// stop, and the empty result leaves no gap.
std::string continuity_clause(const StyleBible& bible, std::string_view text) {
    auto lower = base::to_lower(text);
    std::string joined;
    for (const auto& entry : bible.continuity) {
        if (!continuity_applies(entry, lower)) continue;
        if (!joined.empty()) joined += "; ";
        joined += entry;
    }
    return joined.empty() ? std::string() : fmt::format(" Continuity: {}.", joined);
}

std::string style_clause(const StyleBible& bible) {
    auto description = general_medium_description(bible);
    // Removing the stops and adding one back makes the first sentence end in exactly one full
    // stop, which the appended clauses rely on.
    std::string clause = std::string(without_trailing_stops(base::trim(description))) + ".";
    append_clause(clause, "Palette", bible.palette);
    append_clause(clause, "Light", light_without_subjects(bible));
    append_clause(clause, "Lens", bible.lens);
    append_clause(clause, "Period", bible.era);
    // This looks at the bible's full light text, so "accent" counts even when
    // light_without_subjects dropped the clause it stood in.
    if (!base::trim(bible.palette).empty() || base::to_lower(bible.light).find("accent") != std::string::npos)
        clause += accent_sentence;
    clause += fmt::format(
        " One single continuous {} that fills the whole frame edge to edge – never a split screen, diptych, panels, "
        "inset or border.",
        medium_phrase(bible.medium));
    return clause;
}

// Style and prefix are the same for the whole production and are built once before the loop. An
// insert refers back to its scene's still, so scenes are passed over unless that still is a
// generated image on disk and the film shot has no graphic.
std::vector<InsertPrompt> insert_shot_prompts(const production::Production& production, const StyleBible& bible) {
    std::vector<InsertPrompt> out;
    if (!production.storyboard) return out;
    auto style = std::string(base::trim(style_clause(bible)));
    auto prefix = medium_prefix(bible.medium);

    const auto& scenes = production.storyboard->scenes;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto& scene = scenes[i];
        if (!scene.asset || scene.asset->candidate.provider != "generated" || scene.asset->candidate.kind != "image")
            continue;
        if (!is_existing_file(scene.asset->path) || !scene.cine || !scene.cine->graphic.empty()) continue;

        // Extra assets are matched to inserts by position, and counting stops at the first missing
        // file. If files 0 and 2 exist but 1 does not, made is 1 and the prompts start again at
        // insert 1, insert 2 included.
        std::size_t made = 0;
        while (made < scene.extra_assets.size() && is_existing_file(scene.extra_assets[made].path)) ++made;

        const auto& shot = *scene.cine;
        // The shot text is cut to 220 characters before its stops are removed, as the prompt
        // pattern sets its own full stop behind it.
        auto same_moment = without_trailing_stops(base::first_scalars(shot.shot, 220));
        for (auto j = made; j < shot.inserts.size(); ++j) {
            const auto& insert = shot.inserts[j];
            // Continuity is looked up for the insert's own text, so an entry that only the
            // surrounding shot names adds nothing here.
            auto prompt = fmt::format(
                "{}{}.{} A different framing of the same moment and place as: {}. Detail insert – one clear subject, "
                "shallow depth of field, clear foreground, midground and background layers for a slow camera move. "
                "Style: {} {} {}",
                prefix, without_trailing_stops(base::trim(insert)), continuity_clause(bible, insert), same_moment,
                style, framing_sentence, content_sentence);
            out.push_back({i, j, std::move(prompt)});
        }
    }
    return out;
}

// The style clause is not part of this text; plan_pictures_from_bible hands it over separately as
// the look of the plan.
std::string scene_picture_prompt(const production::StoryScene& scene, const StyleBible& bible,
                                 std::optional<std::span<const PictureNote>> notes) {
    // Stands in for a scene without a film shot. Its shot text is empty, so the subject falls back
    // to the scene's visual, and framing and focus take their default values.
    static const production::CineShot empty_shot{};
    const auto& shot = scene.cine ? *scene.cine : empty_shot;
    const std::string& subject = shot.shot.empty() ? scene.visual : shot.shot;

    std::string note;
    if (notes) {
        // With several notes for one scene, the first one is used.
        auto it =
            std::find_if(notes->begin(), notes->end(), [&](const PictureNote& n) { return n.scene_id == scene.id; });
        if (it != notes->end()) note = " " + std::string(base::trim(it->text));
    }
    return fmt::format(
        "{}{}.{}{} {} shot. Depth from the described place itself (nearer and farther parts of the same set) for a "
        "slow camera move – nothing added just to fill a layer; the subject around {} % from the left, {} % from the "
        "top.",
        medium_prefix(bible.medium), without_trailing_stops(base::trim(subject)), continuity_clause(bible, subject),
        note, shot_size_word(shot.framing), percent(shot.focus_x), percent(shot.focus_y));
}

}  // namespace qb::cinematic
