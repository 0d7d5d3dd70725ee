// The reference records on the JSON layer, their rows in the key-value table and their folders.
#include "references/reference_videos.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "db/db.hpp"
#include "references/internal.hpp"
#include "state/app_state.hpp"

namespace qb::references {

namespace fs = std::filesystem;

// Maps the reference records to and from JSON and keeps them as rows of the key-value table, one
// per reference, with the key built from its id. Reading goes from row text through the JSON layer
// to a Reference, and saving goes the other way. Functions that touch the table take the database
// lock themselves, so a caller must not already hold it. New records go through save_reference,
// while update_stored_reference writes only over a row that still exists. At start,
// recover_interrupted_references settles records left in the middle of an analysis.
QB_JSON_RECORD(Lessons) {
    static constexpr qb::json::Field fields[] = {
        qb::json::field<&Lessons::summary>("summary").with_default(),
        qb::json::field<&Lessons::pacing>("pacing").with_default(),
        qb::json::field<&Lessons::hook>("hook").with_default(),
        qb::json::field<&Lessons::voice>("voice").with_default(),
        qb::json::field<&Lessons::transitions>("transitions").with_default(),
        qb::json::field<&Lessons::graphics>("graphics").with_default(),
        qb::json::field<&Lessons::captions>("captions").with_default(),
        qb::json::field<&Lessons::footage>("footage").with_default(),
        qb::json::field<&Lessons::color>("color").with_default(),
        qb::json::field<&Lessons::sound>("sound").with_default(),
        qb::json::field<&Lessons::do_list>("doList").with_default(),
        qb::json::field<&Lessons::avoid_list>("avoidList").with_default(),
    };
    return {"Lessons", fields};
}

// These keys are the stored form, so renaming one cuts existing rows off from their value.
// silenceRatio is a fraction, not a percentage: the prompt block multiplies it by 100, so 0.25 is
// shown as 25 %.
QB_JSON_RECORD(RefAnalysis) {
    static constexpr qb::json::Field fields[] = {
        qb::json::field<&RefAnalysis::duration_sec>("durationSec").with_default(),
        qb::json::field<&RefAnalysis::width>("width").with_default(),
        qb::json::field<&RefAnalysis::height>("height").with_default(),
        qb::json::field<&RefAnalysis::cuts>("cuts").with_default(),
        qb::json::field<&RefAnalysis::avg_shot_sec>("avgShotSec").with_default(),
        qb::json::field<&RefAnalysis::median_shot_sec>("medianShotSec").with_default(),
        qb::json::field<&RefAnalysis::cuts_per_min>("cutsPerMin").with_default(),
        qb::json::field<&RefAnalysis::silence_ratio>("silenceRatio").with_default(),
        qb::json::field<&RefAnalysis::pauses>("pauses").with_default(),
        qb::json::field<&RefAnalysis::avg_pause_sec>("avgPauseSec").with_default(),
        qb::json::field<&RefAnalysis::loudness_lufs>("loudnessLufs").with_default(),
        qb::json::field<&RefAnalysis::sheets>("sheets").with_default(),
        qb::json::field<&RefAnalysis::lessons>("lessons").with_default(),
        qb::json::field<&RefAnalysis::model>("model").with_default(),
    };
    return {"RefAnalysis", fields};
}

// error and analysis are the two optional members: a reference that has not been analysed has no
// analysis, and readers test for it before use. The styleId, videoType and editNotes keys are also
// the ones update_reference looks for in a patch.
QB_JSON_RECORD(Reference) {
    static constexpr qb::json::Field fields[] = {
        qb::json::field<&Reference::id>("id").with_default(),
        qb::json::field<&Reference::title>("title").with_default(),
        qb::json::field<&Reference::path>("path").with_default(),
        qb::json::field<&Reference::style_id>("styleId").with_default(),
        qb::json::field<&Reference::video_type>("videoType").with_default(),
        qb::json::field<&Reference::edit_notes>("editNotes").with_default(),
        qb::json::field<&Reference::enabled>("enabled").with_default(),
        qb::json::field<&Reference::status>("status").with_default(),
        qb::json::field<&Reference::error>("error"),
        qb::json::field<&Reference::analysis>("analysis"),
        qb::json::field<&Reference::created_at>("createdAt").with_default(),
    };
    return {"Reference", fields};
}

// Comes from the caller of add_references and is not stored itself. Unlike the stored records
// above, its fields declare no default.
QB_JSON_RECORD(RefInput) {
    static constexpr qb::json::Field fields[] = {
        qb::json::field<&RefInput::style_id>("styleId"),
        qb::json::field<&RefInput::video_type>("videoType"),
        qb::json::field<&RefInput::edit_notes>("editNotes"),
    };
    return {"RefInput", fields};
}

namespace {

// Shared by reference_key and the listing. Changing it would hide the rows already stored, and an
// unrelated key that began with it would be picked up by the listing.
constexpr std::string_view ref_key_prefix = "ref:";

}  // namespace

std::string reference_key(std::string_view id) { return fmt::format("{}{}", ref_key_prefix, id); }

Result<std::string> reference_text(const Reference& reference) {
    auto text = qb::json::write_compact(reference);
    if (!text) return fail(AppError::other(text.error().message()));
    return text;
}

fs::path references_root(const fs::path& data_dir) { return data_dir / "references"; }

// The id must be a UUID before it becomes part of a path, because delete_reference removes the
// returned folder with everything in it. An empty id or "../x" gives the bad-id error. The folder
// is not created here.
Result<fs::path> reference_dir(const fs::path& data_dir, std::string_view id) {
    if (!base::is_uuid(id)) return fail(AppError::invalid(std::string(reference_bad_id_text)));
    return references_root(data_dir) / std::string(id);
}

Result<std::vector<Reference>> list_stored_references(AppState& state) {
    std::vector<Reference> list;
    {
        auto conn = state.db.lock();
        auto values = TRY(db::kv_values_with_prefix(*conn, ref_key_prefix, false));
        // A row that does not parse is left out, so one damaged record does not block the others.
        // load_reference, asked for one id, reports the same damage as an error.
        for (const auto& value : values)
            if (auto reference = qb::json::read_text<Reference>(value)) list.push_back(std::move(*reference));
        // Newest first, which the prompt block relies on when it keeps only the first few. The
        // times are compared as text, so they need one common format and offset to sort by time.
        // Records with equal times keep the order the table gave them.
        std::stable_sort(list.begin(), list.end(),
                         [](const Reference& a, const Reference& b) { return a.created_at > b.created_at; });
    }
    return list;
}

// The text is copied out under the lock and parsed after its release. A missing row gives the
// not-found error, an unreadable one a different error with the parser's text.
Result<Reference> load_reference(AppState& state, std::string_view id) {
    std::optional<std::string> value;
    {
        auto conn = state.db.lock();
        value = TRY(db::kv_get(*conn, reference_key(id)));
    }
    if (!value) return fail(AppError::not_found(std::string(reference_missing_text)));
    auto reference = qb::json::read_text<Reference>(*value);
    if (!reference) return fail(AppError::other(reference.error().text()));
    return std::move(*reference);
}

// Writes the row whether or not one exists, so saving a record after its deletion would bring it
// back. The text is made first, and a record that cannot be written leaves the old row untouched.
Status save_reference(AppState& state, const Reference& reference) {
    auto text = TRY(reference_text(reference));
    auto conn = state.db.lock();
    TRY(db::kv_put(*conn, reference_key(reference.id), text));
    return {};
}

// For a writer that may finish after the reference was deleted: the plain UPDATE never inserts, so
// a deleted record stays deleted.
Status update_stored_reference(AppState& state, const Reference& reference) {
    auto text = TRY(reference_text(reference));
    auto conn = state.db.lock();
    auto changed = TRY(conn->run("UPDATE kv SET value = ?2 WHERE key = ?1", reference_key(reference.id), text));
    // No changed row means that the key is gone, which the caller learns as the not-found error.
    if (changed == 0) return fail(AppError::not_found(std::string(reference_missing_text)));
    return {};
}

// Has to run before new analyses are queued, since a fresh one is also "pending" and would be
// marked failed. Errors are only logged, so a damaged store does not stop the start.
void recover_interrupted_references(AppState& state) {
    auto list = list_stored_references(state);
    if (!list) {
        log::warn(detail::log_target, "reference recovery: {}", list.error().display());
        return;
    }
    for (auto& reference : *list) {
        // Records that are "done" or "failed" already have their outcome and keep it. The ones
        // changed below can be queued again through reanalyze_reference.
        if (reference.status != "pending" && reference.status != "analyzing") continue;
        reference.status = "failed";
        reference.error = std::string(reference_interrupted_text);
        if (auto saved = save_reference(state, reference); !saved)
            log::warn(detail::log_target, "reference recovery of {}: {}", reference.id, saved.error().display());
    }
}

}  // namespace qb::references
