// The asset-source table's lookup, the reading of the resource registry and what the search
// derives from it: the prompt summary, the topic test and the provider priority.
#include "assets/registry.hpp"

#include <algorithm>
#include <compare>

#include <fmt/format.h>

#include "base/words.hpp"

namespace qb::assets {

// Parses the provider registry from JSON and works out from it how well a provider suits a search
// query. The text from registry_document goes through parse_registry once, inside registry(), and
// the overloads without a Registry argument hand that shared instance to the ones that take it. A
// priority is a provider's weight plus a fixed bonus when provider_fits_topic finds a topic in the
// query. Registry::find serves both steps, and an id it does not know still gets a priority, but
// no bonus. The asset_sources table is looked up separately and plays no part in the priorities.
QB_JSON_RECORD(ProviderInfo) {
    // The four keys without with_default are required: one provider lacking any of them fails the
    // whole read, and parse_registry then returns no providers at all. A listed provider without
    // "weight" counts as 0.0, which is below the 0.5 of an unlisted one.
    static constexpr json::Field fields[] = {
        json::field<&ProviderInfo::id>("id"),
        json::field<&ProviderInfo::name>("name"),
        json::field<&ProviderInfo::kinds>("kinds"),
        json::field<&ProviderInfo::licence>("licence"),
        json::field<&ProviderInfo::best_for>("bestFor").with_default(),
        json::field<&ProviderInfo::topics>("topics").with_default(),
        json::field<&ProviderInfo::weight>("weight").with_default(),
    };
    return {"ProviderInfo", fields};
}

QB_JSON_RECORD(Registry) {
    static constexpr json::Field fields[] = {
        json::field<&Registry::providers>("providers"),
    };
    return {"Registry", fields};
}

namespace {

// What an unlisted provider weighs.
constexpr double unlisted_weight = 0.5;
// What a topic fit adds: more than any gap between weights, so a fitting source leads.
constexpr double topic_fit_bonus = 1.0;

// The separator goes in only once `out` holds text, so an empty list gives an empty string and
// empty leading parts leave no separator behind.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// A word of four ASCII digits from 1890 to 1979: the archive's films cover those years.
bool is_archive_year(std::string_view word) {
    // The length test also bounds the number built below to four digits, so it cannot overflow.
    // "1940s" has five characters and fails here; it fits the archive through its topic list
    // instead.
    if (word.size() != 4) return false;
    int year = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        // For "1969" the value grows 1, 19, 196, 1969, which lies in the range; "1980" is the
        // first year past it.
        year = year * 10 + (c - '0');
    }
    return year >= 1890 && year <= 1979;
}

}  // namespace

const AssetSource* find_asset_source(std::string_view id) {
    for (const auto& source : asset_sources)
        if (source.id == id) return &source;
    return nullptr;
}

// The pointer leads into `providers`, so it holds only while this registry lives and its list is
// not changed.
const ProviderInfo* Registry::find(std::string_view id) const {
    for (const auto& provider : providers)
        if (provider.id == id) return &provider;
    return nullptr;
}

Registry parse_registry(std::string_view text) {
    // The text reader refuses everything but JSON white space after the value.
    auto read = json::read_text<Registry>(text);
    return read ? std::move(*read) : Registry{};
}

// Callers may keep the reference, and pointers found through it, for as long as the program runs
// normally, because the object is static and const.
const Registry& registry() {
    // Initialised once; threads that arrive during the parse wait for it.
    static const Registry parsed = parse_registry(registry_document());
    return parsed;
}

std::string prompt_hint() { return prompt_hint(registry()); }

// With an empty registry the loop adds nothing, and the hint is just the heading and the advice. A
// built-in provider line begins like "- Pexels (video+image): best for people, lifestyle".
std::string prompt_hint(const Registry& registry, std::string_view kinds_separator) {
    std::string hint = "Footage sources searched automatically (write search queries that these can match):\n";
    for (const auto& provider : registry.providers)
        hint += fmt::format("- {} ({}): best for {}.\n", provider.name, joined(provider.kinds, kinds_separator),
                            joined(provider.best_for, ", "));
    hint +=
        "Space/science topics: name the mission/object (e.g. 'Apollo 11 launch', 'ISS earth view'). History: name "
        "the event + era ('1940s newsreel factory'). Generic moods: plain concrete nouns ('rain window', 'city night "
        "traffic').";
    return hint;
}

bool provider_fits_topic(std::string_view provider, std::string_view query) {
    return provider_fits_topic(registry(), provider, query);
}

bool provider_fits_topic(const Registry& registry, std::string_view provider, std::string_view query) {
    const auto* info = registry.find(provider);
    if (!info) return false;
    auto words = base::lower_words(query);
    // The blanks at both ends let a phrase match at the start or end of the query and still only
    // as whole words: "cold war" is found in " cold war tanks " but not in " cold warrior ".
    std::string padded = " " + joined(words, " ") + " ";
    for (const auto& topic : info->topics) {
        // Only the query is lower-cased, so a topic with a capital letter would not match. Single
        // words must be equal as a whole, which is why a plural needs its own topic, as with
        // "star" and "stars".
        if (topic.find(' ') != std::string::npos) {
            if (padded.find(" " + topic + " ") != std::string::npos) return true;
        } else if (std::find(words.begin(), words.end(), topic) != words.end()) {
            return true;
        }
    }
    // Reached only when the registry lists the archive, since an unknown provider has already
    // returned false above.
    return provider == "archive" && std::any_of(words.begin(), words.end(), is_archive_year);
}

double provider_priority(std::string_view provider, std::string_view query) {
    return provider_priority(registry(), provider, query);
}

double provider_priority(const Registry& registry, std::string_view provider, std::string_view query) {
    const auto* info = registry.find(provider);
    double priority = info ? info->weight : unlisted_weight;
    // The bonus is added once, however many topics match. For "moon landing" nasa gets 0.9 + 1.0 =
    // 1.9 and passes youtube at 1.05; among fitting sources the weight still decides.
    if (provider_fits_topic(registry, provider, query)) priority += topic_fit_bonus;
    return priority;
}

bool compare_provider_priority(std::string_view query, std::string_view a, std::string_view b) {
    return compare_provider_priority(registry(), query, a, b);
}

bool compare_provider_priority(const Registry& registry, std::string_view query, std::string_view a,
                               std::string_view b) {
    // strong_order gives every pair of doubles a fixed order, even NaN, so the result stays a
    // valid sort comparison. Equal priorities give false both ways round.
    return std::strong_order(provider_priority(registry, a, query), provider_priority(registry, b, query)) > 0;
}

}  // namespace qb::assets
