// Field tables of the layer, its sources, masks, box and frame line.
#include "timeline/layer.hpp"

#include "json/path.hpp"

namespace qb::timeline {

// "inSec" has to be given although the member starts at 0.0; only speed (1), muted (false) and
// volumeDb (0) fall back to their initialisers. With speed 2, a layer lasting 4 seconds uses 8
// seconds of the file.
QB_JSON_RECORD(LayerSourceVideo) {
    static constexpr json::Field fields[] = {
        json::field<&LayerSourceVideo::path>("path"),
        json::field<&LayerSourceVideo::in_sec>("inSec"),
        json::field<&LayerSourceVideo::speed>("speed").with_default(),
        json::field<&LayerSourceVideo::muted>("muted").with_default(),
        json::field<&LayerSourceVideo::volume_db>("volumeDb").with_default(),
    };
    return {"Video", fields};
}

QB_JSON_RECORD(LayerSourceImage) {
    static constexpr json::Field fields[] = {
        json::field<&LayerSourceImage::path>("path"),
    };
    return {"Image", fields};
}

// Any string is taken as `hex` here, so "red" reads without an error and is left for the
// validation to judge.
QB_JSON_RECORD(LayerSourceColor) {
    static constexpr json::Field fields[] = {
        json::field<&LayerSourceColor::hex>("hex"),
    };
    return {"Color", fields};
}

// These lower-case names are the ones used in the JSON; the capitalised names returned by the
// record tables are separate. A new source type needs a row here as well as a place in the
// variant.
QB_JSON_UNION(LayerSource) {
    static constexpr json::Alternative alternatives[] = {
        json::alternative<LayerSource, LayerSourceVideo>("video"),
        json::alternative<LayerSource, LayerSourceImage>("image"),
        json::alternative<LayerSource, LayerSourceColor>("color"),
    };
    return {"LayerSource", alternatives};
}

// The mask has no data, so its table is empty and the name of the alternative says everything.
QB_JSON_RECORD(LayerMaskNone) { return {"None", {}}; }

QB_JSON_RECORD(LayerMaskRounded) {
    static constexpr json::Field fields[] = {
        json::field<&LayerMaskRounded::radius>("radius"),
    };
    return {"Rounded", fields};
}

QB_JSON_RECORD(LayerMaskCircle) { return {"Circle", {}}; }

// A layer without "mask" gets a default-constructed variant, which holds its first type,
// LayerMaskNone. Moving another type to the front of the variant would therefore change how such
// layers are clipped.
QB_JSON_UNION(LayerMask) {
    static constexpr json::Alternative alternatives[] = {
        json::alternative<LayerMask, LayerMaskNone>("none"),
        json::alternative<LayerMask, LayerMaskRounded>("rounded"),
        json::alternative<LayerMask, LayerMaskCircle>("circle"),
    };
    return {"LayerMask", alternatives};
}

// All four numbers are required once a box is given; the full-frame initialisers do not fill gaps
// in a partial one. A layer that wants the whole frame leaves out "rect" itself.
QB_JSON_RECORD(Rect) {
    static constexpr json::Field fields[] = {
        json::field<&Rect::x>("x"),
        json::field<&Rect::y>("y"),
        json::field<&Rect::w>("w"),
        json::field<&Rect::h>("h"),
    };
    return {"Rect", fields};
}

QB_JSON_RECORD(Border) {
    static constexpr json::Field fields[] = {
        json::field<&Border::width>("width"),
        json::field<&Border::color>("color"),
    };
    return {"Border", fields};
}

// Names are tied to enumerators by position alone: "slideUp" stands at index 2 because
// LayerEnter::slideUp has the value 2. Inserting or reordering on one side only would silently
// change the meaning of saved layers.
QB_JSON_ENUM(LayerEnter) {
    static constexpr std::string_view names[] = {"none",       "fade",    "slideUp",    "slideLeft",
                                                 "slideRight", "scaleIn", "maskReveal", "pop"};
    return {names};
}

QB_JSON_ENUM(LayerFit) {
    static constexpr std::string_view names[] = {"cover", "blurFill", "contain"};
    return {names};
}

// Only `id` and `source` must be present. The optional members without a default mark, such as
// `duration` and `rect`, read as none when their key is missing; the marked ones keep their
// initialiser, for example opacity 1 and enterDuration 0.45.
QB_JSON_RECORD(Layer) {
    // The omit marks keep unused camera path and subject settings out of the written JSON. Each
    // omitted value must be the one a missing key reads back as: `behindSubject` is dropped when
    // false and needs its default mark too, or a layer written without it could not be read again.
    static constexpr json::Field fields[] = {
        json::field<&Layer::id>("id"),
        json::field<&Layer::source>("source"),
        json::field<&Layer::start>("start").with_default(),
        json::field<&Layer::duration>("duration"),
        json::field<&Layer::fit>("fit").with_default(),
        json::field<&Layer::motion>("motion").with_default(),
        json::field<&Layer::opacity>("opacity").with_default(),
        json::field<&Layer::rect>("rect"),
        json::field<&Layer::mask>("mask").with_default(),
        json::field<&Layer::border>("border"),
        json::field<&Layer::shadow>("shadow").with_default(),
        json::field<&Layer::rotation>("rotation").with_default(),
        json::field<&Layer::enter>("enter").with_default(),
        json::field<&Layer::enter_duration>("enterDuration").with_default(),
        json::field<&Layer::camera_path>("cameraPath").omit_if_none(),
        json::field<&Layer::behind_subject>("behindSubject").with_default().omit_if_false(),
        // A matte path that is not UTF-8 fails the write instead of changing on the way.
        json::field<&Layer::subject_matte>("subjectMatte").omit_if_none(),
        json::field<&Layer::subject_matte_offset>("subjectMatteOffset").with_default().omit_if_default(),
    };
    return {"Layer", fields};
}

}  // namespace qb::timeline
