// The research stage's agent: the user's pages, one web-search call that writes a dossier, the
// numbered list of every source, and a second call that turns the dossier into a fact sheet
// whose every fact cites numbers of that list. Story formats hand the notes to the story fact
// sheet instead.
#include "agents/research.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/script_tools.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "profiles/profile.hpp"

namespace qb::agents {

namespace {

using production::Research;
using production::ResearchFact;

// Web searches of one dossier; "deep" research allows twice as many.
constexpr std::uint32_t quick_searches = 5;
constexpr std::uint32_t deep_searches = 10;
// What the fact sheet keeps for the angle: at most this many hook lines and core lines.
constexpr std::size_t most_hooks = 5;
constexpr std::size_t most_core = 7;

// The error for a topic where neither a loaded user page nor the web search put anything on the
// numbered list; a fact sheet would then have nothing to cite.
constexpr std::string_view no_source_text =
    "Research found no verifiable source. Try making the topic more specific or adding a URL.";

// Used for story formats only. The dossier written to these sections becomes the notes that
// write_story_fact_sheet receives.
constexpr std::string_view story_producer_text =
    "You are the research producer of a short true-story video. Find material for ONE gripping 40-90 second "
    "story told through a protagonist the viewer can see on screen. Prefer eyewitness accounts, interviews, "
    "museums, archives, encyclopedias and major press. Never invent anything: what you cannot find stays unknown. "
    "Give each search its own job and never repeat a search. The jobs:\n"
    "1. OVERVIEW: what happened, where, when, to whom, and how it ended.\n"
    "2. PROTAGONIST: the person whose experience is best documented; for a broad topic, the 1-2 most gripping "
    "individual stories within it.\n"
    "3. SCENES: the protagonist's story step by step, with times, their exact recorded words, the outcome, and one "
    "later detail that echoes it.\n"
    "4. FAMOUS DETAILS: the strange specifics people retell about it; verify each one, and for a disputed one say "
    "who claims it.\n"
    "5. WHAT CAN BE SHOWN: photos, footage, documents and maps that exist of it; confirm the numbers.\n"
    "Then write a dossier in English of at most about 800 words. Every fact carries the URL it came from. "
    "Sections: OVERVIEW; PROTAGONIST CANDIDATES; SCENES (6-10 moments in time order); QUOTES (verbatim, with who "
    "said or wrote them); FAMOUS DETAILS (status: confirmed / claimed by X / disputed); SHOWABLE MATERIAL; NUMBERS; "
    "CONFLICTS.";

constexpr std::string_view meticulous_producer_text =
    "You are a meticulous research producer for short documentary-style videos. Search the web, prefer primary and "
    "reputable sources, cross-check the key facts, note where sources disagree, and never invent anything. Hunt "
    "for hook material: a shocking number, a contradiction, an impossibility, a human detail, a ticking clock, a "
    "sensory detail; verify hook material especially well, because the video opens with it. Use 5 searches: 1. an "
    "encyclopedic overview; 2. the surprising details; 3. the people involved; 4. the decisive minutes, with exact "
    "times and the main person's own words; 5. numbers and dates. Mandatory: at least one concrete human detail, "
    "and the emotional core: verbatim words with their source, the decision that was made and its alternative, one "
    "personal detail, a timeline of the decisive minutes, and how it ended. Also find what the main person "
    "physically lived through, step by step: what they saw, heard and did.";

// Begins with two line feeds to stand apart from the idea block and ends in the middle of a
// sentence, so dossier_angles_text has to follow it directly.
constexpr std::string_view dossier_request_text =
    "\n\nResearch this topic for the video. Write a compact research dossier in English (at most ~700 words): key "
    "facts (each with the source URL it came from), dates/numbers verified, conflicting claims, a section HOOK "
    "MATERIAL with the 3-5 most scroll-stopping TRUE details (and why each one surprises), a section HUMAN DETAIL "
    "(named people, what they saw/did, numbers, times), a section EMOTIONAL CORE (verbatim quote with its source, "
    "the decision and the alternative, a personal detail, the outcome), a section TIMELINE (the decisive minutes "
    "with times), a section SCENES (what the main person lived through, moment by moment), ";

// Completes the sentence left open above. Its closing line feed and the one that opens the user's
// source block together make a blank line between the two.
constexpr std::string_view dossier_angles_text =
    "and 2-3 possible storytelling angles – the most dramatic first. Mark anything not confirmed by a source as "
    "uncertain.\n";

// The reader enforces part of this in code: a fact left without a valid source number is set to
// 'uncertain', whatever level the model gave it.
constexpr std::string_view confidence_rules =
    "Cite ONLY with numbers from the numbered source list. 'confirmed' = stated by at least one listed source (two "
    "for surprising claims); 'likely' = one source, plausible; 'uncertain' = disputed or unsourced.";

constexpr std::string_view angle_choice_rule =
    "ANGLE CHOICE (binding): the angle is what is most dramatic or unbelievable about what HAPPENED – the version "
    "a stranger would retell to a friend. The spine of the video is the event itself, told in the order it "
    "happened. Meta angles (recognition, records, paperwork, statistics, naming, legacy, museums, how historians "
    "know) are never the angle unless the topic is about exactly that. Write the angle as: whom we follow; the "
    "main question the viewer waits to have answered; the climax; and the last image the video leaves.";

// The kinds named here must match hook_kinds and the schema's enum. The model may mark up to 6
// facts, but the reader gives a hook line to no more than 5 and passes over uncertain ones; the
// others stay in the sheet as ordinary facts.
constexpr std::string_view hook_definition =
    "'hook' = for each fact, whether it is hook material that could stop a scroller in the first 2 seconds: "
    "'number' (a shocking number), 'contradiction', 'impossible', 'human' (a human detail), 'stakes' (life, death, "
    "a ticking clock), 'sensory' (what one would have seen, heard or felt), 'mystery'; otherwise 'none'. A premise, "
    "a date, a place or a distance alone is not hook material. Mark only the 3-6 strongest, and only "
    "confirmed/likely facts.";

// The kinds must match the core enum of the schema, and each becomes the prefix of its line in the
// angle, as in "outcome: ...".
constexpr std::string_view core_definition =
    "'core' = the emotional core, 2-6 items taken from the notes only: 'quote' (the main person's exact recorded "
    "words, verbatim in the language they were said in, with who said or wrote them), 'decision' (only a real "
    "choice the notes describe), 'scene' (1-3 vivid moments the main person lived through), 'personal' (a personal "
    "detail), 'timeline' (the decisive part in minutes, with times), 'outcome' (how the event ended for the main "
    "person and the people at stake, exactly as the sources say; a later administrative act is not the outcome). "
    "Leave out every kind the notes do not support.";

// The schema's hook kinds without 'none'. A kind added to the schema and the prompt but not here
// would be accepted as an answer, yet never earn a hook line. The order has no effect, as the list
// is only searched.
constexpr std::array<std::string_view, 7> hook_kinds = {"number",  "stakes",  "contradiction", "human",
                                                        "sensory", "mystery", "impossible"};

bool signed_in() {
    auto session = cloud::cloud_session();
    return session && session->is_signed_in();
}

// A url as an attribute value: a double quote would end the attribute, so it is escaped the
// way any address may spell it.
std::string url_attribute(std::string_view url) {
    std::string out;
    for (char c : url) {
        // Comparing single bytes is enough for UTF-8, because the byte of a double quote never
        // occurs inside a multi-byte character. The address part a"b comes out as a%22b.
        if (c == '"')
            out += "%22";
        else
            out.push_back(c);
    }
    return out;
}

// A title is prose, so its double quotes become apostrophes instead of a percent code: The "Lost"
// Ship turns into The 'Lost' Ship.
std::string title_attribute(std::string_view title) {
    std::string out(title);
    std::replace(out.begin(), out.end(), '"', '\'');
    return out;
}

std::string dossier_system_prompt(bool story, const profiles::VideoTypeProfile& profile) {
    return fmt::format("{} FORMAT FOCUS: {} {}", story ? story_producer_text : meticulous_producer_text,
                       profile.research_focus, untrusted_source_text);
}

// The story request states the number of searches and leaves the dossier's sections to the system
// prompt, while the other request spells the sections out itself. `source_text` already consists
// of finished source blocks, so it is inserted as it is.
std::string dossier_user_text(bool story, std::string_view idea, const production::ProductionSettings& settings,
                              std::uint32_t searches, std::string_view source_text) {
    // With no loaded page the heading is left out too, so the model is not told of user sources
    // that do not exist.
    std::string sources_block = source_text.empty() ? "" : fmt::format("\nUser-provided sources:\n{}", source_text);
    auto idea_block = user_idea_block(idea, settings);
    if (story)
        return fmt::format("{}\n\nResearch this topic with {} searches and write the dossier.\n{}", idea_block,
                           searches, sources_block);
    return fmt::format("{}{}{}{}", idea_block, dossier_request_text, dossier_angles_text, sources_block);
}

std::string fact_sheet_system_prompt(const production::ProductionSettings& settings,
                                     const profiles::VideoTypeProfile& profile) {
    // The placeholders are filled by position and nearly all take plain text, so two swapped
    // arguments would still compile and only garble the prompt. The duration is printed without
    // decimals: 59.6 reads as a 60-second video.
    return fmt::format(
        "You turn research notes into a verified fact sheet for a short video. Write all text in {}. {} 'angle' = the "
        "single most compelling storytelling angle for a {:.0f}-second vertical video and why. {} 12-20 facts, most "
        "interesting first; each fact concrete (names, numbers, places, times, objects). {} {} The video format is "
        "{}: {} – pick the angle and facts for this format. {}",
        language_name(settings.language), confidence_rules, settings.duration_sec, angle_choice_rule, hook_definition,
        core_definition, profile.label, profile.research_focus, untrusted_source_text);
}

}  // namespace

std::string source_block(std::string_view url, std::string_view title, std::string_view text) {
    return fmt::format("<source url=\"{}\" title=\"{}\">\n{}\n</source>\n", neutralize_source_close(url_attribute(url)),
                       neutralize_source_close(title_attribute(title)), neutralize_source_close(text));
}

// Each key appears twice, as a property and in the required list. A new field needs both entries,
// and read_research_fact_sheet has to read it as well, or the answer's value is dropped.
nlohmann::json research_fact_sheet_schema() {
    auto confidence = enum_schema({"confirmed", "likely", "uncertain"});
    // `sources` holds numbers of the list printed in the prompt, not addresses, so a fact can only
    // point at a source by its place in that list.
    auto fact = object_schema({{"text", string_schema()},
                               {"confidence", confidence},
                               {"sources", array_schema(integer_schema())},
                               {"hook", enum_schema({"none", "number", "contradiction", "impossible", "human", "stakes",
                                                     "sensory", "mystery"})}},
                              {"text", "confidence", "sources", "hook"});
    auto core = object_schema({{"kind", enum_schema({"quote", "decision", "personal", "timeline", "scene", "outcome"})},
                               {"text", string_schema()},
                               {"confidence", confidence},
                               {"sources", array_schema(integer_schema())}},
                              {"kind", "text", "confidence", "sources"});
    return object_schema({{"summary", string_schema()},
                          {"angle", string_schema()},
                          {"facts", array_schema(fact)},
                          {"core", array_schema(core)},
                          {"conflicts", array_schema(string_schema())}},
                         {"summary", "angle", "facts", "core", "conflicts"});
}

// The order of the steps matters: the facts come first and also collect the hook lines, then the
// cited sources are taken from them, then the core is read, and last the angle gathers both kinds
// of lines. Facts and core items that are no object or have no text are skipped and do not fail
// the sheet.
Research read_research_fact_sheet(const nlohmann::json& answer, std::span<const llm::WebSource> sources,
                                  const LogSink& log) {
    auto say = [&log](std::string_view line) {
        if (log) log(line);
    };
    Research research;
    std::vector<std::string> hooks;
    for (const auto& item : list_member(answer, "facts")) {
        if (!item.is_object()) continue;
        auto text = std::string(base::trim(text_member(item, "text").value_or("")));
        if (text.empty()) continue;
        auto numbers = read_source_numbers(list_member(item, "sources"), sources.size());
        auto confidence = std::string(text_member(item, "confidence").value_or("uncertain"));
        // Has to come before the hook test, which relies on it. With 4 listed sources, a fact
        // marked 'confirmed' that cites only number 9 has no valid number, so it is kept as
        // 'uncertain' and earns no hook line.
        if (numbers.empty()) confidence = "uncertain";
        auto hook = text_member(item, "hook").value_or("none");
        // The text is copied here, before the statement that moves it into the facts. Once 5 hooks
        // are held, later marked facts are still stored but get no hook line, so the order of the
        // answer decides which ones do.
        if (std::find(hook_kinds.begin(), hook_kinds.end(), hook) != hook_kinds.end() && confidence != "uncertain" &&
            hooks.size() < most_hooks)
            hooks.push_back(text);
        research.facts.push_back(ResearchFact{std::move(text), std::move(confidence), std::move(numbers)});
    }
    // Only what the facts themselves cite is listed; the core's own citations are not.
    research.sources = cited_research_sources(research.facts, sources);

    std::vector<std::string> core;
    for (const auto& item : list_member(answer, "core")) {
        if (!item.is_object()) continue;
        // Counts the lines kept, not the items read, so an item skipped below takes no place among
        // the 7.
        if (core.size() >= most_core) break;
        auto text = std::string(base::trim(text_member(item, "text").value_or("")));
        auto numbers = read_source_numbers(list_member(item, "sources"), sources.size());
        auto confidence = std::string(text_member(item, "confidence").value_or("uncertain"));
        auto kind = text_member(item, "kind").value_or("detail");
        // Stricter than for facts: an unsourced fact stays in the sheet as 'uncertain', while an
        // unsourced or uncertain core item is dropped altogether.
        if (text.empty() || numbers.empty() || confidence == "uncertain") continue;
        core.push_back(fmt::format("{}: {}", kind, text));
        // The item is handed to the facts as well, with its own level and numbers. This must
        // follow the line above, because the move leaves `text` without its content.
        add_fact_once(research.facts, std::move(text), std::move(confidence), std::move(numbers));
    }

    research.angle = std::string(base::trim(text_member(answer, "angle").value_or("")));
    // Core lines come before hook lines, each on its own line below the angle. An angle A with one
    // quote and one hook fact becomes A, then "★★ quote: ...", then "★ ..."; the number of stars
    // is what tells the two kinds apart.
    for (const auto& line : core) research.angle += fmt::format("\n\u2605\u2605 {}", line);
    for (const auto& line : hooks) research.angle += fmt::format("\n\u2605 {}", line);
    if (!core.empty()) say(fmt::format("Research: emotional core \u2013 {} item(s) (\u2605\u2605)", core.size()));
    if (!hooks.empty()) say(fmt::format("Research: {} facts suitable for the hook (\u2605)", hooks.size()));

    research.summary = std::string(text_member(answer, "summary").value_or(""));
    // Entries that are not text are skipped, because get<std::string> throws on any other JSON
    // type.
    for (const auto& item : list_member(answer, "conflicts"))
        if (item.is_string()) research.conflicts.push_back(item.get<std::string>());
    research.method = std::string(research_method_label);
    return research;
}

// A page that fails to load costs only that page, while a failed dossier or fact-sheet request
// ends the stage with its error through TRY.
Result<Research> run_research(const AgentContext& agent, std::string_view idea,
                              const production::ProductionSettings& settings) {
    std::string source_text;
    // User pages enter this list first and so hold the lowest numbers; web sources follow. The
    // list numbers the sources in the prompt and later checks the citations of the answer, so it
    // must not change between the two.
    std::vector<llm::WebSource> numbered;
    for (const auto& url : settings.source_urls) {
        auto page = download_article(url);
        if (page) {
            agent.say(
                fmt::format("User source loaded: {} ({} characters)", page->title, base::scalar_count(page->text)));
            source_text += source_block(url, page->title, page->text);
            numbered.push_back(llm::WebSource{page->title, url});
        } else {
            agent.say(fmt::format("Failed to load source {}: {}", url, page.error().display()));
        }
        // Reached after failed pages too, so a cancelled job stops before the next download.
        TRY(agent.check_cancel());
    }
    // After the pages, which need no account, and before anything is sent to the service.
    if (!signed_in()) return fail(AppError::invalid(std::string(llm::sign_in_text)));

    // Any depth other than "deep" gives the quick allowance of 5.
    auto searches = settings.research_depth == "deep" ? deep_searches : quick_searches;
    bool story = is_story_format(settings.video_type);
    const auto& profile = profiles::video_type_profile(settings.video_type);

    // No schema is set here: the dossier comes back as free text, and only the fact-sheet request
    // asks for a structured answer.
    llm::LlmRequest dossier_request;
    dossier_request.role = llm::LlmRole::research_search;
    dossier_request.system = dossier_system_prompt(story, profile);
    dossier_request.parts = {llm::LlmPart::text(dossier_user_text(story, idea, settings, searches, source_text))};
    dossier_request.max_tokens = 16000;
    dossier_request.web_search = searches;
    auto dossier = TRY(agent.request(dossier_request));

    for (const auto& source : dossier.web_sources) {
        // Addresses are compared exactly. With 2 loaded pages and 3 different web sources, one of
        // which repeats a page's address, the list ends with 4 entries and the user's page keeps
        // its number and title.
        bool listed = std::any_of(numbered.begin(), numbered.end(),
                                  [&](const llm::WebSource& entry) { return entry.url == source.url; });
        if (!listed) numbered.push_back(source);
    }
    agent.say(fmt::format("Web search returned {} sources", dossier.web_sources.size()));
    // The dossier is the model's reading of web pages and may quote one that closes the tag;
    // the page blocks after it are neutralised already.
    auto notes = fmt::format("{}\n{}", neutralize_source_close(dossier.text), source_text);
    TRY(agent.check_cancel());
    // Tested only after the search, because web sources alone are enough to go on when no user
    // page could be loaded.
    if (numbered.empty()) return fail(AppError::other(std::string(no_source_text)));

    if (story)
        return write_story_fact_sheet(agent,
                                      StoryFactSheetInput{idea, settings, numbered, notes, research_method_label});

    // This request asks for no web search, so the sheet is to be drawn from the notes and the
    // numbered list it is given.
    llm::LlmRequest sheet_request;
    sheet_request.role = llm::LlmRole::research;
    sheet_request.system = fact_sheet_system_prompt(settings, profile);
    sheet_request.parts = {
        llm::LlmPart::text(fmt::format("{}\n\nNUMBERED SOURCES:\n{}\n\nNOTES:\n<source>\n{}\n</source>",
                                       user_idea_block(idea, settings), numbered_source_list(numbered), notes))};
    sheet_request.schema = qb::json::Any(research_fact_sheet_schema());
    sheet_request.max_tokens = 12000;
    auto sheet = TRY(agent.request(sheet_request));

    // Must get the very list that was printed in the prompt: in another order, a citation of
    // number 3 would credit a different source.
    auto research = read_research_fact_sheet(answer_json(sheet), numbered, agent.log);
    // An empty sheet is no failure of the stage, but the script would then stand on nothing.
    if (research.facts.empty()) agent.say("Research: the fact sheet held no usable fact");
    return research;
}

}  // namespace qb::agents
