// The user's own styles: one key-value row per style, checked before every save. Nothing is
// cached, so the Style Lab, the wizard and the pipeline always see what is stored.
#include "styles/styles.hpp"

#include <string>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "db/db.hpp"
#include "state/app_state.hpp"

namespace qb::styles {

namespace {

// The one place that forms a row key, so saving and deleting address the same row: id
// "user-1a2b3c4d" becomes "style:user-1a2b3c4d".
std::string style_key(std::string_view id) {
    std::string key(style_key_prefix);
    key += id;
    return key;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An id the system keeps as given: not blank, and only ASCII letters, digits and '-'.
bool is_usable_id(std::string_view id) {
    // The loop below passes an empty string, so this test is what refuses an empty id.
    if (base::trim(id).empty()) return false;
    for (char c : id)
        if (!is_ascii_alnum(c) && c != '-') return false;
    return true;
}

// A value that is not a number (NaN) is out of every range.
bool in_range(double value, double low, double high) { return value >= low && value <= high; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The size test comes first, so color[0] is read only when it exists. "#FFcc00" passes; the short
// form "#FFF" (4 characters) and a form with alpha (9 characters) do not.
bool is_rgb_hex(std::string_view color) {
    if (color.size() != 7 || color[0] != '#') return false;
    for (char c : color.substr(1))
        if (!is_hex_digit(c)) return false;
    return true;
}

}  // namespace

std::string new_user_style_id() { return "user-" + base::new_uuid().substr(0, 8); }

// Looks only at the name and the numeric and color fields; the id is dealt with in
// store_user_style. The 60-character limit applies to the untrimmed name, so outer spaces count
// towards it.
Status check_user_style(const StylePreset& style) {
    if (base::trim(style.name).empty() || base::scalar_count(style.name) > 60)
        return fail(AppError::invalid("The style name must be 1–60 characters."));
    if (!in_range(style.pace.avg_shot_sec, 0.5, 10.0))
        return fail(AppError::invalid("Average shot length must be 0.5–10 s."));
    // Six fields share one range and one message. A NaN in one of them fails too, because in_range
    // compares false for it.
    for (double share : {style.pace.variance, style.transitions.frequency, style.motion.zoom_frequency,
                         style.motion.intensity, style.sound.sfx_density, style.graphics.density})
        if (!in_range(share, 0.0, 1.0)) return fail(AppError::invalid("Intensity values must be 0–1."));
    if (style.captions.size < 10 || style.captions.size > 200)
        return fail(AppError::invalid("Caption size must be 10–200."));
    for (const auto* color : {&style.captions.color, &style.captions.highlight_color, &style.captions.outline_color})
        if (!is_rgb_hex(*color)) return fail(AppError::invalid("Caption colors must be #RRGGBB."));
    if (!in_range(style.captions.position_y, 0.05, 0.95))
        return fail(AppError::invalid("Caption position must be 0.05–0.95."));
    return {};
}

Result<std::vector<StylePreset>> list_all_styles(AppState& state) {
    // The built-ins go in first, and find_style takes the first match, so a stored row that
    // carries a built-in id cannot shadow the built-in style.
    auto styles = builtin_styles();
    auto conn = state.db.lock();
    auto values = TRY(db::kv_values_with_prefix(*conn, style_key_prefix, true));
    for (const auto& value : values) {
        auto style = styles::parse_style_preset(value);
        if (!style) {
            log::warn(log_target, "Skipped a corrupted user style: {}", style.error().text());
            continue;
        }
        styles.push_back(std::move(*style));
    }
    return styles;
}

Result<StylePreset> find_style(AppState& state, std::string_view id) {
    auto styles = TRY(list_all_styles(state));
    // The list is this call's own copy, so moving the match out of it changes nothing elsewhere.
    for (auto& style : styles)
        if (style.id == id) return std::move(style);
    return fail(AppError::not_found(fmt::format("Style {} does not exist.", id)));
}

Result<StylePreset> store_user_style(AppState& state, StylePreset style) {
    if (is_builtin_style_id(style.id))
        return fail(AppError::invalid("A built-in style cannot be overwritten – create a copy."));
    // A usable id is kept, which is how saving an edited style replaces its row. An id such as "my
    // style" fails on the space and gets a new one.
    if (!is_usable_id(style.id)) style.id = new_user_style_id();
    style.builtin = false;
    // Checking and serializing both come before the lock and the write, so a style that fails
    // either leaves the stored row as it was.
    TRY(check_user_style(style));
    auto text = TRY(json::write_compact(style));
    {
        auto conn = state.db.lock();
        TRY(db::kv_put(*conn, style_key(style.id), text));
    }
    return style;
}

// The key always starts with the style prefix, so whatever id comes in, only a style row can be
// deleted.
Status remove_user_style(AppState& state, std::string_view id) {
    if (is_builtin_style_id(id)) return fail(AppError::invalid("A built-in style cannot be deleted."));
    auto conn = state.db.lock();
    return db::kv_delete(*conn, style_key(id));
}

Result<StylePreset> copy_style(AppState& state, std::string_view id, std::string_view name) {
    auto copy = TRY(find_style(state, id));
    // The empty id makes store_user_style assign a new one. With the old id kept, a copied user
    // style would overwrite its source and a copied built-in would be refused. A blank name is
    // also refused there.
    copy.id.clear();
    copy.name = std::string(base::trim(name));
    return store_user_style(state, std::move(copy));
}

// Joins texts that are already JSON, with commas only between them; an empty list gives "[]".
std::string styles_list_text(const std::vector<StylePreset>& styles) {
    std::string text = "[";
    for (std::size_t i = 0; i < styles.size(); ++i) {
        if (i > 0) text += ',';
        text += styles::serialize_style_preset(styles[i]);
    }
    text += ']';
    return text;
}

}  // namespace qb::styles
