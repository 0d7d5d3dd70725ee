/*
 * Gives the script and its nested parts their JSON form and offers a pair of readers for each: one
 * for JSON text, one for an already parsed value. The tables nest, a script holding sections and a
 * section holding beats, so reading a script uses the same tables as reading one part alone. Both
 * readers of a pair go by the same table and so accept the same documents.
 */
#include "production/script.hpp"

#include <nlohmann/json.hpp>

namespace qb::production {

QB_JSON_RECORD(ScriptBeat) {
    static constexpr json::Field fields[] = {
        json::field<&ScriptBeat::text>("text"),
        json::field<&ScriptBeat::see>("see"),
        json::field<&ScriptBeat::visual>("visual"),
    };
    return {"ScriptBeat", fields};
}

QB_JSON_RECORD(StoryFocus) {
    static constexpr json::Field fields[] = {
        json::field<&StoryFocus::protagonist>("protagonist"),
        json::field<&StoryFocus::question>("question"),
        json::field<&StoryFocus::answer>("answer"),
    };
    return {"StoryFocus", fields};
}

// The five scores must be given. A record without "unsupported" or "about" still reads, with 0 and
// an empty text in their place.
QB_JSON_RECORD(ScriptQuality) {
    static constexpr json::Field fields[] = {
        json::field<&ScriptQuality::hook>("hook"),
        json::field<&ScriptQuality::clarity>("clarity"),
        json::field<&ScriptQuality::curiosity>("curiosity"),
        json::field<&ScriptQuality::payoff>("payoff"),
        json::field<&ScriptQuality::showability>("showability"),
        json::field<&ScriptQuality::unsupported>("unsupported").with_default(),
        json::field<&ScriptQuality::about>("about").with_default(),
    };
    return {"ScriptQuality", fields};
}

// An empty beat list is left out when written, so "beats" also needs its default on reading:
// without it, a section saved without beats could not be read back. A missing label is left out in
// the same way.
QB_JSON_RECORD(ScriptSection) {
    static constexpr json::Field fields[] = {
        json::field<&ScriptSection::id>("id"),
        json::field<&ScriptSection::purpose>("purpose"),
        json::field<&ScriptSection::text>("text"),
        json::field<&ScriptSection::est_sec>("estSec"),
        json::field<&ScriptSection::label>("label").omit_if_none(),
        json::field<&ScriptSection::beats>("beats").with_default().omit_if_empty(),
    };
    return {"ScriptSection", fields};
}

// A script without focus or quality is written without these keys rather than with null. The
// lengths and the revision count are taken as stored; nothing here recomputes them from the
// sections.
QB_JSON_RECORD(Script) {
    static constexpr json::Field fields[] = {
        json::field<&Script::title>("title"),
        json::field<&Script::sections>("sections"),
        json::field<&Script::estimated_sec>("estimatedSec"),
        json::field<&Script::target_sec>("targetSec"),
        json::field<&Script::words_per_sec>("wordsPerSec"),
        json::field<&Script::revisions>("revisions"),
        json::field<&Script::focus>("focus").omit_if_none(),
        json::field<&Script::quality>("quality").omit_if_none(),
    };
    return {"Script", fields};
}

json::Read<Script> parse_script(std::string_view json_text) { return json::read_text<Script>(json_text); }
json::Read<Script> parse_script_value(const nlohmann::json& value) { return json::read_value<Script>(value); }
json::Read<ScriptSection> parse_script_section(std::string_view json_text) {
    return json::read_text<ScriptSection>(json_text);
}
// For a section that is already part of a parsed document: it saves writing it out and parsing it
// again, but there is no text position for an error to point to.
json::Read<ScriptSection> parse_script_section_value(const nlohmann::json& value) {
    return json::read_value<ScriptSection>(value);
}
json::Read<ScriptBeat> parse_script_beat(std::string_view json_text) { return json::read_text<ScriptBeat>(json_text); }
json::Read<ScriptBeat> parse_script_beat_value(const nlohmann::json& value) {
    return json::read_value<ScriptBeat>(value);
}
json::Read<StoryFocus> parse_story_focus(std::string_view json_text) { return json::read_text<StoryFocus>(json_text); }
json::Read<StoryFocus> parse_story_focus_value(const nlohmann::json& value) {
    return json::read_value<StoryFocus>(value);
}
json::Read<ScriptQuality> parse_script_quality(std::string_view json_text) {
    return json::read_text<ScriptQuality>(json_text);
}
json::Read<ScriptQuality> parse_script_quality_value(const nlohmann::json& value) {
    return json::read_value<ScriptQuality>(value);
}

}  // namespace qb::production
