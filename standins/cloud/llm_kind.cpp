// Text generation in the stand-in: answers built deterministically from the request, so that a
// client's tests can rely on them. A request with a schema gets JSON that satisfies it (texts
// from the prompt's words, numbers inside the bounds, choices from the enumerations, lists of a
// plausible length), or, for the answer shapes of the studio's agents, the answer its responder
// writes from the request's content; one without gets a short text; web search adds cited pages. Tests can
// queue the exact answer the next request of a purpose gets.
#include "standin_internal.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"

namespace qb::standin {

namespace {

// The two refusal messages in llm_price and post_llm_answer spell this list out by hand, so a
// purpose added here has to be added to both texts as well. The array size is part of the type and
// changes with it.
constexpr std::array<std::string_view, 6> purposes = {"research", "script", "storyboard",
                                                      "director", "editor", "review"};

// The comparison is exact, so "Script" or an empty text is refused.
bool is_purpose(std::string_view p) { return std::find(purposes.begin(), purposes.end(), p) != purposes.end(); }

// splitmix64: small, deterministic and well spread.
struct Choices {
    // Starts as the seed and moves on with each draw. The same seed and the same order of draws
    // give the same answer, so an extra draw placed early changes the values drawn after it.
    std::uint64_t state;
    std::uint64_t next() {
        // The unsigned addition wraps at 2^64, which is well defined. The increment is odd, so the
        // state passes through each 64-bit value once before it repeats, and a seed of 0 works
        // like any other.
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // A number in [0, n).
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    // A fraction in [0.25, 0.75], away from either bound.
    double middle() { return 0.25 + 0.5 * static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Walks a schema recursively and writes one value that fits it. It holds references, so the schema
// and the word list must outlive it. The list must not be empty, because word positions are taken
// modulo its size. `root` stays the whole schema during the walk, since references are looked up
// from there.
struct Generator {
    const Json& root;
    const std::vector<std::string>& words;
    Choices choices;
    std::size_t word_at = 0;

    // Continues where the last text stopped and wraps at the end of the list: with words a, b, c
    // and word_at 2, a count of 2 gives "c a" and leaves word_at at 4.
    std::string next_words(std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            if (!out.empty()) out.push_back(' ');
            out += words[word_at++ % words.size()];
        }
        return out;
    }

    // Follows a chain of `$ref` to the schema it ends at; keywords beside a `$ref` are not looked
    // at. Only references into the same document are followed: "#/$defs/Shot" becomes the JSON
    // pointer "/$defs/Shot", and "#" alone is the root. Null means the target can't be reached,
    // and `value` then writes two words instead.
    const Json* resolve(const Json& schema, int depth) const {
        const Json* s = &schema;
        while (depth < 32 && s->is_object() && s->contains("$ref") && (*s)["$ref"].is_string()) {
            auto ref = (*s)["$ref"].get<std::string>();
            if (!ref.starts_with("#")) return nullptr;
            try {
                // A malformed pointer and a path that does not exist both throw, so one catch
                // covers both.
                s = &root.at(Json::json_pointer(ref.substr(1)));
            } catch (const std::exception&) {
                return nullptr;
            }
            // Each hop counts towards the limit of 32, so references that point at each other end
            // the loop. The count is a local copy; the caller's depth is unchanged.
            ++depth;
        }
        return s;
    }

    // Gives the type to generate. When `type` is missing it is inferred from keywords that belong
    // to one type, with string as the last resort.
    static std::string type_of(const Json& s) {
        if (s.contains("type")) {
            const auto& t = s["type"];
            if (t.is_string()) return t.get<std::string>();
            if (t.is_array()) {
                // A nullable type yields its real alternative: ["null", "integer"] gives
                // "integer".
                for (const auto& e : t)
                    if (e.is_string() && e != "null") return e.get<std::string>();
                return "null";
            }
        }
        if (s.contains("properties") || s.contains("required")) return "object";
        if (s.contains("items") || s.contains("prefixItems")) return "array";
        if (s.contains("minimum") || s.contains("maximum")) return "number";
        return "string";
    }

    // A bound that is not a number counts as absent, so the boolean form of `exclusiveMinimum` in
    // older schemas is ignored instead of throwing.
    static std::optional<double> number(const Json& s, const char* key) {
        if (s.contains(key) && s[key].is_number()) return s[key].get<double>();
        return std::nullopt;
    }
    // Reads a length or item limit. A negative or fractional value counts as absent, which lets
    // callers apply their default.
    static std::optional<std::int64_t> count(const Json& s, const char* key) {
        if (s.contains(key) && s[key].is_number_unsigned()) return s[key].get<std::int64_t>();
        if (s.contains(key) && s[key].is_number_integer() && s[key].get<std::int64_t>() >= 0)
            return s[key].get<std::int64_t>();
        return std::nullopt;
    }

    // Picks a text by format, then lengthens it, then shortens it. The maximum is applied last, so
    // it has the final say over the padding.
    Json string_value(const Json& s) {
        auto format = s.value("format", "");
        std::string text;
        if (format == "uri" || format == "url") {
            text = fmt::format("https://example.org/{}", words[word_at++ % words.size()]);
        } else if (format == "date") {
            // Dates are constants and not read from the clock, so that equal requests keep giving
            // equal answers.
            text = "2024-05-17";
        } else if (format == "date-time") {
            text = "2024-05-17T09:30:00.000Z";
        } else if (format == "email") {
            text = fmt::format("{}@example.org", words[word_at++ % words.size()]);
        } else {
            // Between two and six words, as below(5) gives 0 to 4.
            text = next_words(2 + choices.below(5));
        }
        // Whole words are appended until the minimum is reached, so the text may overshoot it: 7
        // characters with a minimum of 12 grow by one word at a time.
        auto min_len = count(s, "minLength").value_or(0);
        while (static_cast<std::int64_t>(base::scalar_count(text)) < min_len) text += " " + next_words(1);
        if (auto max_len = count(s, "maxLength"))
            text = base::first_words(text, static_cast<std::size_t>(*max_len));
        return text;
    }

    // Turns the four possible bounds into one inclusive range of whole numbers and draws from it.
    // Without bounds the range is 0 to 100; with only a minimum of 5 it is 5 to 105.
    Json integer_value(const Json& s) {
        auto lo = number(s, "minimum").value_or(0.0);
        // The smallest whole number above the bound: 3 gives 4, and 2.5 gives 3. The exclusive
        // maximum mirrors this, so 10 gives 9.
        if (auto e = number(s, "exclusiveMinimum")) lo = std::max(lo, std::floor(*e) + 1);
        auto hi = number(s, "maximum").value_or(lo + 100);
        if (auto e = number(s, "exclusiveMaximum")) hi = std::min(hi, std::ceil(*e) - 1);
        auto low = static_cast<std::int64_t>(std::ceil(lo));
        // Keeping `high` at or above `low` stops the subtraction below from going negative and
        // turning into a huge unsigned span. Bounds that leave no whole number between them yield
        // `low`.
        auto high = std::max(low, static_cast<std::int64_t>(std::floor(hi)));
        auto value = low + static_cast<std::int64_t>(choices.below(static_cast<std::uint64_t>(high - low) + 1));
        if (auto step = number(s, "multipleOf"); step && *step >= 1) {
            auto m = static_cast<std::int64_t>(*step);
            // Rounds up to the next multiple, or down if that passes the top. With a step of 5 and
            // a drawn 17, a range of 1 to 20 gives 20, while 1 to 18 gives 15. If neither fits,
            // the drawn value stays.
            auto up = (value + m - 1) / m * m;
            if (up <= high)
                value = up;
            else if (value / m * m >= low)
                value = value / m * m;
        }
        return value;
    }

    // An inclusive bound is used when present, else the exclusive one; when both are given the
    // tighter wins. With no upper bound the range is 10 wide. Because the draw falls in the middle
    // half of the range, exclusive bounds need no separate handling.
    Json number_value(const Json& s) {
        auto lo = number(s, "minimum");
        auto hi = number(s, "maximum");
        auto xlo = number(s, "exclusiveMinimum");
        auto xhi = number(s, "exclusiveMaximum");
        double low = lo ? *lo : xlo ? *xlo : 0.0;
        double high = hi ? *hi : xhi ? *xhi : low + 10.0;
        if (lo && xlo) low = std::max(*lo, *xlo);
        if (hi && xhi) high = std::min(*hi, *xhi);
        // Covers a range of a single point: minimum 5 and maximum 5 give 5.
        if (high <= low) return low;
        // A value strictly inside the range, rounded to two decimals when that keeps it inside.
        double v = low + (high - low) * choices.middle();
        // Rounding can leave a narrow range: between 0.001 and 0.004 a draw of 0.0025 rounds to 0,
        // so the unrounded value is kept.
        double rounded = std::round(v * 100) / 100;
        return rounded > low && rounded < high ? rounded : v;
    }

    // Aims for two or three items and lets the limits override that: minItems 5 gives five items,
    // maxItems 1 gives one.
    Json array_value(const Json& s, int depth) {
        auto min_items = count(s, "minItems").value_or(0);
        // The default ceiling rises with minItems, so that the clamp below keeps its lower limit
        // at or under its upper one when only minItems is given.
        auto max_items = count(s, "maxItems").value_or(std::max<std::int64_t>(min_items, 4));
        auto n = std::clamp<std::int64_t>(2 + static_cast<std::int64_t>(choices.below(2)), min_items, max_items);
        Json out = Json::array();
        const Json* prefix = s.contains("prefixItems") && s["prefixItems"].is_array() ? &s["prefixItems"] : nullptr;
        Json items = s.contains("items") ? s["items"] : Json::object();
        if (items.is_array()) {  // the older tuple form
            prefix = &s["items"];
            items = Json::object();
        }
        bool unique = s.value("uniqueItems", false);
        // The bound on tries matters for unique lists. If three different items are wanted from an
        // enumeration of one value, the loop stops after 24 tries with one item instead of running
        // forever.
        for (std::int64_t i = 0, tries = 0; static_cast<std::int64_t>(out.size()) < n && tries < n * 8; ++tries, ++i) {
            // Positions covered by the tuple use their own schema; later ones use `items`, which
            // is an empty schema, and so a short text, when none was given.
            const Json& item = prefix && static_cast<std::size_t>(i) < prefix->size() ? (*prefix)[i] : items;
            auto v = value(item, depth + 1);
            if (unique && std::find(out.begin(), out.end(), v) != out.end()) continue;
            out.push_back(std::move(v));
        }
        return out;
    }

    // Fills optional properties as well as required ones, so a client sees the full shape. A name
    // that is required but has no property schema gets two words.
    Json object_value(const Json& s, int depth) {
        Json out = Json::object();
        if (s.contains("properties") && s["properties"].is_object())
            for (const auto& [name, property] : s["properties"].items()) out[name] = value(property, depth + 1);
        if (s.contains("required") && s["required"].is_array())
            for (const auto& name : s["required"])
                if (name.is_string() && !out.contains(name.get<std::string>()))
                    out[name.get<std::string>()] = next_words(2);
        return out;
    }

    // The dispatcher of the generator; objects and arrays come back here for their members with a
    // greater depth. The order of the checks is the precedence: a constant beats an enumeration,
    // both beat alternatives and `allOf`, and the plain type comes last.
    Json value(const Json& schema, int depth) {
        const Json* resolved = resolve(schema, depth);
        // Ends schemas that contain themselves: past depth 24 a node becomes two words, whatever
        // its type. Boolean schemas and references that lead nowhere take the same way out.
        if (!resolved || !resolved->is_object() || depth > 24) return next_words(2);
        const Json& s = *resolved;
        if (s.contains("const")) return s["const"];
        if (s.contains("enum") && s["enum"].is_array() && !s["enum"].empty())
            return s["enum"][choices.below(s["enum"].size())];
        for (const char* key : {"anyOf", "oneOf"}) {
            if (s.contains(key) && s[key].is_array() && !s[key].empty()) {
                // The first alternative that is not plain null is taken, so an optional field is
                // filled in. Null is returned only when the list offers nothing else.
                for (const auto& alternative : s[key])
                    if (!(alternative.is_object() && alternative.value("type", "") == "null"))
                        return value(alternative, depth + 1);
                return nullptr;
            }
        }
        if (s.contains("allOf") && s["allOf"].is_array()) {
            // Builds one flat schema in a copy, leaving the source untouched, and generates from
            // that. `allOf` is removed so that the next call does not land here again; an `allOf`
            // found inside a part is copied in and handled by that call.
            Json merged = s;
            merged.erase("allOf");
            for (const auto& part : s["allOf"]) {
                const Json* p = resolve(part, depth);
                if (!p || !p->is_object()) continue;
                // Property maps are united, with a later part replacing a property of the same
                // name. Required names are appended, and duplicates do no harm because
                // object_value skips names it has already filled. For other keywords the value
                // already present stays: an outer minimum of 1 is kept over a part's 5.
                for (const auto& [k, v] : p->items()) {
                    if ((k == "properties") && merged.contains(k) && merged[k].is_object() && v.is_object())
                        merged[k].update(v);
                    else if (k == "required" && merged.contains(k) && merged[k].is_array() && v.is_array())
                        for (const auto& r : v) merged[k].push_back(r);
                    else if (!merged.contains(k))
                        merged[k] = v;
                }
            }
            return value(merged, depth + 1);
        }
        auto type = type_of(s);
        if (type == "object") return object_value(s, depth);
        if (type == "array") return array_value(s, depth);
        if (type == "integer") return integer_value(s);
        if (type == "number") return number_value(s);
        if (type == "boolean") return choices.below(2) == 0;
        if (type == "null") return nullptr;
        return string_value(s);
    }
};

// The words of the prompt's text parts, else of the system prompt: letters and digits with the
// punctuation around them removed.
std::vector<std::string> prompt_words(const Json& body) {
    std::vector<std::string> out;
    // Copies each word into `out`, because the views point into a temporary string that ends with
    // the call. Only the ends are trimmed: "(don't," becomes "don't", and a word made up of listed
    // marks alone is dropped.
    auto take = [&](std::string_view text) {
        for (auto word : base::split_white(text)) {
            while (!word.empty() &&
                   std::string_view(".,;:!?\"'()[]{}<>*`#").find(word.front()) != std::string_view::npos)
                word.remove_prefix(1);
            while (!word.empty() &&
                   std::string_view(".,;:!?\"'()[]{}<>*`#").find(word.back()) != std::string_view::npos)
                word.remove_suffix(1);
            if (!word.empty()) out.emplace_back(word);
        }
    };
    if (body.contains("parts") && body["parts"].is_array())
        for (const auto& part : body["parts"])
            if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
                part["text"].is_string())
                take(part["text"].get<std::string>());
    // The system prompt is used only when the text parts gave no word at all.
    if (out.empty() && body.contains("system") && body["system"].is_string()) take(body["system"].get<std::string>());
    // Guarantees a list that is not empty, which llm_run relies on when it takes an index modulo
    // the size.
    if (out.empty()) out = {"stand-in", "answer"};
    return out;
}

// Derives the seed from the whole request, so a change in any field, not only in the prompt, may
// change the generated values. Bytes that are not valid UTF-8 are replaced instead of making the
// dump throw.
std::uint64_t seed_of(const Json& body) {
    auto digest = base::sha256_hex(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Sixteen hex digits are 64 bits, exactly what the parsed type can hold.
    return std::stoull(digest.substr(0, 16), nullptr, 16);
}

}  // namespace

// Generates an instance of `schema` from the given words and seed. The fallback list is static
// because the generator keeps a reference to its words.
Json schema_instance(const Json& schema, const std::vector<std::string>& words, std::uint64_t seed) {
    static const std::vector<std::string> fallback = {"stand-in", "answer"};
    Generator g{schema, words.empty() ? fallback : words, Choices{seed}};
    return g.value(schema, 0);
}

// Checks the shape of the request before naming a price. The price depends on the quality and on
// whether web search is asked for; maxTokens is checked but does not affect it.
Result<std::int64_t> llm_price(const Json& body) {
    auto purpose = text_field(body, "purpose");
    if (!purpose || !is_purpose(*purpose))
        return fail(AppError::invalid("purpose must be research, script, storyboard, director, editor or review."));
    if (!body.contains("maxTokens") || !body["maxTokens"].is_number_integer() ||
        body["maxTokens"].get<std::int64_t>() < 0)
        return fail(AppError::invalid("maxTokens must be a whole number of 0 or more."));
    if (!body.contains("system") || !body["system"].is_string()) return fail(AppError::invalid("system must be text."));
    if (!body.contains("parts") || !body["parts"].is_array()) return fail(AppError::invalid("parts must be a list."));
    // Image parts are accepted here but add no words to the answer, as prompt_words reads text
    // parts only.
    for (const auto& part : body["parts"]) {
        auto type = part.is_object() ? part.value("type", "") : "";
        bool ok = (type == "text" && part.contains("text") && part["text"].is_string()) ||
                  (type == "imageUrl" && part.contains("url") && part["url"].is_string());
        if (!ok) return fail(AppError::invalid("Each part must be {type: text, text} or {type: imageUrl, url}."));
    }
    // A boolean schema passes, but llm_run uses only object schemas, so such a request is answered
    // as if it had none.
    if (body.contains("schema") && !body["schema"].is_object() && !body["schema"].is_boolean())
        return fail(AppError::invalid("schema must be a JSON schema object."));
    if (body.contains("webSearch")) {
        const auto& w = body["webSearch"];
        if (!w.is_object() || !w.contains("maxUses") || !w["maxUses"].is_number_integer() ||
            w["maxUses"].get<std::int64_t>() < 0)
            return fail(AppError::invalid("webSearch must be {maxUses: a whole number of 0 or more}."));
    }
    return text_credits(body.value("quality", "balanced"), body.contains("webSearch"));
}

// Chooses the source of the answer in order: a responder that recognises the schema, the generic
// generator, a research dossier, and last a text of the prompt's words.
Result<Json> llm_run(const Json& body, const JobTools& tools) {
    auto words = prompt_words(body);
    auto seed = seed_of(body);
    auto purpose = body.value("purpose", "");
    Json result = Json::object();
    if (body.contains("schema") && body["schema"].is_object()) {
        const auto* responder = find_llm_responder(body["schema"]);
        auto answer = responder ? responder->answer(body) : schema_instance(body["schema"], words, seed);
        // Which row wrote the answer, so that a run can show that none of its requests got the
        // schema's generic filling.
        if (tools.say)
            tools.say(fmt::format("llm answer: {} from {}", purpose.empty() ? "(no purpose)" : purpose,
                                  responder ? responder->name : std::string_view("the schema alone")));
        // The structured answer is also given as serialised text, so both fields hold the same
        // content.
        result["json"] = answer;
        result["text"] = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else if (auto dossier = research_dossier_result(body)) {
        // A research dossier cites its own pages, which the generic web sources below would not match.
        return *dossier;
    } else {
        // At most the first 40 words of the prompt are repeated.
        std::string text = fmt::format("{} answer:", purpose);
        for (std::size_t i = 0; i < std::min<std::size_t>(words.size(), 40); ++i) text += " " + words[i];
        result["text"] = text + ".";
    }
    if (body.contains("webSearch")) {
        auto uses = body["webSearch"].value("maxUses", std::int64_t{1});
        Json sources = Json::array();
        // One to three sources, whatever maxUses says: 0 gives one, 2 gives two and 10 gives
        // three.
        for (std::int64_t i = 0; i < std::clamp<std::int64_t>(uses, 1, 3); ++i) {
            // Wraps around for prompts with fewer words than sources. The number at the end of the
            // address keeps sources apart even when they share a word.
            const auto& word = words[static_cast<std::size_t>(i) % words.size()];
            sources.push_back(Json{
                {"title", fmt::format("{} – source {}", word, i + 1)},
                {"url", fmt::format("https://example.org/sources/{}/{}", base::hex_lower(word).substr(0, 24), i + 1)}});
        }
        result["webSources"] = std::move(sources);
    }
    return result;
}

namespace {

// The key under which a queued answer keeps its `match` text in the queue.
constexpr std::string_view match_key = "\x01match";

// True when `needle` occurs in the system text or in one of the text parts of the body.
bool request_mentions(const Json& body, const std::string& needle) {
    // The search is case-sensitive and looks at each text on its own, so a needle that runs across
    // two parts is not found.
    if (body.contains("system") && body["system"].is_string() &&
        body["system"].get<std::string>().find(needle) != std::string::npos)
        return true;
    if (!body.contains("parts") || !body["parts"].is_array()) return false;
    for (const auto& part : body["parts"])
        if (part.is_object() && part.contains("text") && part["text"].is_string() &&
            part["text"].get<std::string>().find(needle) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Removes and returns the queued answer for this request's purpose, so each one serves a single
// request. Without a fitting answer it returns nothing and leaves the queue as it was.
std::optional<Json> take_llm_answer(Controls& controls, const Json& body) {
    auto purpose = text_field(body, "purpose");
    if (!purpose) return std::nullopt;
    auto it = controls.llm_answers.find(*purpose);
    // Both checks are needed, because a purpose keeps its empty queue after the last answer has
    // been taken.
    if (it == controls.llm_answers.end() || it->second.empty()) return std::nullopt;
    auto& queue = it->second;
    // An answer whose match text the request carries wins; else the oldest answer without one.
    auto chosen = std::find_if(queue.begin(), queue.end(), [&](const Json& a) {
        return a.is_object() && a.contains(match_key) && request_mentions(body, a[match_key].get<std::string>());
    });
    // With A (match "cat"), B and C (no match) queued, a request about a dog gets B and one that
    // mentions "cat" gets A. If only A is queued, the dog request gets nothing.
    if (chosen == queue.end())
        chosen = std::find_if(queue.begin(), queue.end(),
                              [](const Json& a) { return !a.is_object() || !a.contains(match_key); });
    if (chosen == queue.end()) return std::nullopt;
    // The answer is moved out first, because erasing destroys the element and invalidates the
    // iterator.
    auto answer = std::move(*chosen);
    queue.erase(chosen);
    // The marker belongs to the queue and must not reach the client. The check is needed because a
    // queued result may be any JSON, and erasing a key from a non-object throws.
    if (answer.is_object()) answer.erase(std::string(match_key));
    return answer;
}

namespace {

// {"purpose", and "result" (the whole job result, any JSON) or any of "text", "json",
// "webSources"}: the next text job of that purpose ends with this result.
ApiReply post_llm_answer(Call& c) {
    auto purpose = text_field(c.body, "purpose");
    if (!purpose || !is_purpose(*purpose))
        return invalid("purpose must be research, script, storyboard, director, editor or review.");
    Json result;
    // A given `result` wins, and text, json and webSources are then ignored. Even a null result
    // counts as given.
    if (c.body.contains("result")) {
        result = c.body["result"];
    } else {
        result = Json::object();
        for (const char* key : {"text", "json", "webSources"})
            if (c.body.contains(key)) result[key] = c.body[key];
        if (result.empty()) return invalid("Give result, or any of text, json and webSources.");
    }
    // A match text: the answer goes only to a request whose system text or text parts hold it.
    if (c.body.contains("match")) {
        // An empty text occurs in any string, so it would match practically any request and defeat
        // the purpose of the field.
        if (!c.body["match"].is_string() || c.body["match"].get<std::string>().empty())
            return invalid("match must be a text that is not empty.");
        // The match text is stored as a key inside the answer itself, which only an object can
        // hold.
        if (!result.is_object()) return invalid("An answer with match must be an object.");
        result[std::string(match_key)] = c.body["match"];
    }
    // Creates the queue on the first answer for a purpose. The count in the reply includes the
    // answer just added.
    auto& queue = c.svc.controls.llm_answers[*purpose];
    queue.push_back(std::move(result));
    return json_reply(201, Json{{"purpose", *purpose}, {"queued", queue.size()}});
}

// Shows what is still waiting without using it up. Entries are copied as stored, so one with a
// match text still carries its marker key.
ApiReply get_llm_answers(Call& c) {
    Json out = Json::object();
    for (const auto& [purpose, queue] : c.svc.controls.llm_answers) {
        if (queue.empty()) continue;
        out[purpose] = Json(std::vector<Json>(queue.begin(), queue.end()));
    }
    return json_reply(200, Json{{"answers", std::move(out)}});
}

// Empties the queues of all purposes at once, so a test can start without leftovers from an
// earlier one.
ApiReply clear_llm_answers(Call& c) {
    c.svc.controls.llm_answers.clear();
    return empty_reply(204);
}

}  // namespace

// Lists, queues and clears the answers that take_llm_answer hands out; the three handlers work on
// the same `controls.llm_answers`.
std::vector<Route> llm_control_routes() {
    return {
        {"GET", "/_standin/llm/answers", Access::open, get_llm_answers},
        {"POST", "/_standin/llm/answers", Access::open, post_llm_answer},
        {"DELETE", "/_standin/llm/answers", Access::open, clear_llm_answers},
    };
}

}  // namespace qb::standin
