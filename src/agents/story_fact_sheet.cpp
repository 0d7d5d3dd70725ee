// The story fact sheet: one research call without web search turns the research notes into
// the material a narrative script is built from (one protagonist, one question and its answer,
// filmable scenes, verbatim quotes, facts with their hooks), and code checks every item against
// the numbered sources before it becomes part of the production's research.
#include "agents/script_tools.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "http/http.hpp"
#include "profiles/profile.hpp"

namespace qb::agents {

using nlohmann::json;
using production::Research;
using production::ResearchFact;
using production::ResearchSource;

namespace {

// The closing angle bracket is left out on purpose, so a tag written with spaces or other
// characters before its bracket is matched too.
constexpr std::string_view source_close = "</source";
constexpr std::string_view neutral_close_prefix = "<\\/";

constexpr std::uint32_t fact_sheet_max_tokens = 12000;
// Counts accepted hooks. Marked facts beyond the cap still become research facts; they only lose
// their line in the angle.
constexpr std::size_t max_hooks = 5;
constexpr std::size_t max_scenes = 6;
// Unlike max_scenes, this counts entries as they stand in the answer, so a rejected quote uses up
// one of the four places.
constexpr std::size_t quotes_looked_at = 4;

// Compared by value with the model's answer, so it must stay spelled like the entry in
// confidence_schema.
constexpr std::string_view uncertain = "uncertain";

json confidence_schema() { return enum_schema({"confirmed", "likely", "uncertain"}); }

// The schema admits any integer; the range is checked later by read_source_numbers.
json source_numbers_schema() { return array_schema(integer_schema()); }

// A missing member comes back as an empty string, so callers need only one test for both cases.
std::string trimmed(std::optional<std::string_view> text) { return std::string(base::trim(text.value_or(""))); }

// `words` without the double quotes at either end, however many there are.
std::string_view strip_double_quotes(std::string_view words) {
    while (!words.empty() && words.front() == '"') words.remove_prefix(1);
    while (!words.empty() && words.back() == '"') words.remove_suffix(1);
    return words;
}

// The angle loses only its trailing white space: its lines each end with a line feed.
void trim_end(std::string& text) {
    auto kept = text.size();
    // Testing the size first keeps the index from wrapping below zero when the text is nothing but
    // white space; such text ends up empty.
    while (kept > 0 && (text[kept - 1] == ' ' || text[kept - 1] == '\n' || text[kept - 1] == '\t' ||
                        text[kept - 1] == '\r' || text[kept - 1] == '\f' || text[kept - 1] == '\v'))
        --kept;
    text.resize(kept);
}

}  // namespace

// ---------------------------------------------------------------- untrusted source text

std::string neutralize_source_close(std::string_view text) {
    // Breaks each closing source tag by putting a backslash between its angle bracket and its
    // slash. Matching ignores ASCII case and the letters are copied from the input, so SOURCE
    // stays in capitals. Everything else passes through byte by byte, which leaves multi-byte
    // characters intact.
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto rest = text.substr(pos);
        // The length test comes first so that a tail shorter than the pattern is copied as
        // ordinary text.
        if (rest.size() >= source_close.size() &&
            base::ascii_iequals(rest.substr(0, source_close.size()), source_close)) {
            out += neutral_close_prefix;
            // The word keeps its letters so the model still reads what the page wrote.
            out += rest.substr(2, source_close.size() - 2);
            pos += source_close.size();
            continue;
        }
        out.push_back(text[pos]);
        ++pos;
    }
    return out;
}

// ---------------------------------------------------------------- research facts

std::vector<std::uint32_t> read_source_numbers(const json& list, std::size_t source_count) {
    // Keeps the valid numbers in the order given, repeats included. With three sources, the list
    // 3, 0, 4, "2", 1 gives 3 and 1. An empty result means that nothing usable was cited, and the
    // callers treat it as unsourced.
    std::vector<std::uint32_t> numbers;
    if (!list.is_array()) return numbers;
    for (const auto& element : list) {
        // Only integer tokens name a source: 2.0 and "2" are refused like 0.
        if (!element.is_number_integer()) continue;
        if (element.is_number_unsigned()) {
            auto n = element.get<std::uint64_t>();
            // The comparison is made in 64 bits before the narrowing cast; otherwise 4294967297
            // would wrap to 1 and pass as the first source.
            if (n >= 1 && n <= source_count) numbers.push_back(static_cast<std::uint32_t>(n));
        } else {
            auto n = element.get<std::int64_t>();
            // The lower bound is tested first, so a negative number never reaches the unsigned
            // cast, where it would turn into a huge value.
            if (n >= 1 && static_cast<std::uint64_t>(n) <= source_count)
                numbers.push_back(static_cast<std::uint32_t>(n));
        }
    }
    return numbers;
}

// Only an exact text match counts as a repeat. The entry already in the list wins with its own
// confidence and sources; those of the newcomer are dropped, not merged.
void add_fact_once(std::vector<ResearchFact>& facts, std::string text, std::string confidence,
                   std::vector<std::uint32_t> sources) {
    for (const auto& fact : facts)
        if (fact.text == text) return;
    facts.push_back(ResearchFact{std::move(text), std::move(confidence), std::move(sources)});
}

std::optional<std::string> source_publisher(std::string_view url) {
    auto parsed = http::parse_url(url);
    if (!parsed || parsed->host.empty()) return std::nullopt;
    std::string_view host = parsed->host;
    while (host.starts_with("www.")) host.remove_prefix(4);
    if (host.empty()) return std::nullopt;
    // The view points into the parsed URL, which ends with this function, so the caller needs a
    // copy.
    return std::string(host);
}

// Lists the sources that at least one fact cites, in ascending order. Each keeps its number from
// the full list: if facts cite 3 and 1 out of four, the result holds 1 and 3, not 1 and 2, so the
// numbers stored in the facts still match.
std::vector<ResearchSource> cited_research_sources(std::span<const ResearchFact> facts,
                                                   std::span<const llm::WebSource> sources) {
    std::set<std::uint32_t> cited;
    for (const auto& fact : facts) cited.insert(fact.sources.begin(), fact.sources.end());
    std::vector<ResearchSource> out;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto n = static_cast<std::uint32_t>(i + 1);
        if (!cited.count(n)) continue;
        out.push_back(ResearchSource{n, sources[i].title, sources[i].url, source_publisher(sources[i].url)});
    }
    return out;
}

// Numbers start at 1, and read_source_numbers and cited_research_sources count the same way;
// changing the base here alone would shift every citation. Titles and URLs are neutralized as the
// notes are.
std::string numbered_source_list(std::span<const llm::WebSource> sources) {
    std::string out;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out += fmt::format("[{}] {} – {}", i + 1, neutralize_source_close(sources[i].title),
                           neutralize_source_close(sources[i].url));
    }
    return out;
}

// ---------------------------------------------------------------- story fact sheet

json story_fact_sheet_schema() {
    // The member names in these objects are the ones read_story_fact_sheet looks up. A name
    // changed on one side only raises no error there: the reader sees a missing member and uses
    // its fallback.
    auto focus = object_schema(
        json{{"protagonist", string_schema()}, {"question", string_schema()}, {"answer", string_schema()}},
        {"protagonist", "question", "answer"});
    auto scene = object_schema(json{{"moment", string_schema()},
                                    {"see", string_schema()},
                                    {"material", enum_schema({"footage", "photo", "document", "none"})},
                                    {"confidence", confidence_schema()},
                                    {"sources", source_numbers_schema()}},
                               {"moment", "see", "material", "confidence", "sources"});
    auto quote = object_schema(json{{"words", string_schema()},
                                    {"who", string_schema()},
                                    {"confidence", confidence_schema()},
                                    {"sources", source_numbers_schema()}},
                               {"words", "who", "confidence", "sources"});
    // Because hook is listed among the members to fill in, "none" gives the model a way to say
    // that a fact has no hook.
    auto fact = object_schema(json{{"text", string_schema()},
                                   {"confidence", confidence_schema()},
                                   {"sources", source_numbers_schema()},
                                   {"hook", enum_schema({"none", "number", "contradiction", "impossible", "human",
                                                         "stakes", "sensory", "mystery"})}},
                              {"text", "confidence", "sources", "hook"});
    return object_schema(json{{"summary", string_schema()},
                              {"focus", std::move(focus)},
                              {"scenes", array_schema(std::move(scene))},
                              {"quotes", array_schema(std::move(quote))},
                              {"facts", array_schema(std::move(fact))},
                              {"conflicts", array_schema(string_schema())}},
                         {"summary", "focus", "scenes", "quotes", "facts", "conflicts"});
}

std::string story_fact_sheet_system_prompt(const production::ProductionSettings& settings) {
    auto language = language_name(settings.language);
    const auto& profile = profiles::video_type_profile(settings.video_type);
    // The ranges in this text are requests to the model. The reader enforces only its own caps,
    // such as six scenes and five hooks, and does not check the number of facts. The duration is
    // rounded to whole seconds, so 44.6 is asked for as 45.
    const std::array<std::string, 6> paragraphs = {
        fmt::format(
            "You turn research notes into the fact sheet a scriptwriter builds ONE {:.0f}-second vertical story "
            "from. Write in {}, except `see` (English). Cite ONLY with numbers from the numbered source list. "
            "confidence: 'confirmed' = stated by a listed source (two for surprising claims), 'likely' = one source, "
            "plausible, 'uncertain' = disputed or unsourced.",
            settings.duration_sec, language),
        "- focus: the PROTAGONIST – a named person from the notes whose experience is documented, with who they are "
        "(for a topic without people: the one thing everything happens to); the ONE QUESTION about them the video "
        "answers – what the USER IDEA asks, in plain viewer words; the ANSWER the facts give. A broad topic (a war, a "
        "disaster, an era) gets ONE story: pick the person whose scenes carry the topic best; the other stories are at "
        "most background facts.",
        "- scenes: 4-6 moments of THAT story in time order (the last may be a later detail that echoes it – a "
        "reunion, a funeral, an object kept), each something a camera could have filmed – moment = who does what, "
        "where, when, with one physical detail from the notes; see = the picture in English (≤ 20 words); material = "
        "what really exists of it according to the notes: footage, photo, document, or none.",
        "- quotes: words recorded verbatim (the protagonist's first), with who said or wrote them; never paraphrase "
        "inside a quote.",
        "- facts: 15-25 concrete facts, the most useful for this story first, including the famous strange details "
        "people retell. A disputed detail stays, marked 'uncertain' and worded as a claim ('the captain later told "
        "reporters that …'). hook = the kind of 'wait, what?' a fact gives ('number', 'contradiction', 'impossible', "
        "'human', 'stakes', 'sensory', 'mystery') or 'none'; mark only the 3-6 strongest.",
        fmt::format("- conflicts: where sources disagree. Format {}: {} {}", profile.label, profile.research_focus,
                    untrusted_source_text),
    };
    std::string out;
    for (const auto& paragraph : paragraphs) {
        if (!out.empty()) out.push_back('\n');
        out += paragraph;
    }
    return out;
}

std::string story_fact_sheet_user_message(const StoryFactSheetInput& input) {
    // The notes come from web pages: a "</source>" inside them must not end the tag early.
    return fmt::format("{}\n\nNUMBERED SOURCES:\n{}\n\nNOTES:\n<source>\n{}\n</source>",
                       user_idea_block(input.user_idea, input.settings), numbered_source_list(input.web_sources),
                       neutralize_source_close(input.notes));
}

// Reads the answer leniently: a missing member yields a fallback or a skipped item, not an error.
// The order matters. The model's facts go in first, scenes and quotes are then added unless their
// text is already there, and the source list is drawn from the finished facts.
Research read_story_fact_sheet(const json& answer, const StoryFactSheetInput& input, const LogSink& log) {
    const auto source_count = input.web_sources.size();
    Research research;
    research.summary = std::string(text_member(answer, "summary").value_or(""));
    research.method = std::string(input.method);
    for (const auto& item : list_member(answer, "conflicts"))
        if (item.is_string()) research.conflicts.push_back(item.get<std::string>());

    // Facts, and the hook texts among them that the angle marks.
    std::vector<std::string> hooks;
    for (const auto& item : list_member(answer, "facts")) {
        auto text = trimmed(text_member(item, "text"));
        if (text.empty()) continue;
        auto sources = read_source_numbers(list_member(item, "sources"), source_count);
        auto confidence = std::string(text_member(item, "confidence").value_or(uncertain));
        // Overrides the model's own rating. A fact marked "confirmed" that cites only source 9 out
        // of four has no valid source left, so it is kept as "uncertain".
        if (sources.empty()) confidence = std::string(uncertain);
        auto hook = text_member(item, "hook").value_or("none");
        // Runs after the downgrade, so an unsourced fact cannot become a hook, and before the text
        // is moved into the fact below.
        if (hook != "none" && confidence != uncertain && hooks.size() < max_hooks) hooks.push_back(text);
        research.facts.push_back(ResearchFact{std::move(text), std::move(confidence), std::move(sources)});
    }

    std::string angle;
    // Stands in for a missing focus. It must outlive the reference bound to it below, and its
    // lookups then find nothing, so no focus lines are written.
    static const json no_focus;
    auto focus_it = answer.is_object() ? answer.find("focus") : answer.end();
    const json& focus = answer.is_object() && focus_it != answer.end() ? *focus_it : no_focus;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> focus_lines = {{
        {"protagonist", "PROTAGONIST"},
        {"question", "QUESTION"},
        {"answer", "ANSWER"},
    }};
    // The angle is built in a fixed order: focus, scenes, quotes, hooks. An empty focus value
    // leaves out its whole line, heading included.
    for (auto [key, heading] : focus_lines) {
        auto value = trimmed(text_member(focus, key));
        if (!value.empty()) angle += fmt::format("{}: {}\n", heading, value);
    }

    std::size_t scenes = 0;
    for (const auto& item : list_member(answer, "scenes")) {
        auto moment = trimmed(text_member(item, "moment"));
        auto sources = read_source_numbers(list_member(item, "sources"), source_count);
        auto confidence = std::string(text_member(item, "confidence").value_or(uncertain));
        // Stricter than for facts: a scene without a valid source or with an uncertain rating is
        // dropped, not downgraded. The cap counts accepted scenes, so two rejected ones among
        // eight still leave six.
        if (moment.empty() || sources.empty() || confidence == uncertain || scenes >= max_scenes) continue;
        ++scenes;
        auto material = text_member(item, "material").value_or("none");
        auto see = trimmed(text_member(item, "see"));
        // A material of "photo" adds "; real photo exists" inside the brackets; "none" or a
        // missing material adds nothing.
        auto suffix = material == "none" ? std::string() : fmt::format("; real {} exists", material);
        angle += fmt::format("★★ SCENE: {} [see: {}{}]\n", moment, see, suffix);
        // The moment also becomes a fact, so the sources behind the scene are kept in the final
        // list. This must follow the angle line, because the text is moved away here.
        add_fact_once(research.facts, std::move(moment), std::move(confidence), std::move(sources));
    }

    const auto& quotes = list_member(answer, "quotes");
    for (std::size_t i = 0; i < quotes.size() && i < quotes_looked_at; ++i) {
        const auto& item = quotes[i];
        // White space is trimmed first so that the quote marks are outermost when they are
        // stripped. The line below adds exactly one pair back.
        auto words = std::string(strip_double_quotes(base::trim(text_member(item, "words").value_or(""))));
        auto sources = read_source_numbers(list_member(item, "sources"), source_count);
        // The fallback differs from that of facts and scenes: a sourced quote without a rating is
        // kept as "likely" instead of being rejected.
        auto confidence = std::string(text_member(item, "confidence").value_or("likely"));
        if (words.empty() || sources.empty() || confidence == uncertain) continue;
        auto line = fmt::format("\"{}\" – {}", words, trimmed(text_member(item, "who")));
        angle += fmt::format("★★ QUOTE: {}\n", line);
        // The prefix is part of the text compared for repeats, so a plain fact with the same words
        // does not block the quote.
        add_fact_once(research.facts, "Quote: " + line, std::move(confidence), std::move(sources));
    }

    for (const auto& hook : hooks) angle += fmt::format("★ {}\n", hook);
    trim_end(angle);
    research.angle = std::move(angle);

    auto protagonist = text_member(focus, "protagonist");
    if (log)
        log(fmt::format("Research: protagonist \"{}\", {} scene(s), {} hook fact(s)", protagonist.value_or("?"), scenes,
                        hooks.size()));

    // Must come after scenes and quotes have been added, or a source cited only by one of them
    // would be missing.
    research.sources = cited_research_sources(research.facts, input.web_sources);
    return research;
}

Result<Research> write_story_fact_sheet(const AgentContext& agent, const StoryFactSheetInput& input) {
    llm::LlmRequest request;
    request.role = llm::LlmRole::research;
    request.system = story_fact_sheet_system_prompt(input.settings);
    request.parts.push_back(llm::LlmPart::text(story_fact_sheet_user_message(input)));
    request.schema = qb::json::Any(story_fact_sheet_schema());
    request.max_tokens = fact_sheet_max_tokens;
    auto response = TRY(agent.request(request));
    // The same input supplied the numbered list in the prompt, so a cited number refers to the
    // same source when it is checked here.
    return read_story_fact_sheet(answer_json(response), input, agent.log);
}

}  // namespace qb::agents
