// The person matting of one frame column: the column scaled to the model input, the segmenter's
// person probability (from the vision page) scaled back, the edge refined with the guided filter
// of OpenCV's contrib image-processing module, the contrast stretched and the result smoothed
// over time, pasted into a black full frame. OpenCV's headers stay inside matte_net.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace qb::autoedit {

// Where the matted column lies in the full grey frame, in pixels.
struct MatteGeometry {
    std::uint32_t width = 0;  // the column
    std::uint32_t height = 0;
    std::uint32_t full_width = 0;  // the grey frame
    std::uint32_t full_height = 0;
    std::uint32_t x = 0;  // the column's left edge asked for (pasted flush right when it would overflow)
};

// The base weight of the temporal smoothing.
inline constexpr double matte_smoothing_base = 0.72;

// The image the selfie segmenter reads: 256 × 144 for its landscape model, else 256 × 256. The
// column is scaled to exactly that before it goes to the page, so the page neither receives nor
// scales more pixels than the model uses.
std::pair<std::uint32_t, std::uint32_t> matte_model_input_size(bool landscape);
// The guided filter's radius for a column: max(3, round(min(width, height) / 150)).
int matte_guide_radius(std::uint32_t width, std::uint32_t height);
// Whether OpenCV's contrib image-processing module (libopencv-contrib) can be loaded: it is
// loaded at the first matte rather than linked, since its dependencies would otherwise load with
// every program that links the core. Without it the mattes skip the guided filter.
bool contrib_guided_filter_available();
// The edge-preserving guided filter (He, Sun and Tang) of `plane`, a width × height float plane,
// steered by `rgb`, the rgb24 frame of the same size (channel values 0–255), as the contrib
// module computes it: every window of 2 × radius + 1 pixels fits the plane as a linear function
// of the colours, with `regularisation` added to their variance. Empty when the sizes do not
// agree or the module is not there.
std::vector<float> guided_filter(std::string_view rgb, const std::vector<float>& plane, std::uint32_t width,
                                 std::uint32_t height, int radius, double regularisation);
// The same filter computed fast (He and Sun's subsampled form): the linear coefficients are fitted
// on the guide and plane scaled down by `subsample` with the radius scaled alike, then scaled back
// up and applied to the full-size guide, so the edge still follows the full-size colours while
// the fitting costs about 1 / subsample² of the full filter. A subsample of 1 is the full filter
// (the contrib module's result to rounding). Empty when the sizes do not agree.
std::vector<float> fast_guided_filter(std::string_view rgb, const std::vector<float>& plane, std::uint32_t width,
                                      std::uint32_t height, int radius, double regularisation, int subsample);
// How far the matte's guided filter subsamples for a column's radius: to about two pixels of
// radius at the small scale, so small radii are not subsampled at all.
int matte_guide_subsample(int radius);
// The left edge of the column in the full frame: max(0, min(x, full_width − width)).
std::uint32_t matte_paste_left(const MatteGeometry& geometry);

// One matting run over consecutive frames of one column; not shared between threads.
class PersonMatter {
public:
    ~PersonMatter();
    PersonMatter(const PersonMatter&) = delete;
    PersonMatter& operator=(const PersonMatter&) = delete;

    // Invalid when the column does not fit the frame. `landscape`: the segmenter's landscape model.
    static Result<std::unique_ptr<PersonMatter>> open(const MatteGeometry& geometry, bool landscape);

    // The segmenter's input size (matte_model_input_size).
    std::pair<std::uint32_t, std::uint32_t> model_size() const;
    // The rgb24 column frame (width × height × 3 bytes) scaled to the model size by area
    // averaging, rgb24.
    Result<std::string> model_input(std::string_view rgb) const;
    // Mattes the next column frame into `grey`, full_width × full_height bytes: 255 on the person,
    // 0 on the background and everywhere outside the column. `probability` is the segmenter's
    // answer for model_input(rgb): one byte per pixel of the model size, 255 for certain.
    Status next(std::string_view rgb, std::string_view probability, std::string& grey);
    // The same in two halves: refine, which needs no earlier frame and may run on several
    // threads at once (the alpha at column size: scaled, guided, clamped and stretched), then
    // next with the frames' alphas in order (the smoothing and the paste).
    Result<std::vector<float>> refine(std::string_view rgb, std::string_view probability) const;
    Status next(const std::vector<float>& alpha, std::string& grey);

private:
    PersonMatter();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qb::autoedit
