// The nesting checks of call arguments: a bracket scan of text and a stack walk of a value.
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace qb::json {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character never ends the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

bool value_nests_deeper_than(const nlohmann::json& value, std::size_t limit) {
    // Each entry is a container with its own depth; scalars add no level.
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending;
    if (value.is_structured()) pending.emplace_back(&value, 1);
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) return true;
        for (const auto& child : *node)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

AppError nesting_refusal(std::size_t limit) {
    return AppError::invalid(fmt::format(
        "The command's arguments nest lists and objects more than {} levels deep, more than any command takes; "
        "nothing was done.",
        limit));
}

}  // namespace qb::json
