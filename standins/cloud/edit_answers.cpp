// The edit in words in the stand-in, answered from the request's own content as a careful editor
// would: the instruction is cut into clauses, each clause's plain verb (shorten, remove, swap,
// retitle and a few more) becomes operations on the scenes it names (by id, or as the first or
// last scene), with words the user quoted taken as the new text or footage, and what none of the
// operations can do goes to cannotDo, in Czech as the prompt asks.
#include "standin_internal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "base/text.hpp"

namespace qb::standin {

namespace {

// Texts that are missing stay empty. The two flags say only whether something is there to remove;
// edit_clause uses them to choose scenes when the user names none.
struct EditScene {
    std::string id;
    std::string narration;
    std::string visual;
    bool has_graphic = false;
    bool has_sfx = false;
};

// `style_ids` and `style_names` run in parallel: index i in both is the same style. They must be
// filled together. Names are kept in lower case for searching, ids as the prompt wrote them.
struct EditRequest {
    std::vector<EditScene> scenes;
    std::vector<std::string> style_ids;
    std::vector<std::string> style_names;
    std::string instruction;
};

EditRequest read_edit_request(const Json& body) {
    EditRequest request;
    auto user_text = first_text_part(body);
    auto scenes_text = text_between(user_text, "\nSCENES: ", "\n\nINSTRUCTION: ");
    // Parsing runs without exceptions. Broken JSON gives a value that is not an array, so the
    // request simply has no scenes, and clauses that need one end up in cannotDo.
    auto scenes = Json::parse(scenes_text, nullptr, false);
    if (scenes.is_array())
        for (const auto& scene : scenes) {
            // Fields of a wrong type are skipped, but the scene itself is kept, because "first"
            // and "last" depend on its position in the list.
            EditScene s;
            if (const auto* id = json_member(scene, "id"); id && id->is_string()) s.id = id->get<std::string>();
            if (const auto* n = json_member(scene, "narration"); n && n->is_string())
                s.narration = n->get<std::string>();
            if (const auto* v = json_member(scene, "visual"); v && v->is_string()) s.visual = v->get<std::string>();
            const auto* graphic = json_member(scene, "graphic");
            s.has_graphic = graphic && graphic->is_object();
            const auto* sfx = json_member(scene, "sfx");
            // An empty list counts as no sound effects.
            s.has_sfx = sfx && sfx->is_array() && !sfx->empty();
            request.scenes.push_back(std::move(s));
        }
    // Three newlines in a row end the instruction, so it may hold a single blank line of its own.
    request.instruction = std::string(text_between(user_text, "\n\nINSTRUCTION: ", "\n\n\n"));

    // "change_style(styleId from: a (A), b (B))."
    std::string system;
    if (const auto* s = json_member(body, "system"); s && s->is_string()) system = s->get<std::string>();
    auto list = text_between(system, "change_style(styleId from: ", ").");
    while (!list.empty()) {
        // The list is cut at "), " and not at a plain comma, so a name such as "A, B" stays whole.
        // The closing bracket is kept in the entry and taken off the name further down.
        auto comma = list.find("), ");
        auto entry = list.substr(0, comma == std::string_view::npos ? list.size() : comma + 1);
        auto open = entry.find(" (");
        if (open != std::string_view::npos) {
            request.style_ids.emplace_back(entry.substr(0, open));
            auto name = entry.substr(open + 2);
            // The last entry has no bracket to take off, since text_between stopped at the ")."
            // that closes the list; hence the test.
            if (name.ends_with(')')) name.remove_suffix(1);
            request.style_names.push_back(base::to_lower(name));
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 3);
    }
    return request;
}

// An operation with every property the schema requires; enumerated fields the operation does
// not read carry their first allowed value.
Json operation(std::string_view op, std::string_view scene_id, std::string_view why) {
    return Json{{"op", op},
                {"sceneId", scene_id},
                {"transition", "cut"},
                {"camera", "static"},
                {"graphicType", "title"},
                {"text", ""},
                {"numberFrom", 0},
                {"numberTo", 0},
                {"suffix", ""},
                {"sfx", Json::array()},
                {"queries", Json::array()},
                {"field", ""},
                {"value", ""},
                {"number", 0},
                {"styleId", ""},
                {"why", why}};
}

// The words that make a clause an instruction of its own.
constexpr std::string_view verbs[] = {
    "style",   "music",    "hudb",       "caption",  "subtitle", "titulk",  "remove", "delete",  "drop",     "without",
    "odstraň", "smaž",     "transition", "přechod",  "retitle",  "rename",  "title",  "nadpis",  "swap",     "replace",
    "footage", "vyměň",    "nahraď",     "záběr",    "shorten",  "shorter", "trim",   "tighten", "cut down", "kratší",
    "zkrať",   "dramatic", "dramati",    "punchier", "stronger", "faster",  "slower", "pace",    "rychlej",  "pomalej",
};

// Looks for the words as parts of longer ones, so "dramati" also finds "dramatically". A verb
// handled in edit_clause but absent from the list would be glued to the clause before it when it
// follows a comma or "and".
bool has_verb(std::string_view clause) {
    auto lower = base::to_lower(clause);
    return std::any_of(std::begin(verbs), std::end(verbs),
                       [&](std::string_view v) { return lower.find(v) != std::string::npos; });
}

// The clauses of an instruction: cut at sentence ends, semicolons, commas and " and "; a piece
// without a verb of its own ("boats, nets and ropes") belongs to the clause before it.
std::vector<std::string> clauses_of(std::string_view instruction) {
    std::vector<std::string> clauses;
    std::string current;
    // The separator in front of the piece being collected. It is empty after a sentence end or a
    // semicolon, and then a piece without a verb stands as a clause of its own.
    std::string joint;
    auto flush = [&](std::string next_joint) {
        auto piece = std::string(base::trim(current));
        current.clear();
        if (!piece.empty()) {
            // "Swap sc2 with boats, nets and ropes" is first cut into three pieces. "nets" and
            // "ropes" hold no verb, so they are put back with ", " and " and ", and the clause is
            // whole again. In "shorten sc1 and swap sc2" both pieces have a verb and stay apart.
            if (!clauses.empty() && !has_verb(piece) && !joint.empty())
                clauses.back() += joint + piece;
            else
                clauses.push_back(std::move(piece));
        }
        joint = std::move(next_joint);
    };
    for (std::size_t i = 0; i < instruction.size(); ++i) {
        char c = instruction[i];
        // Punctuation cuts only before a space or at the very end, so "1.5" and "1,000" are not
        // split. A semicolon cuts wherever it stands.
        bool at_end = i + 1 == instruction.size() || instruction[i + 1] == ' ';
        if (c == ';' || ((c == '.' || c == '!' || c == '?') && at_end)) {
            flush("");
            continue;
        }
        if (c == ',' && at_end) {
            flush(", ");
            continue;
        }
        if (instruction.substr(i).starts_with(" and ")) {
            flush(" and ");
            // " and " is five bytes; the loop's own step covers the fifth.
            i += 4;
            continue;
        }
        current.push_back(c);
    }
    flush("");
    return clauses;
}

// The text the user put in quotes, straight or curly; empty when none.
std::string quoted_text(std::string_view clause) {
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"\"", "\""},
                               {"\u201c", "\u201d"},
                               {"\u201e", "\u201c"},
                               {"'", "'"}}) {
        // The kinds of quotes are tried in the listed order, not by their place in the clause, so
        // text in double quotes wins over text between single ones.
        auto at = clause.find(open);
        if (at == std::string_view::npos) continue;
        auto rest = clause.substr(at + open.size());
        auto end = rest.find(close);
        // An opening mark without its partner is not a quote, and the next kind is tried. The same
        // happens below when there is only blank space between the marks.
        if (end == std::string_view::npos) continue;
        auto text = base::trim(rest.substr(0, end));
        if (!text.empty()) return std::string(text);
    }
    return {};
}

// The scenes a clause names: ids as written ("sc3"), the first scene for "first", "opening" or
// "intro", the last for "last", "ending" or "end".
std::vector<std::size_t> named_scenes(const EditRequest& request, std::string_view clause) {
    std::vector<std::size_t> found;
    auto lower = base::to_lower(clause);
    auto words = base::split_white(lower);
    // The outer loop runs over the scenes, so the result is in scene order and holds a scene once,
    // however the clause orders or repeats the ids.
    for (std::size_t i = 0; i < request.scenes.size(); ++i) {
        auto id = base::to_lower(request.scenes[i].id);
        bool named = std::any_of(words.begin(), words.end(), [&](std::string_view w) {
            // Takes off trailing punctuation so that "sc3," still matches. The whole word is
            // compared, so "sc30" does not name sc3.
            while (!w.empty() && std::string_view(".,;:!?)\"'").find(w.back()) != std::string_view::npos)
                w.remove_suffix(1);
            return w == id;
        });
        if (named) found.push_back(i);
    }
    // Ids win over words of position: when a clause holds an id, "first" or "last" in it is not
    // looked at.
    if (!found.empty() || request.scenes.empty()) return found;
    if (mentions(lower, {"first", "opening", "intro", "hook", "začát", "úvod"})) found.push_back(0);
    if (mentions(lower, {"last", "ending", "final", "outro", "konec", "závěr"}))
        found.push_back(request.scenes.size() - 1);
    return found;
}

// The narration cut to its first sentences up to about two thirds of its words, and never
// below one sentence; a single sentence loses its last third of words.
std::string shortened(std::string_view narration) {
    auto sentences = agents::split_sentences(narration);
    auto words = agents::count_words(narration);
    if (sentences.size() > 1) {
        std::string kept;
        std::size_t count = 0;
        for (const auto& s : sentences) {
            auto n = agents::count_words(s);
            // Compares in whole numbers to avoid fractions. With three sentences of 5 words, the
            // second brings 10 * 3 = 30, not above 15 * 2 = 30, and is kept; the third brings 45
            // and stops the loop. The first is kept whatever its length.
            if (!kept.empty() && (count + n) * 3 > words * 2) break;
            kept += (kept.empty() ? "" : " ") + s;
            count += n;
        }
        return kept;
    }
    auto split = base::split_white(narration);
    // Two thirds rounded up: 10 words keep 7, 3 keep 2. One or two words keep them all, so the
    // text comes back unchanged, which edit_clause takes as nothing to shorten.
    std::size_t keep = std::max<std::size_t>(1, (split.size() * 2 + 2) / 3);
    if (keep >= split.size()) return std::string(narration);
    std::string kept;
    for (std::size_t i = 0; i < keep; ++i) kept += (i ? " " : "") + std::string(split[i]);
    while (!kept.empty() && (kept.back() == ',' || kept.back() == ';' || kept.back() == ':')) kept.pop_back();
    // Commas, semicolons and colons left at the cut were removed above, so the full stop does not
    // follow one of them.
    return kept + ".";
}

// A short title from the scene's most concrete words.
std::string title_from(const EditScene& scene) {
    // Takes at most three words, from the visual when there is no narration. The title is empty
    // when neither yields a word.
    auto words = filmable_words(scene.narration.empty() ? scene.visual : scene.narration);
    std::string title;
    for (std::size_t i = 0; i < words.size() && i < 3; ++i) title += (i ? " " : "") + words[i];
    // toupper must get an unsigned value, because a negative char is outside what it accepts. Only
    // the first byte is changed.
    if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    return title;
}

// Stock queries for new footage: the words after "with", "for" or "to", or what the user
// quoted, else the scene's own visual.
Json footage_queries(const EditScene& scene, std::string_view clause, const std::string& quote) {
    // A quote beats the markers. Otherwise "swap the footage in sc2 with boats" gives "boats", and
    // the queries become "boats", "boats close-up" and "boats cinematic".
    std::string wanted = quote;
    if (wanted.empty())
        for (std::string_view marker : {" with ", " for ", " to ", " showing "}) {
            // Takes the last place a marker occurs. The markers are tried in their listed order,
            // so " with " decides before " to ", even if it stands earlier in the clause.
            auto at = clause.rfind(marker);
            if (at == std::string_view::npos) continue;
            auto tail = base::trim(clause.substr(at + marker.size()));
            // A tail such as "sc3" says where the footage goes and not what it shows, so the next
            // marker is tried.
            if (!tail.empty() && !tail.starts_with("sc")) {
                wanted = std::string(tail);
                break;
            }
        }
    if (!wanted.empty())
        return Json::array({wanted, fmt::format("{} close-up", wanted), fmt::format("{} cinematic", wanted)});
    return scene_queries(filmable_words(scene.visual + " " + scene.narration));
}

// The scenes a clause acts on: those it names, else `fallback`.
std::vector<std::size_t> targets_or(const std::vector<std::size_t>& named, std::vector<std::size_t> fallback) {
    return named.empty() ? fallback : named;
}

// Shared by the clauses of one instruction, so operations and refusals stand in the order the user
// wrote them.
struct Answer {
    Json ops = Json::array();
    Json cannot = Json::array();
};

// One clause's operations; false when it holds no verb the operations can carry out.
bool edit_clause(const EditRequest& r, std::string_view clause, std::vector<std::size_t>& scenes, Answer& out) {
    auto quote = quoted_text(clause);
    // Words inside the quotes are the user's text, never a scene reference or a verb.
    std::string plain(clause);
    // The quote is a piece of the clause, so find() succeeds. Only the words go; the quote marks
    // stay and do no harm to the searches below.
    if (!quote.empty()) plain.erase(plain.find(quote), quote.size());
    auto lower = base::to_lower(plain);
    auto named = named_scenes(r, plain);
    // A clause that names no scene keeps those of an earlier clause, so "shorten sc2 and swap the
    // footage" does both to sc2.
    if (!named.empty()) scenes = named;
    // Picks scenes by whichever flag the caller passes, the sound effects or the graphic.
    auto scenes_with = [&](bool EditScene::*flag) {
        std::vector<std::size_t> with;
        for (std::size_t i = 0; i < r.scenes.size(); ++i)
            if (r.scenes[i].*flag) with.push_back(i);
        return with;
    };
    auto longest = [&]() -> std::vector<std::size_t> {
        // The first of equally long narrations wins. Without scenes the index would point at
        // nothing, so this may be called only after the check for an empty list below.
        auto it = std::max_element(r.scenes.begin(), r.scenes.end(), [](const auto& a, const auto& b) {
            return agents::count_words(a.narration) < agents::count_words(b.narration);
        });
        return {static_cast<std::size_t>(it - r.scenes.begin())};
    };

    if (mentions(lower, {"style"})) {
        // The id or the name is enough. An empty name is left out because find() would match it in
        // every clause. When no listed style is found, the clause goes on to the tests below
        // instead of failing here.
        for (std::size_t i = 0; i < r.style_ids.size(); ++i)
            if (lower.find(base::to_lower(r.style_ids[i])) != lower.npos ||
                (!r.style_names[i].empty() && lower.find(r.style_names[i]) != lower.npos)) {
                auto op = operation("change_style", "", "Změna stylu podle pokynu.");
                op["styleId"] = r.style_ids[i];
                out.ops.push_back(std::move(op));
                return true;
            }
    }
    // Must stand before the general music branch and the removal branch, which would otherwise
    // take the clause. Removing music becomes a volume operation with -20.
    if (mentions(lower, {"music", "hudb"}) && mentions(lower, {"remove", "without", "mute", "bez hudby"})) {
        auto op = operation("music_volume", "", "Hudba co nejtišeji.");
        op["number"] = -20;
        out.ops.push_back(std::move(op));
        return true;
    }
    if (mentions(lower, {"caption", "subtitle", "titulk"})) {
        for (std::string_view animation : {"karaoke", "wordbyword", "fade", "pop"})
            if (lower.find(animation) != lower.npos) {
                auto op = operation("caption_style", "", "Jiná animace titulků.");
                op["field"] = "animation";
                // The search runs on lower-case text, so this value must be put back into its
                // mixed-case spelling.
                op["value"] = animation == "wordbyword" ? "wordByWord" : std::string(animation);
                out.ops.push_back(std::move(op));
                return true;
            }
        auto op = operation("caption_style", "", "Titulky podle pokynu.");
        // Only the first match is used: a clause asking for bigger, upper-case captions changes
        // the size alone. The value is a text even when it is a number.
        if (mentions(lower, {"bigger", "larger", "větší"})) {
            op["field"] = "size";
            op["value"] = "72";
        } else if (mentions(lower, {"smaller", "menší"})) {
            op["field"] = "size";
            op["value"] = "48";
        } else if (mentions(lower, {"upper", "capital", "velk"})) {
            op["field"] = "uppercase";
            op["value"] = "true";
        } else {
            // The half-made operation is dropped, and the caller lists the clause in cannotDo.
            return false;
        }
        out.ops.push_back(std::move(op));
        return true;
    }
    if (mentions(lower, {"music", "hudb"})) {
        bool louder = mentions(lower, {"louder", "up", "hlasitěj"});
        bool quieter = mentions(lower, {"quieter", "softer", "lower", "down", "tišš"});
        if (!louder && !quieter) return false;
        auto op = operation("music_volume", "", louder ? "Hlasitější hudba." : "Tišší hudba.");
        op["number"] = louder ? 3 : -6;
        out.ops.push_back(std::move(op));
        return true;
    }
    if (mentions(lower, {"faster", "slower", "pace", "pacing", "rychlej", "pomalej"})) {
        bool faster = mentions(lower, {"faster", "quicker", "rychlej"});
        auto op = operation("pacing", "", faster ? "Kratší pauzy." : "Delší pauzy.");
        // Faster shortens the pauses to 0.8; a clause that came here without a word for faster
        // gets 1.2.
        op["number"] = faster ? 0.8 : 1.2;
        out.ops.push_back(std::move(op));
        return true;
    }
    // Everything below acts on scenes.
    if (r.scenes.empty()) return false;
    if (mentions(lower, {"remove", "delete", "drop", "without", "odstraň", "smaž"})) {
        if (mentions(lower, {"sound", "sfx", "effect", "whoosh", "zvuk"})) {
            // operation() starts with an empty "sfx" list, so set_sfx sent unchanged clears the
            // effects. Without a named or carried scene it goes to those that have effects.
            for (auto i : targets_or(scenes, scenes_with(&EditScene::has_sfx)))
                out.ops.push_back(operation("set_sfx", r.scenes[i].id, "Bez zvukových efektů."));
            return true;
        }
        // Tested before the retitle branch further down, because "remove the title" also holds the
        // word "title" and would there get a new title instead.
        if (mentions(lower, {"graphic", "title", "text", "counter", "grafik"})) {
            for (auto i : targets_or(scenes, scenes_with(&EditScene::has_graphic)))
                out.ops.push_back(operation("remove_graphic", r.scenes[i].id, "Grafika odstraněna podle pokynu."));
            return true;
        }
        // A whole scene cannot be taken out with these operations.
        return false;
    }
    if (mentions(lower, {"transition", "přechod"})) {
        for (auto name : agents::transition_names())
            if (lower.find(base::to_lower(name)) != lower.npos) {
                // The operation sets the transition into a scene, so the default is the second
                // scene, the first one that follows another. A lone scene takes it itself.
                for (auto i : targets_or(scenes, {r.scenes.size() > 1 ? std::size_t{1} : std::size_t{0}})) {
                    auto op = operation("set_transition", r.scenes[i].id, "Jiný přechod do scény.");
                    op["transition"] = name;
                    out.ops.push_back(std::move(op));
                }
                return true;
            }
        // A clause that asks for a transition without naming a listed one is refused, since there
        // is no sensible choice to make for the user.
        return false;
    }
    if (mentions(lower, {"retitle", "rename", "title", "nadpis"})) {
        for (auto i : targets_or(scenes, {0})) {
            auto op = operation("set_graphic", r.scenes[i].id, "Nový titulek podle pokynu.");
            op["graphicType"] = "title";
            // Quoted words are used exactly as written; without them the title is made from the
            // scene's own words.
            op["text"] = quote.empty() ? title_from(r.scenes[i]) : quote;
            out.ops.push_back(std::move(op));
        }
        return true;
    }
    // Stands after the transition and title branches, so "replace the title" changes the title and
    // not the footage.
    if (mentions(lower, {"swap", "replace", "footage", "vyměň", "nahraď", "záběr"})) {
        for (auto i : targets_or(scenes, longest())) {
            auto op = operation("replace_footage", r.scenes[i].id, "Nové záběry podle pokynu.");
            // Gets the whole clause and not `plain`, along with the quote, which footage_queries
            // puts first.
            op["queries"] = footage_queries(r.scenes[i], clause, quote);
            out.ops.push_back(std::move(op));
        }
        return true;
    }
    if (mentions(lower, {"shorten", "shorter", "trim", "tighten", "cut down", "kratší", "zkrať"})) {
        // A narration already as short as it can be stays, and the clause is one it cannot do.
        bool any = false;
        for (auto i : targets_or(scenes, longest())) {
            auto text = shortened(r.scenes[i].narration);
            // A narration of one or two words comes back unchanged and is skipped. If this holds
            // for every target, `any` stays false and the clause is reported as not done.
            if (text.empty() || text == r.scenes[i].narration) continue;
            auto op = operation("set_narration", r.scenes[i].id, "Zkrácené vyprávění.");
            op["text"] = text;
            out.ops.push_back(std::move(op));
            any = true;
        }
        return any;
    }
    if (mentions(lower, {"dramatic", "dramati", "punchier", "stronger"})) {
        // Only the first target is used, the opening scene by default. One clause gives three
        // operations: a camera move and a sound on that scene, and a contrast change that carries
        // no scene id.
        auto id = r.scenes[targets_or(scenes, {0}).front()].id;
        auto camera = operation("set_camera", id, "Dynamičtější začátek.");
        camera["camera"] = "punchIn";
        auto sfx = operation("set_sfx", id, "Úder zdůrazní nástup.");
        sfx["sfx"] = Json::array({"impact"});
        auto contrast = operation("grade", "", "Výraznější kontrast.");
        contrast["field"] = "contrast";
        contrast["number"] = 1.25;
        out.ops.push_back(std::move(camera));
        out.ops.push_back(std::move(sfx));
        out.ops.push_back(std::move(contrast));
        return true;
    }
    return false;
}

}  // namespace

// Looks for "cannotDo" at the top and for four fields of a single operation, so another schema
// that merely has a list called "ops" is not taken for this one.
bool is_edit_operations_schema(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    if (!properties || !json_member(*properties, "cannotDo")) return false;
    const auto* ops = json_member(*properties, "ops");
    const auto* items = ops ? json_member(*ops, "items") : nullptr;
    const auto* op = items ? json_member(*items, "properties") : nullptr;
    return op && json_member(*op, "op") && json_member(*op, "sceneId") && json_member(*op, "styleId") &&
           json_member(*op, "why");
}

Json edit_operations_answer(const Json& body) {
    auto request = read_edit_request(body);
    Answer answer;
    // Kept outside the loop so that edit_clause can carry the named scenes from one clause to the
    // next; declared inside, a later "it" would fall back to the default scenes.
    std::vector<std::size_t> scenes;
    // A refused clause does not stop the rest: it is quoted in cannotDo, and the following clauses
    // are still tried. An empty instruction gives two empty lists.
    for (const auto& clause : clauses_of(request.instruction))
        if (!edit_clause(request, clause, scenes, answer))
            answer.cannot.push_back(fmt::format("Tohle nejde udělat dostupnými operacemi: {}", clause));
    return Json{{"ops", std::move(answer.ops)}, {"cannotDo", std::move(answer.cannot)}};
}

}  // namespace qb::standin
