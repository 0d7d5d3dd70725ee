// The one keyword test of the motion design's rules: a keyword is a stem matched as a plain
// byte substring of an already lower-cased text, blanks inside it included.
#pragma once

#include <string_view>

namespace qb::motion_design {

inline bool contains_keyword(std::string_view text, std::string_view keyword) {
    return text.find(keyword) != std::string_view::npos;
}

// Whether any keyword of `keywords` (tested in their stored order) is in `text`.
template <class Keywords>
bool contains_any_keyword(std::string_view text, const Keywords& keywords) {
    for (std::string_view keyword : keywords)
        if (contains_keyword(text, keyword)) return true;
    return false;
}

}  // namespace qb::motion_design
