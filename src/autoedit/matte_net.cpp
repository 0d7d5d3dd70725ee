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

}  // namespace

bool contrib_guided_filter_available() { return contrib_guided_filter() != nullptr; }

std::pair<std::uint32_t, std::uint32_t> matte_model_input_size(std::uint32_t width, std::uint32_t height, double side) {
    const double k = side / std::max<double>(std::min(width, height), 1.0);
    auto scaled = [&](std::uint32_t n) {
        return static_cast<std::uint32_t>(std::max(32.0, round_half_even(n * k / 32.0) * 32.0));
    };
    return {scaled(width), scaled(height)};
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

Result<std::unique_ptr<PersonMatter>> PersonMatter::open(const MatteGeometry& geometry) {
    if (geometry.width == 0 || geometry.height == 0 || geometry.height > geometry.full_height ||
        geometry.width > geometry.full_width)
        return fail(AppError::invalid(fmt::format("The matte column {}x{} does not fit the frame {}x{}", geometry.width,
                                                  geometry.height, geometry.full_width, geometry.full_height)));
    std::unique_ptr<PersonMatter> matter(new PersonMatter());
    auto& impl = *matter->impl_;
    impl.geometry = geometry;
    std::tie(impl.model_width, impl.model_height) = matte_model_input_size(geometry.width, geometry.height);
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
        cv::Mat scaled;
        cv::resize(plane, scaled, cv::Size(static_cast<int>(g.width), static_cast<int>(g.height)), 0, 0,
                   cv::INTER_LINEAR);
        const cv::Mat refined = guided_filter_planes(frame, scaled, impl.radius, guide_regularisation);
        cv::Mat clamped = cv::min(cv::max(refined, 0.0), 1.0);
        cv::Mat stretched = (clamped - stretch_floor) / stretch_span;
        cv::Mat out(static_cast<int>(g.height), static_cast<int>(g.width), CV_32F, alpha.data());
        cv::Mat(cv::min(cv::max(stretched, 0.0), 1.0)).copyTo(out);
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
