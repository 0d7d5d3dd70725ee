// Field tables of the audio clip and the pair form of its envelope keys.
#include "timeline/audio.hpp"

namespace qb::timeline {

namespace {

// The envelope key's two numbers in array order; only its positional form is ever read.
json::Record automation_key_record() {
    static constexpr json::Field fields[] = {
        json::field<&AutomationKey::time_sec>("time"),
        json::field<&AutomationKey::gain_db>("gain"),
    };
    return {"AutomationKey", fields};
}

}  // namespace

QB_JSON_ENUM(AudioKind) {
    static constexpr std::string_view names[] = {"voice", "music", "sfx"};
    return {names};
}

QB_JSON_RECORD(AudioClip) {
    static constexpr json::Field fields[] = {
        json::field<&AudioClip::id>("id"),
        json::field<&AudioClip::kind>("kind"),
        json::field<&AudioClip::path>("path"),
        json::field<&AudioClip::start>("start"),
        json::field<&AudioClip::in_sec>("inSec").with_default(),
        json::field<&AudioClip::duration>("duration"),
        json::field<&AudioClip::volume_db>("volumeDb").with_default(),
        json::field<&AudioClip::fade_in>("fadeIn").with_default(),
        json::field<&AudioClip::fade_out>("fadeOut").with_default(),
        json::field<&AudioClip::automation>("automation").with_default(),
    };
    return {"AudioClip", fields};
}

}  // namespace qb::timeline

namespace qb::json {

bool Codec<timeline::AutomationKey>::read(Reader& r, const Node& n, timeline::AutomationKey& out) {
    // An object is not a key: only the array of exactly two numbers is.
    std::size_t size = 0;
    if (!read_list(r, n, size, [](const Node&) { return true; })) return false;
    return read_record(r, n, timeline::automation_key_record(), &out);
}

void Codec<timeline::AutomationKey>::write(Writer& w, const timeline::AutomationKey& v) {
    w.begin_array();
    w.number(v.time_sec);
    w.number(v.gain_db);
    w.end_array();
}

}  // namespace qb::json
