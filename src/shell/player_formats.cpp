/*
 * Checks a fixed table of media types against the GStreamer plug-ins installed on this machine.
 * Each lookup starts GStreamer, parses the format's caps, lists the demuxers or decoders whose
 * sink pads could take them, and picks the one with the highest rank. The log pass runs that
 * lookup for each wanted format and turns empty answers into warnings and a count. An empty
 * optional means that nothing fits, while an error means that the question itself could not be
 * asked.
 */
#include "shell/player_formats.hpp"

#include <gst/gst.h>

#include <memory>

#include "base/log.hpp"
#include "platform/glib_handles.hpp"

namespace qb::shell {

namespace {

constexpr std::string_view formats_log = "quillbay_lib::shell";

// What the import accepts and the renderer writes; a format left out here is not checked.
constexpr PlayerFormat formats[] = {
    {"MP4 and MOV files", "video/quicktime", true},
    {"Matroska files", "video/x-matroska", true},
    {"WebM files", "video/webm", true},
    {"MPEG transport streams (MTS, M2TS, TS)", "video/mpegts", true},
    {"AVI files", "video/x-msvideo", true},
    {"FLV files", "video/x-flv", true},
    {"WMV and ASF files", "video/x-ms-asf", true},
    {"Ogg files", "application/ogg", true},
    {"WAV files", "audio/x-wav", true},
    {"H.264 video", "video/x-h264", false},
    {"H.265 video", "video/x-h265", false},
    {"VP8 video", "video/x-vp8", false},
    {"VP9 video", "video/x-vp9", false},
    {"AV1 video", "video/x-av1", false},
    {"MPEG-4 Part 2 video", "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false", false},
    {"ProRes video", "video/x-prores", false},
    {"Windows Media video", "video/x-wmv, wmvversion=(int)3", false},
    {"AAC sound", "audio/mpeg, mpegversion=(int)4", false},
    {"MP3 sound", "audio/mpeg, mpegversion=(int)1, layer=(int)3", false},
    {"Opus sound", "audio/x-opus", false},
    {"Vorbis sound", "audio/x-vorbis", false},
    {"FLAC sound", "audio/x-flac, framed=(boolean)true", false},
    {"AC-3 sound", "audio/x-ac3", false},
    {"Windows Media sound", "audio/x-wma, wmaversion=(int)2", false},
};

// Drops a caps value (a GStreamer mini object, not a GObject).
struct CapsUnref {
    void operator()(GstCaps* c) const { gst_caps_unref(c); }
};
using Caps = std::unique_ptr<GstCaps, CapsUnref>;

// Frees a list of plug-in features with the references it holds.
struct FeatureListFree {
    void operator()(GList* l) const { gst_plugin_feature_list_free(l); }
};
using FeatureList = std::unique_ptr<GList, FeatureListFree>;

// Drops a reference to a GStreamer object.
struct GstUnref {
    void operator()(gpointer p) const { gst_object_unref(p); }
};

// Called at the start of each lookup, so callers need no setup of their own; once GStreamer is
// initialised, gst_init_check returns at once.
Status start_gstreamer() {
    glib::Error error;
    if (!gst_init_check(nullptr, nullptr, error.out()))
        return fail(AppError::other("GStreamer could not start: " + error.message()));
    return {};
}

}  // namespace

std::span<const PlayerFormat> player_formats() { return formats; }

Result<std::optional<PlayerElement>> player_element_for(const PlayerFormat& format) {
    TRY(start_gstreamer());
    // The caps are a string_view, which promises no terminating NUL, so a std::string is built for
    // the C call.
    Caps caps(gst_caps_from_string(std::string(format.caps).c_str()));
    if (!caps) return fail(AppError::invalid("Not a GStreamer media type: " + std::string(format.caps)));
    // Decodebin plugs elements of marginal rank and above, the best first; so does this choice.
    auto type = format.container ? GST_ELEMENT_FACTORY_TYPE_DEMUXER : GST_ELEMENT_FACTORY_TYPE_DECODER;
    FeatureList all(gst_element_factory_list_get_elements(type, GST_RANK_MARGINAL));
    // FALSE asks for overlapping caps, not a full subset: a decoder that takes only one
    // stream-format of video/x-h264 still matches the plain type in the table.
    FeatureList fitting(gst_element_factory_list_filter(all.get(), caps.get(), GST_PAD_SINK, FALSE));
    // GLib's empty list is a null pointer, so this is the normal "nothing installed" answer, and
    // fitting->data below needs a non-null list.
    if (!fitting) return std::optional<PlayerElement>{};
    // Sorting may change the head of the list, so ownership is released first and taken again on
    // the new head. The comparison puts higher ranks first.
    fitting.reset(g_list_sort(fitting.release(), gst_plugin_feature_rank_compare_func));
    auto* feature = GST_PLUGIN_FEATURE(fitting->data);
    PlayerElement element{.element = gst_plugin_feature_get_name(feature), .plugin_file = {}};
    std::unique_ptr<GstPlugin, GstUnref> plugin(gst_plugin_feature_get_plugin(feature));
    // A plug-in linked in statically has no file name; the path then stays empty and the element
    // is still reported.
    if (plugin && gst_plugin_get_filename(plugin.get())) element.plugin_file = gst_plugin_get_filename(plugin.get());
    return std::optional<PlayerElement>(std::move(element));
}

Result<int> log_missing_player_formats(std::span<const PlayerFormat> wanted) {
    int missing = 0;
    for (const auto& format : wanted) {
        // An error leaves the function here, so a returned count covers the whole span.
        auto element = TRY(player_element_for(format));
        if (element) continue;
        ++missing;
        log::warn(formats_log, "the media player cannot play {}: no GStreamer {} for {} is installed", format.name,
                  format.container ? "demuxer" : "decoder", format.caps);
    }
    return missing;
}

}  // namespace qb::shell
