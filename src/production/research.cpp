/*
 * Gives the research result its JSON form: the facts, the numbered sources and the record that
 * holds both lists. The outer table reaches the two inner ones through its member types, so one
 * read of the text builds the whole tree.
 */
#include "production/research.hpp"

namespace qb::production {

QB_JSON_RECORD(ResearchFact) {
    static constexpr json::Field fields[] = {
        json::field<&ResearchFact::text>("text"),
        json::field<&ResearchFact::confidence>("confidence"),
        json::field<&ResearchFact::sources>("sources"),
    };
    return {"ResearchFact", fields};
}

// "publisher" may be missing from an object but the array form must still give it.
QB_JSON_RECORD(ResearchSource) {
    static constexpr json::Field fields[] = {
        json::field<&ResearchSource::n>("n"),
        json::field<&ResearchSource::title>("title"),
        json::field<&ResearchSource::url>("url"),
        json::field<&ResearchSource::publisher>("publisher").required_in_array_form(),
    };
    return {"ResearchSource", fields};
}

// No field has a default, so a text without "conflicts" fails to read; research without
// disagreements must carry an empty list.
QB_JSON_RECORD(Research) {
    static constexpr json::Field fields[] = {
        json::field<&Research::summary>("summary"),
        json::field<&Research::angle>("angle"),
        json::field<&Research::facts>("facts"),
        json::field<&Research::sources>("sources"),
        json::field<&Research::conflicts>("conflicts"),
        json::field<&Research::method>("method"),
    };
    return {"Research", fields};
}

json::Read<Research> parse_research(std::string_view json_text) { return json::read_text<Research>(json_text); }

}  // namespace qb::production
