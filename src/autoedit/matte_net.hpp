// The person matting of one frame column: the portrait matting model run by OpenCV's dnn module,
// the edge refined with a guided filter, the contrast stretched and the result smoothed over
// time, pasted into a black full frame. OpenCV's headers stay inside matte_net.cpp.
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

// The short side of the image the model is given.
inline constexpr double matte_model_side = 352.0;
// The base weight of the temporal smoothing.
inline constexpr double matte_smoothing_base = 0.72;

// The model input for a `width` × `height` column: both sides scaled so that the short side is
// about `side`, each a multiple of 32 and at least 32 (halves round to even).
std::pair<std::uint32_t, std::uint32_t> matte_model_input_size(std::uint32_t width, std::uint32_t height,
                                                               double side = matte_model_side);
// The guided filter's radius for a column: max(3, round(min(width, height) / 150)).
int matte_guide_radius(std::uint32_t width, std::uint32_t height);
// The edge-preserving guided filter (He, Sun and Tang) of `plane`, a width × height float plane,
// steered by `rgb`, the rgb24 frame of the same size (channel values 0–255): every window of
// 2 × radius + 1 pixels fits the plane as a linear function of the three colours, with
// `regularisation` added to the colours' variance, and the fits are averaged, mirrored at the
// edges. A plane that is already such a function of the colours comes back as it went in.
std::vector<float> guided_filter(std::string_view rgb, const std::vector<float>& plane, std::uint32_t width,
                                 std::uint32_t height, int radius, double regularisation);
// The left edge of the column in the full frame: max(0, min(x, full_width − width)).
std::uint32_t matte_paste_left(const MatteGeometry& geometry);

// One matting run over consecutive frames of one column; not shared between threads.
class PersonMatter {
public:
    ~PersonMatter();
    PersonMatter(const PersonMatter&) = delete;
    PersonMatter& operator=(const PersonMatter&) = delete;

    // Reads the model. A model OpenCV cannot load is the Tool error "ERR_MODEL {reason}".
    static Result<std::unique_ptr<PersonMatter>> open(const std::filesystem::path& model,
                                                      const MatteGeometry& geometry);

    // Mattes the next rgb24 column frame (width × height × 3 bytes) into `grey`, full_width ×
    // full_height bytes: 255 on the person, 0 on the background and everywhere outside the
    // column. A failure inside the model is a Tool error with OpenCV's reason.
    Status next(std::string_view rgb, std::string& grey);

private:
    PersonMatter();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qb::autoedit
