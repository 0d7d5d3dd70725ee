// The field tables of the MediaWiki answer records. Every optional field still takes its place
// in the array form, so that only the defaulted lists and maps at a record's end may be left out.
#include "assets/mediawiki_records.hpp"

#include <nlohmann/json.hpp>

namespace qb::assets::mediawiki {

QB_JSON_RECORD(Meta) {
    static constexpr json::Field fields[] = {
        json::field<&Meta::value>("value"),
    };
    return {"Meta", fields};
}

QB_JSON_RECORD(Derivative) {
    static constexpr json::Field fields[] = {
        json::field<&Derivative::src>("src"),
        json::field<&Derivative::type>("type").required_in_array_form(),
        json::field<&Derivative::width>("width").required_in_array_form(),
        json::field<&Derivative::height>("height").required_in_array_form(),
    };
    return {"Derivative", fields};
}

QB_JSON_RECORD(Info) {
    static constexpr json::Field fields[] = {
        json::field<&Info::size>("size").required_in_array_form(),
        json::field<&Info::width>("width").required_in_array_form(),
        json::field<&Info::height>("height").required_in_array_form(),
        json::field<&Info::url>("url").required_in_array_form(),
        json::field<&Info::thumburl>("thumburl").required_in_array_form(),
        json::field<&Info::thumbwidth>("thumbwidth").required_in_array_form(),
        json::field<&Info::thumbheight>("thumbheight").required_in_array_form(),
        json::field<&Info::descriptionurl>("descriptionurl").required_in_array_form(),
        json::field<&Info::mime>("mime").required_in_array_form(),
        json::field<&Info::extmetadata>("extmetadata").with_default(),
        json::field<&Info::duration>("duration").required_in_array_form(),
        json::field<&Info::derivatives>("derivatives").with_default(),
    };
    return {"Info", fields};
}

QB_JSON_RECORD(Page) {
    static constexpr json::Field fields[] = {
        json::field<&Page::pageid>("pageid"),
        json::field<&Page::title>("title"),
        json::field<&Page::index>("index").required_in_array_form(),
        json::field<&Page::imageinfo>("imageinfo").with_default(),
        json::field<&Page::videoinfo>("videoinfo").with_default(),
    };
    return {"Page", fields};
}

QB_JSON_RECORD(Query) {
    static constexpr json::Field fields[] = {
        json::field<&Query::pages>("pages").with_default(),
    };
    return {"Query", fields};
}

QB_JSON_RECORD(Resp) {
    static constexpr json::Field fields[] = {
        json::field<&Resp::query>("query").required_in_array_form(),
    };
    return {"Resp", fields};
}

json::Read<Resp> read_mediawiki_response(std::string_view body) { return json::read_text<Resp>(body); }

std::optional<std::string> meta_value_text(const std::map<std::string, Meta>& extmetadata, std::string_view name) {
    auto it = extmetadata.find(std::string(name));
    if (it == extmetadata.end()) return std::nullopt;
    const auto& value = it->second.value.get();
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

}  // namespace qb::assets::mediawiki
