// The field tables of the MediaWiki answer records. Every optional field still takes its place
// in the array form, so that only the defaulted lists and maps at a record's end may be left out.
#include "assets/mediawiki_records.hpp"

#include <nlohmann/json.hpp>

namespace qb::assets::mediawiki {

// Ties the JSON keys of a MediaWiki answer to the members of its records, with one constant table
// for each record. Reading starts at Resp and descends through the query to its pages and their
// image or video details. Once a body has been read, the extmetadata map can be queried by name
// for the text of a single entry.
QB_JSON_RECORD(Meta) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&Meta::value>("value"),
    };
    return {"Meta", fields};
}

QB_JSON_RECORD(Derivative) {
    // The order of the rows matters, because in the array form a value is known by its position
    // and not by its key.
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&Derivative::src>("src"),
        ::qb::json::field<&Derivative::type>("type").required_in_array_form(),
        ::qb::json::field<&Derivative::width>("width").required_in_array_form(),
        ::qb::json::field<&Derivative::height>("height").required_in_array_form(),
    };
    return {"Derivative", fields};
}

QB_JSON_RECORD(Info) {
    // "extmetadata" has a default but stands before "duration", which must be present in the array
    // form, so only "derivatives" can be left off the end there.
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&Info::size>("size").required_in_array_form(),
        ::qb::json::field<&Info::width>("width").required_in_array_form(),
        ::qb::json::field<&Info::height>("height").required_in_array_form(),
        ::qb::json::field<&Info::url>("url").required_in_array_form(),
        ::qb::json::field<&Info::thumburl>("thumburl").required_in_array_form(),
        ::qb::json::field<&Info::thumbwidth>("thumbwidth").required_in_array_form(),
        ::qb::json::field<&Info::thumbheight>("thumbheight").required_in_array_form(),
        ::qb::json::field<&Info::descriptionurl>("descriptionurl").required_in_array_form(),
        ::qb::json::field<&Info::mime>("mime").required_in_array_form(),
        ::qb::json::field<&Info::extmetadata>("extmetadata").with_default(),
        ::qb::json::field<&Info::duration>("duration").required_in_array_form(),
        ::qb::json::field<&Info::derivatives>("derivatives").with_default(),
    };
    return {"Info", fields};
}

QB_JSON_RECORD(Page) {
    // Both detail lists have defaults, so a page may arrive with either one, both or neither.
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&Page::pageid>("pageid"),
        ::qb::json::field<&Page::title>("title"),
        ::qb::json::field<&Page::index>("index").required_in_array_form(),
        ::qb::json::field<&Page::imageinfo>("imageinfo").with_default(),
        ::qb::json::field<&Page::videoinfo>("videoinfo").with_default(),
    };
    return {"Page", fields};
}

QB_JSON_RECORD(Query) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&Query::pages>("pages").with_default(),
    };
    return {"Query", fields};
}

QB_JSON_RECORD(Resp) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&Resp::query>("query").required_in_array_form(),
    };
    return {"Resp", fields};
}

::qb::json::Read<Resp> read_mediawiki_response(std::string_view body) { return ::qb::json::read_text<Resp>(body); }

// Nullopt means only that the name is missing. A string comes back without quotes and any other
// value as its JSON text, so the number 5 gives "5" and a JSON null gives "null"; callers cannot
// take a result as proof of a meaningful value.
std::optional<std::string> meta_value_text(const std::map<std::string, Meta>& extmetadata, std::string_view name) {
    // The map's default ordering looks up by std::string, so the view is copied into a key first.
    auto it = extmetadata.find(std::string(name));
    if (it == extmetadata.end()) return std::nullopt;
    const auto& value = it->second.value.get();
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

}  // namespace qb::assets::mediawiki
