// The only file that includes OpenCV: its headers are heavy, so they stay out of the unity batch
// and out of every header.
#include "autoedit/matte_net.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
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

}  // namespace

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

namespace {

// The mean of each window of 2 × radius + 1 pixels, mirrored at the edges.
cv::Mat window_mean(const cv::Mat& plane, int radius) {
    cv::Mat mean;
    cv::boxFilter(plane, mean, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT);
    return mean;
}

// The guided filter on OpenCV planes: `guide` CV_8UC3, `plane` CV_32F, the result CV_32F.
cv::Mat guided_filter_planes(const cv::Mat& guide, const cv::Mat& plane, int radius, double regularisation) {
    cv::Mat guide_float;
    guide.convertTo(guide_float, CV_32F);
    std::vector<cv::Mat> colour;
    cv::split(guide_float, colour);
    const cv::Mat mean_p = window_mean(plane, radius);
    std::array<cv::Mat, 3> mean_i;
    std::array<cv::Mat, 3> cov_ip;
    for (int c = 0; c < 3; ++c) {
        mean_i[c] = window_mean(colour[c], radius);
        cov_ip[c] = window_mean(colour[c].mul(plane), radius) - mean_i[c].mul(mean_p);
    }
    // The colours' covariance, its upper triangle: 00 01 02 11 12 22.
    std::array<cv::Mat, 6> var;
    {
        int k = 0;
        for (int c = 0; c < 3; ++c)
            for (int d = c; d < 3; ++d, ++k) {
                var[k] = window_mean(colour[c].mul(colour[d]), radius) - mean_i[c].mul(mean_i[d]);
                if (c == d) var[k] += regularisation;
            }
    }
    std::array<cv::Mat, 3> a;
    for (auto& m : a) m.create(plane.size(), CV_32F);
    cv::Mat b(plane.size(), CV_32F);
    for (int y = 0; y < plane.rows; ++y) {
        std::array<const float*, 6> v{};
        for (int k = 0; k < 6; ++k) v[k] = var[k].ptr<float>(y);
        std::array<const float*, 3> cov{cov_ip[0].ptr<float>(y), cov_ip[1].ptr<float>(y), cov_ip[2].ptr<float>(y)};
        std::array<const float*, 3> mi{mean_i[0].ptr<float>(y), mean_i[1].ptr<float>(y), mean_i[2].ptr<float>(y)};
        std::array<float*, 3> ar{a[0].ptr<float>(y), a[1].ptr<float>(y), a[2].ptr<float>(y)};
        const float* mp = mean_p.ptr<float>(y);
        float* br = b.ptr<float>(y);
        for (int x = 0; x < plane.cols; ++x) {
            // The symmetric 3 × 3 inverse by cofactors, in double: a window of nearly one colour
            // leaves the matrix close to singular.
            const double s00 = v[0][x], s01 = v[1][x], s02 = v[2][x], s11 = v[3][x], s12 = v[4][x], s22 = v[5][x];
            const double i00 = s11 * s22 - s12 * s12, i01 = s02 * s12 - s01 * s22, i02 = s01 * s12 - s02 * s11;
            const double i11 = s00 * s22 - s02 * s02, i12 = s01 * s02 - s00 * s12, i22 = s00 * s11 - s01 * s01;
            const double det = s00 * i00 + s01 * i01 + s02 * i02;
            const double c0 = cov[0][x], c1 = cov[1][x], c2 = cov[2][x];
            double a0 = 0, a1 = 0, a2 = 0;
            if (det != 0 && std::isfinite(det)) {
                a0 = (i00 * c0 + i01 * c1 + i02 * c2) / det;
                a1 = (i01 * c0 + i11 * c1 + i12 * c2) / det;
                a2 = (i02 * c0 + i12 * c1 + i22 * c2) / det;
            }
            ar[0][x] = static_cast<float>(a0);
            ar[1][x] = static_cast<float>(a1);
            ar[2][x] = static_cast<float>(a2);
            br[x] = static_cast<float>(mp[x] - (a0 * mi[0][x] + a1 * mi[1][x] + a2 * mi[2][x]));
        }
    }
    cv::Mat refined = window_mean(b, radius);
    for (int c = 0; c < 3; ++c) refined += window_mean(a[c], radius).mul(colour[c]);
    return refined;
}

}  // namespace

std::vector<float> guided_filter(std::string_view rgb, const std::vector<float>& plane, std::uint32_t width,
                                 std::uint32_t height, int radius, double regularisation) {
    const std::size_t pixels = std::size_t{width} * height;
    if (pixels == 0 || rgb.size() != pixels * 3 || plane.size() != pixels || radius < 0) return {};
    const cv::Mat guide(static_cast<int>(height), static_cast<int>(width), CV_8UC3, const_cast<char*>(rgb.data()));
    const cv::Mat input(static_cast<int>(height), static_cast<int>(width), CV_32F, const_cast<float*>(plane.data()));
    const cv::Mat refined = guided_filter_planes(guide, input, radius, regularisation);
    return {refined.ptr<float>(0), refined.ptr<float>(0) + pixels};
}

std::uint32_t matte_paste_left(const MatteGeometry& geometry) {
    if (geometry.width >= geometry.full_width) return 0;
    return std::min(geometry.x, geometry.full_width - geometry.width);
}

struct PersonMatter::Impl {
    cv::dnn::Net net;
    MatteGeometry geometry;
    std::uint32_t model_width = 0;
    std::uint32_t model_height = 0;
    int radius = 3;
    std::uint32_t left = 0;
    std::optional<cv::Mat> state;  // the last alpha at column size
};

PersonMatter::PersonMatter() : impl_(std::make_unique<Impl>()) {}
PersonMatter::~PersonMatter() = default;

Result<std::unique_ptr<PersonMatter>> PersonMatter::open(const std::filesystem::path& model,
                                                         const MatteGeometry& geometry) {
    if (geometry.width == 0 || geometry.height == 0 || geometry.height > geometry.full_height ||
        geometry.width > geometry.full_width)
        return fail(AppError::invalid(fmt::format("The matte column {}x{} does not fit the frame {}x{}", geometry.width,
                                                  geometry.height, geometry.full_width, geometry.full_height)));
    std::unique_ptr<PersonMatter> matter(new PersonMatter());
    auto& impl = *matter->impl_;
    try {
        impl.net = cv::dnn::readNetFromONNX(model.string());
        if (impl.net.empty()) return fail(AppError::tool("ERR_MODEL the model holds no network"));
        impl.net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        impl.net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    } catch (const cv::Exception& e) {
        return fail(AppError::tool("ERR_MODEL " + opencv_reason(e)));
    }
    impl.geometry = geometry;
    std::tie(impl.model_width, impl.model_height) = matte_model_input_size(geometry.width, geometry.height);
    impl.radius = matte_guide_radius(geometry.width, geometry.height);
    impl.left = matte_paste_left(geometry);
    return matter;
}

Status PersonMatter::next(std::string_view rgb, std::string& grey) {
    auto& impl = *impl_;
    const auto& g = impl.geometry;
    const std::size_t column_bytes = std::size_t{g.width} * g.height * 3;
    if (rgb.size() != column_bytes)
        return fail(AppError::invalid(fmt::format("A matte frame holds {} bytes, not {}", rgb.size(), column_bytes)));
    try {
        const cv::Mat frame(static_cast<int>(g.height), static_cast<int>(g.width), CV_8UC3,
                            const_cast<char*>(rgb.data()));
        cv::Mat small;
        cv::resize(frame, small, cv::Size(static_cast<int>(impl.model_width), static_cast<int>(impl.model_height)), 0,
                   0, cv::INTER_AREA);
        // 0..255 to −1..1, as channel planes of one batch.
        const cv::Mat blob = cv::dnn::blobFromImage(small, 1.0 / 127.5, cv::Size(), cv::Scalar(127.5, 127.5, 127.5),
                                                    false, false, CV_32F);
        impl.net.setInput(blob);
        cv::Mat out = impl.net.forward();
        if (out.dims != 4 || out.size[0] < 1 || out.size[1] < 1)
            return fail(AppError::tool("the model's output is not one picture plane"));
        const cv::Mat plane(out.size[2], out.size[3], CV_32F, out.ptr<float>(0, 0));
        cv::Mat alpha;
        cv::resize(plane, alpha, cv::Size(static_cast<int>(g.width), static_cast<int>(g.height)), 0, 0,
                   cv::INTER_LINEAR);
        const cv::Mat refined = guided_filter_planes(frame, alpha, impl.radius, guide_regularisation);
        cv::Mat clamped = cv::min(cv::max(refined, 0.0), 1.0);
        cv::Mat stretched = (clamped - stretch_floor) / stretch_span;
        stretched = cv::min(cv::max(stretched, 0.0), 1.0);
        if (!impl.state) {
            impl.state = stretched.clone();
        } else {
            cv::Mat& s = *impl.state;
            for (int y = 0; y < s.rows; ++y) {
                float* sr = s.ptr<float>(y);
                const float* ar = stretched.ptr<float>(y);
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
    } catch (const cv::Exception& e) {
        return fail(AppError::tool(opencv_reason(e)));
    }
    return {};
}

}  // namespace qb::autoedit
