// The only file that includes dlib: its headers are heavy, so they stay out of the unity batch
// and out of every header.
#include "autoedit/face_detector.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

namespace qb::autoedit {

namespace {

// The 68-point scheme numbers the eyes' outlines 36 to 47.
constexpr unsigned long first_eye_point = 36;
constexpr unsigned long last_eye_point = 47;

double round_to(double value, double scale) { return std::round(value * scale) / scale; }

// The landmark models read so far, by path: reading the 100 MB model takes about a second.
std::shared_ptr<const dlib::shape_predictor> landmark_model_for(const std::filesystem::path& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const dlib::shape_predictor>> models;
    {
        std::lock_guard lock(mutex);
        if (auto it = models.find(path.string()); it != models.end()) return it->second;
    }
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return nullptr;
    auto model = std::make_shared<dlib::shape_predictor>();
    try {
        dlib::deserialize(path.string()) >> *model;
    } catch (const std::exception&) {
        // Not a landmark model: the faces go without their eye lines.
        return nullptr;
    }
    if (model->num_parts() <= last_eye_point) return nullptr;
    std::lock_guard lock(mutex);
    models.insert_or_assign(path.string(), model);
    return model;
}

}  // namespace

struct FaceDetector::Impl {
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    std::shared_ptr<const dlib::shape_predictor> landmarks;
    dlib::array2d<unsigned char> gray;
    dlib::array2d<unsigned char> doubled;
    dlib::pyramid_down<2> pyramid;
};

FaceDetector::FaceDetector(const std::filesystem::path& landmark_model) : impl_(std::make_unique<Impl>()) {
    impl_->landmarks = landmark_model_for(landmark_model);
}

FaceDetector::~FaceDetector() = default;

bool FaceDetector::has_landmarks() const { return impl_->landmarks != nullptr; }

std::vector<FaceBox> FaceDetector::detect(std::string_view rgb, std::uint32_t width, std::uint32_t height) {
    auto& gray = impl_->gray;
    gray.set_size(height, width);
    const auto* bytes = reinterpret_cast<const unsigned char*>(rgb.data());
    for (std::uint32_t row = 0; row < height; ++row) {
        const auto* pixel = bytes + static_cast<std::size_t>(row) * width * 3;
        for (std::uint32_t col = 0; col < width; ++col, pixel += 3)
            gray[row][col] = static_cast<unsigned char>((77u * pixel[0] + 150u * pixel[1] + 29u * pixel[2]) >> 8);
    }
    // The detector's window is 80 pixels. A frame in which it finds nothing is looked at once
    // more at twice its size, which finds the faces of 40 to 80 pixels; frames with a face of
    // the window's size are not, since that pass costs four times as much.
    std::vector<dlib::rect_detection> detections;
    impl_->detector(gray, detections, 0.0);
    const bool doubled = detections.empty();
    if (doubled) {
        dlib::pyramid_up(gray, impl_->doubled, impl_->pyramid);
        impl_->detector(impl_->doubled, detections, 0.0);
    }
    const auto& searched = doubled ? impl_->doubled : gray;

    std::vector<FaceBox> faces;
    faces.reserve(detections.size());
    const double fw = width;
    const double fh = height;
    for (const auto& found : detections) {
        const auto box =
            doubled ? impl_->pyramid.rect_down(dlib::drectangle(found.rect)) : dlib::drectangle(found.rect);
        FaceBox face;
        face.x = round_to(box.left() / fw, 1e4);
        face.y = round_to(box.top() / fh, 1e4);
        face.w = round_to((box.right() - box.left()) / fw, 1e4);
        face.h = round_to((box.bottom() - box.top()) / fh, 1e4);
        face.score = round_to(face_score_from_margin(found.detection_confidence), 1e3);
        if (impl_->landmarks) {
            const auto shape = (*impl_->landmarks)(searched, found.rect);
            if (shape.num_parts() > last_eye_point) {
                double sum = 0;
                for (auto k = first_eye_point; k <= last_eye_point; ++k)
                    sum += doubled ? impl_->pyramid.point_down(dlib::dpoint(shape.part(k))).y()
                                   : static_cast<double>(shape.part(k).y());
                face.eye_y = round_to(sum / static_cast<double>(last_eye_point - first_eye_point + 1) / fh, 1e4);
            }
        }
        faces.push_back(face);
    }
    return faces;
}

bool FaceDetector::confirms(std::string_view rgb, std::uint32_t width, std::uint32_t height, const FaceBox& candidate) {
    // The detector's window is 80 pixels: the box is scaled to twice that, which leaves room
    // for the box's edges to differ from dlib's.
    constexpr double span = 2.5;
    constexpr double box_pixels = 160.0;
    const double box_w = candidate.w * width;
    const double box_h = candidate.h * height;
    const double side = std::max(box_w, box_h) * span;
    if (!(side >= 2) || width < 2 || height < 2) return false;
    const double cx = (candidate.x + candidate.w / 2) * width;
    const double cy = (candidate.y + candidate.h / 2) * height;
    const long left = std::lround(std::clamp(cx - side / 2, 0.0, std::max(0.0, width - side)));
    const long top = std::lround(std::clamp(cy - side / 2, 0.0, std::max(0.0, height - side)));
    const long right = std::min<long>(width, left + std::lround(side));
    const long bottom = std::min<long>(height, top + std::lround(side));
    if (right - left < 2 || bottom - top < 2) return false;

    dlib::array2d<unsigned char> crop(bottom - top, right - left);
    const auto* bytes = reinterpret_cast<const unsigned char*>(rgb.data());
    for (long row = top; row < bottom; ++row) {
        const auto* pixel = bytes + (static_cast<std::size_t>(row) * width + left) * 3;
        for (long col = left; col < right; ++col, pixel += 3)
            crop[row - top][col - left] =
                static_cast<unsigned char>((77u * pixel[0] + 150u * pixel[1] + 29u * pixel[2]) >> 8);
    }
    const double scale = box_pixels / std::max(box_w, box_h);
    dlib::array2d<unsigned char> scaled(std::max(2L, std::lround((bottom - top) * scale)),
                                        std::max(2L, std::lround((right - left) * scale)));
    dlib::resize_image(crop, scaled);
    const double sx = static_cast<double>(scaled.nc()) / static_cast<double>(right - left);
    const double sy = static_cast<double>(scaled.nr()) / static_cast<double>(bottom - top);
    std::vector<dlib::rect_detection> detections;
    impl_->detector(scaled, detections, 0.0);
    for (const auto& found : detections) {
        const double fx = left + (found.rect.left() + found.rect.right()) / 2.0 / sx;
        const double fy = top + (found.rect.top() + found.rect.bottom()) / 2.0 / sy;
        const double fw = found.rect.width() / sx;
        if (fx >= cx - box_w / 2 && fx <= cx + box_w / 2 && fy >= cy - box_h / 2 && fy <= cy + box_h / 2 &&
            fw >= box_w / 2 && fw <= box_w * 2)
            return true;
    }
    return false;
}

}  // namespace qb::autoedit
