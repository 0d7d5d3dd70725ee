// The research stage's agents: the download of the pages the user listed as sources, the choice
// of a video type for an "auto" production, and the research itself (a web-search dossier, the
// numbered source list and the verified fact sheet with its cited sources).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agents/agents.hpp"
#include "base/error.hpp"
#include "llm/llm.hpp"
#include "production/research.hpp"
#include "production/settings.hpp"
#include "profiles/video_types.hpp"

namespace qb::agents {

// ---------------------------------------------------------------- source pages

// One page the user listed, reduced to what a model needs.
struct SourceArticle {
    // The address exactly as the caller passed it.
    std::string url;
    // The page title trimmed; the address itself when the page has none or an empty one.
    std::string title;
    // The main text: one line per kept block, each ended by a line feed; at most 24000 characters.
    std::string text;
    bool operator==(const SourceArticle&) const = default;
};

// The most text of one page that reaches a prompt, in Unicode scalar values.
inline constexpr std::size_t article_text_limit = 24000;
// The most body bytes read of one page; the rest is never read, and the page is parsed as far
// as it came.
inline constexpr std::size_t article_body_limit = 5u << 20;

// Fetches a public http(s) page and reduces it to its title and main running text. Refused
// addresses, transport failures, failed statuses and bodies that are no HTML or text page are
// errors with their texts; a page without any text block is not.
Result<SourceArticle> download_article(std::string_view url);

// The text of a page body in the charset its content type names ("charset=", any letter case,
// quotes allowed); UTF-8 when it names none or one that is not known. Bytes that cannot be
// decoded become U+FFFD.
std::string decode_page_body(std::string_view body, std::string_view content_type);

// The title and main text of an HTML page already decoded to UTF-8: the blocks (h1, h2, h3, p,
// li, blockquote) of every article, main or role=main element (nested ones again), or of the
// whole page when it has none, cut to `article_text_limit`.
SourceArticle read_article_html(std::string_view url, std::string_view html);

// Appends one block's text to the main text: the white-space runs of `element_text` become
// single spaces and the result a line of its own, unless it has 29 characters or fewer and the
// tag name does not begin with "h" (headings stay at any length, an empty one too).
void collect_element_text(std::string& main_text, std::string_view tag_name, std::string_view element_text);

// ---------------------------------------------------------------- video type

// The candidate types of the chooser, in the order the prompt and the schema list them.
std::span<const std::string_view> video_type_candidates();

// The concrete type of an "auto" production and one reason sentence: the model's choice when it
// names one of the candidates exactly, else the keyword guess. Never fails: an unavailable
// service gives the guess with one log line, an unusable answer the guess with a marked reason.
profiles::TypeGuess choose_video_type(const AgentContext& agent, std::string_view idea,
                                      const production::ProductionSettings& settings);

// ---------------------------------------------------------------- research

// How the research was made, stored with every record.
inline constexpr std::string_view research_method_label = "ORVANTE Cloud web search";

// One loaded page as the dossier and fact-sheet prompts carry it: "<source url=… title=…>", the
// text and "</source>", each on its own line. Every "</source" inside the url, the title and the
// text is neutralised so the page cannot close the tag; a double quote in the url becomes "%22"
// and in the title an apostrophe, so neither can end its attribute.
std::string source_block(std::string_view url, std::string_view title, std::string_view text);

// The strict answer schema of the fact sheet: summary, angle, facts, core, conflicts.
nlohmann::json research_fact_sheet_schema();

// The fact sheet read from its answer against the numbered list it was given: facts with valid
// source numbers (none makes a fact "uncertain"), at most 5 hook lines (★) and 7 core lines (★★)
// in the angle, the cited sources in number order. Logs the two counts when there are any.
production::Research read_research_fact_sheet(const nlohmann::json& answer, std::span<const llm::WebSource> sources,
                                              const LogSink& log);

// The research of a topic: the user's pages (each failure logged and skipped), the sign-in
// check, one web-search call for a dossier, the numbered sources, then the fact sheet, or for
// story formats the story fact sheet. Cancelled after any page or after the dossier when the
// job is being cancelled.
Result<production::Research> run_research(const AgentContext& agent, std::string_view idea,
                                          const production::ProductionSettings& settings);

}  // namespace qb::agents
