// The only file that includes OpenCV: its headers are heavy, so they stay out of the unity batch
// and out of every header.
#include "autoedit/matte_net.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace qb::autoedit {

namespace {

// The contrast stretch: solid inside, clean outside, the soft band kept.
constexpr float stretch_floor = 0.06F;
constexpr float stretch_span = 0.88F;
constexpr double guide_regularisation = 1e-4;

// Rounds halves to the even neighbour, whatever the thread's rounding mode.
double round_half_even(double value) {
    const double lower = std::floor(value);
    const double rest = value - lower;
    if (rest > 0.5) return lower + 1;
    if (rest < 0.5) return lower;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1;
}

// The first line of OpenCV's message, without its source location.
std::string opencv_reason(const cv::Exception& e) {
    std::string text = e.err.empty() ? std::string(e.what()) : e.err;
    if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

// cv::ximgproc::guidedFilter(guide, src, dst, radius, eps, dDepth), looked up in the contrib
// module of the OpenCV release this program was built against (QB_OPENCV_XIMGPROC names its
// file). The module is opened once and stays loaded.
using GuidedFilterFunction = void (*)(cv::InputArray, cv::InputArray, cv::OutputArray, int, double, int);

GuidedFilterFunction contrib_guided_filter() {
    static std::once_flag opened;
    static GuidedFilterFunction function = nullptr;
    std::call_once(opened, [] {
        void* module = ::dlopen(QB_OPENCV_XIMGPROC, RTLD_NOW | RTLD_LOCAL);
        if (!module) return;
        function = reinterpret_cast<GuidedFilterFunction>(
            ::dlsym(module, "_ZN2cv8ximgproc12guidedFilterERKNS_11_InputArrayES3_RKNS_12_OutputArrayEidi"));
    });
    return function;
}

// The guided filter on OpenCV planes: `guide` CV_8UC3, `plane` CV_32F, the result CV_32F; the
// plane itself when the module is not there.
cv::Mat guided_filter_planes(const cv::Mat& guide, const cv::Mat& plane, int radius, double regularisation) {
    auto filter = contrib_guided_filter();
    if (!filter) return plane;
    // The frame guides as it is (colours 0..255), so the small regularisation lets the edge
    // follow hair and fingers closely.
    cv::Mat refined;
    filter(guide, plane, refined, radius, regularisation, CV_32F);
    return refined;
}

cv::Mat box_mean(const cv::Mat& plane, int radius) {
    cv::Mat mean;
    cv::boxFilter(plane, mean, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT);
    return mean;
}

// The size at which the fast guided filter fits its coefficients for a full size.
cv::Size guided_fit_size(cv::Size full, int subsample) {
    const int s = std::max(subsample, 1);
    return {std::max((full.width + s - 1) / s, 1), std::max((full.height + s - 1) / s, 1)};
}

// The colour guided filter steered by `guide` (CV_8UC3) of a plane given at the fitting size
// (`p`, CV_32F, guided_fit_size of the guide's); its coefficients are fitted at that size and
// applied to the full-size guide. `finish` maps each output value (the contrast stretch), and the
// result goes to `out`, the guide's width × height floats.
template <class Finish>
void fast_guided_planes(const cv::Mat& guide, const cv::Mat& p, int radius, double regularisation, int subsample,
                        Finish finish, float* out) {
    const int s = std::max(subsample, 1);
    const cv::Size full = guide.size();
    const cv::Size small = p.size();
    const int r = std::max(static_cast<int>(std::lround(double(radius) / s)), radius > 0 ? 1 : 0);
    // The guide is scaled down in floating point (rounded to whole colour steps at the small scale,
    // a linear fit would no longer be exact), bilinearly as the plane is: the fit needs the two to
    // agree, not a fine picture.
    cv::Mat colours;
    guide.convertTo(colours, CV_32FC3);
    if (small != full) cv::resize(colours, colours, small, 0, 0, cv::INTER_LINEAR);
    cv::Mat I[3];
    cv::split(colours, I);
    const cv::Mat mean_p = box_mean(p, r);
    cv::Mat mean_I[3];
    cv::Mat cov_Ip[3];
    for (int c = 0; c < 3; ++c) {
        mean_I[c] = box_mean(I[c], r);
        cov_Ip[c] = box_mean(I[c].mul(p), r) - mean_I[c].mul(mean_p);
    }
    // The colours' covariance in each window: the upper triangle 00 01 02 11 12 22.
    constexpr int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    cv::Mat var[6];
    for (int k = 0; k < 6; ++k) {
        const auto [i, j] = pairs[k];
        var[k] = box_mean(I[i].mul(I[j]), r) - mean_I[i].mul(mean_I[j]);
    }
    // Each window's fit: a = (Σ + εE)⁻¹ cov(I, p), b = mean(p) − a · mean(I).
    cv::Mat a[3] = {cv::Mat(small, CV_32F), cv::Mat(small, CV_32F), cv::Mat(small, CV_32F)};
    cv::Mat b(small, CV_32F);
    for (int y = 0; y < small.height; ++y) {
        const float* v[6];
        for (int k = 0; k < 6; ++k) v[k] = var[k].ptr<float>(y);
        const float* cv_[3] = {cov_Ip[0].ptr<float>(y), cov_Ip[1].ptr<float>(y), cov_Ip[2].ptr<float>(y)};
        const float* mI[3] = {mean_I[0].ptr<float>(y), mean_I[1].ptr<float>(y), mean_I[2].ptr<float>(y)};
        const float* mp = mean_p.ptr<float>(y);
        float* ar[3] = {a[0].ptr<float>(y), a[1].ptr<float>(y), a[2].ptr<float>(y)};
        float* br = b.ptr<float>(y);
        for (int x = 0; x < small.width; ++x) {
            const double s00 = v[0][x] + regularisation, s01 = v[1][x], s02 = v[2][x];
            const double s11 = v[3][x] + regularisation, s12 = v[4][x], s22 = v[5][x] + regularisation;
            // The inverse by cofactors (the matrix is symmetric).
            const double i00 = s11 * s22 - s12 * s12, i01 = s02 * s12 - s01 * s22, i02 = s01 * s12 - s02 * s11;
            const double i11 = s00 * s22 - s02 * s02, i12 = s01 * s02 - s00 * s12, i22 = s00 * s11 - s01 * s01;
            const double det = s00 * i00 + s01 * i01 + s02 * i02;
            const double c0 = cv_[0][x], c1 = cv_[1][x], c2 = cv_[2][x];
            const double a0 = (i00 * c0 + i01 * c1 + i02 * c2) / det;
            const double a1 = (i01 * c0 + i11 * c1 + i12 * c2) / det;
            const double a2 = (i02 * c0 + i12 * c1 + i22 * c2) / det;
            ar[0][x] = static_cast<float>(a0);
            ar[1][x] = static_cast<float>(a1);
            ar[2][x] = static_cast<float>(a2);
            br[x] = static_cast<float>(mp[x] - a0 * mI[0][x] - a1 * mI[1][x] - a2 * mI[2][x]);
        }
    }
    // The four coefficient planes are scaled up in one pass, interleaved.
    const cv::Mat means[4] = {box_mean(a[0], r), box_mean(a[1], r), box_mean(a[2], r), box_mean(b, r)};
    cv::Mat coefficients;
    cv::merge(means, 4, coefficients);
    if (small != full) cv::resize(coefficients, coefficients, full, 0, 0, cv::INTER_LINEAR);
    // q = mean(a) · I + mean(b) on the full-size guide, written to `out` row by row.
    for (int y = 0; y < full.height; ++y) {
        const auto* g = guide.ptr<std::uint8_t>(y);
        const float* k = coefficients.ptr<float>(y);
        float* row = out + std::size_t(y) * full.width;
        for (int x = 0; x < full.width; ++x, k += 4)
            row[x] = finish(k[0] * g[3 * x] + k[1] * g[3 * x + 1] + k[2] * g[3 * x + 2] + k[3]);
    }
}

}  // namespace

bool contrib_guided_filter_available() { return contrib_guided_filter() != nullptr; }

std::pair<std::uint32_t, std::uint32_t> matte_model_input_size(bool landscape) {
    return landscape ? std::pair<std::uint32_t, std::uint32_t>{256, 144}
                     : std::pair<std::uint32_t, std::uint32_t>{256, 256};
}

int matte_guide_radius(std::uint32_t width, std::uint32_t height) {
    return std::max(3, static_cast<int>(round_half_even(std::min(width, height) / 150.0)));
}

std::vector<float> guided_filter(std::string_view rgb, const std::vector<float>& plane, std::uint32_t width,
                                 std::uint32_t height, int radius, double regularisation) {
    const std::size_t pixels = std::size_t{width} * height;
    if (pixels == 0 || rgb.size() != pixels * 3 || plane.size() != pixels || radius < 0) return {};
    const cv::Mat guide(static_cast<int>(height), static_cast<int>(width), CV_8UC3, const_cast<char*>(rgb.data()));
    const cv::Mat input(static_cast<int>(height), static_cast<int>(width), CV_32F, const_cast<float*>(plane.data()));
    if (!contrib_guided_filter()) return {};
    const cv::Mat refined = guided_filter_planes(guide, input, radius, regularisation);
    return {refined.ptr<float>(0), refined.ptr<float>(0) + pixels};
}

std::vector<float> fast_guided_filter(std::string_view rgb, const std::vector<float>& plane, std::uint32_t width,
                                      std::uint32_t height, int radius, double regularisation, int subsample) {
    const std::size_t pixels = std::size_t{width} * height;
    if (pixels == 0 || rgb.size() != pixels * 3 || plane.size() != pixels || radius < 0) return {};
    const cv::Mat guide(static_cast<int>(height), static_cast<int>(width), CV_8UC3, const_cast<char*>(rgb.data()));
    const cv::Mat input(static_cast<int>(height), static_cast<int>(width), CV_32F, const_cast<float*>(plane.data()));
    cv::Mat fit = input;
    const cv::Size small = guided_fit_size(input.size(), subsample);
    if (small != input.size()) cv::resize(input, fit, small, 0, 0, cv::INTER_LINEAR);
    std::vector<float> refined(pixels);
    fast_guided_planes(
        guide, fit, radius, regularisation, subsample, [](float v) { return v; }, refined.data());
    return refined;
}

int matte_guide_subsample(int radius) { return std::max(radius / 2, 1); }

std::uint32_t matte_paste_left(const MatteGeometry& geometry) {
    if (geometry.width >= geometry.full_width) return 0;
    return std::min(geometry.x, geometry.full_width - geometry.width);
}

struct PersonMatter::Impl {
    MatteGeometry geometry;
    std::uint32_t model_width = 0;
    std::uint32_t model_height = 0;
    int radius = 3;
    std::uint32_t left = 0;
    std::optional<cv::Mat> state;  // the last alpha at column size
};

PersonMatter::PersonMatter() : impl_(std::make_unique<Impl>()) {}
PersonMatter::~PersonMatter() = default;

Result<std::unique_ptr<PersonMatter>> PersonMatter::open(const MatteGeometry& geometry, bool landscape) {
    if (geometry.width == 0 || geometry.height == 0 || geometry.height > geometry.full_height ||
        geometry.width > geometry.full_width)
        return fail(AppError::invalid(fmt::format("The matte column {}x{} does not fit the frame {}x{}", geometry.width,
                                                  geometry.height, geometry.full_width, geometry.full_height)));
    std::unique_ptr<PersonMatter> matter(new PersonMatter());
    auto& impl = *matter->impl_;
    impl.geometry = geometry;
    std::tie(impl.model_width, impl.model_height) = matte_model_input_size(landscape);
    impl.radius = matte_guide_radius(geometry.width, geometry.height);
    impl.left = matte_paste_left(geometry);
    return matter;
}

std::pair<std::uint32_t, std::uint32_t> PersonMatter::model_size() const {
    return {impl_->model_width, impl_->model_height};
}

Result<std::string> PersonMatter::model_input(std::string_view rgb) const {
    const auto& g = impl_->geometry;
    if (rgb.size() != std::size_t{g.width} * g.height * 3)
        return fail(AppError::invalid(
            fmt::format("A matte frame holds {} bytes, not {}", rgb.size(), std::size_t{g.width} * g.height * 3)));
    std::string small(std::size_t{impl_->model_width} * impl_->model_height * 3, '\0');
    try {
        const cv::Mat frame(static_cast<int>(g.height), static_cast<int>(g.width), CV_8UC3,
                            const_cast<char*>(rgb.data()));
        cv::Mat out(static_cast<int>(impl_->model_height), static_cast<int>(impl_->model_width), CV_8UC3, small.data());
        cv::resize(frame, out, out.size(), 0, 0, cv::INTER_AREA);
    } catch (const cv::Exception& e) {
        return fail(AppError::tool(opencv_reason(e)));
    }
    return small;
}

Result<std::vector<float>> PersonMatter::refine(std::string_view rgb, std::string_view probability) const {
    const auto& impl = *impl_;
    const auto& g = impl.geometry;
    const std::size_t column_bytes = std::size_t{g.width} * g.height * 3;
    if (rgb.size() != column_bytes)
        return fail(AppError::invalid(fmt::format("A matte frame holds {} bytes, not {}", rgb.size(), column_bytes)));
    if (probability.size() != std::size_t{impl.model_width} * impl.model_height)
        return fail(AppError::invalid(fmt::format("A person probability holds {} bytes, not {}", probability.size(),
                                                  std::size_t{impl.model_width} * impl.model_height)));
    std::vector<float> alpha(std::size_t{g.width} * g.height);
    try {
        const cv::Mat frame(static_cast<int>(g.height), static_cast<int>(g.width), CV_8UC3,
                            const_cast<char*>(rgb.data()));
        const cv::Mat bytes(static_cast<int>(impl.model_height), static_cast<int>(impl.model_width), CV_8U,
                            const_cast<char*>(probability.data()));
        cv::Mat plane;
        bytes.convertTo(plane, CV_32F, 1.0 / 255.0);
        // The probability goes straight from the model's size to the size the filter fits at;
        // only the filter's result is computed at column size.
        const int subsample = matte_guide_subsample(impl.radius);
        cv::Mat fit;
        cv::resize(plane, fit, guided_fit_size(frame.size(), subsample), 0, 0, cv::INTER_LINEAR);
        // Clamped to 0..1 and stretched: the stretch maps 0 below 0 and 1 above 1, so one clamp
        // after it does both.
        fast_guided_planes(
            frame, fit, impl.radius, guide_regularisation, subsample,
            [](float v) { return std::clamp((v - stretch_floor) / stretch_span, 0.0F, 1.0F); }, alpha.data());
    } catch (const cv::Exception& e) {
        return fail(AppError::tool(opencv_reason(e)));
    }
    return alpha;
}

Status PersonMatter::next(const std::vector<float>& alpha, std::string& grey) {
    auto& impl = *impl_;
    const auto& g = impl.geometry;
    if (alpha.size() != std::size_t{g.width} * g.height)
        return fail(AppError::invalid(
            fmt::format("A matte alpha holds {} values, not {}", alpha.size(), std::size_t{g.width} * g.height)));
    if (!impl.state) {
        impl.state =
            cv::Mat(static_cast<int>(g.height), static_cast<int>(g.width), CV_32F, const_cast<float*>(alpha.data()))
                .clone();
    } else {
        cv::Mat& s = *impl.state;
        for (int y = 0; y < s.rows; ++y) {
            float* sr = s.ptr<float>(y);
            const float* ar = alpha.data() + std::size_t(y) * g.width;
            for (int x = 0; x < s.cols; ++x) {
                const float d = std::abs(ar[x] - sr[x]);
                const float w = std::clamp(static_cast<float>(matte_smoothing_base) + 3.0F * d, 0.0F, 1.0F);
                sr[x] = w * ar[x] + (1.0F - w) * sr[x];
            }
        }
    }
    grey.assign(std::size_t{g.full_width} * g.full_height, '\0');
    const cv::Mat& s = *impl.state;
    for (int y = 0; y < s.rows; ++y) {
        const float* sr = s.ptr<float>(y);
        char* row = grey.data() + std::size_t(y) * g.full_width + impl.left;
        for (int x = 0; x < s.cols; ++x)
            row[x] = static_cast<char>(static_cast<std::uint8_t>(std::clamp(sr[x], 0.0F, 1.0F) * 255.0F + 0.5F));
    }
    return {};
}

Status PersonMatter::next(std::string_view rgb, std::string_view probability, std::string& grey) {
    auto alpha = TRY(refine(rgb, probability));
    return next(alpha, grey);
}

}  // namespace qb::autoedit
