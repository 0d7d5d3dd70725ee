#include "sound/fft.hpp"

#include <cstdlib>
#include <mutex>

#include <fftw3.h>

namespace qb::sound {

namespace {

// FFTW's planner is not thread-safe: every plan of the process is made under this lock. Running
// a plan on other arrays (fftwf_execute_dft_r2c) is safe from any thread.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

struct FloatDeleter {
    void operator()(void* p) const { fftwf_free(p); }
};

template <class T>
std::unique_ptr<T[], FloatDeleter> fftw_array(std::size_t count) {
    auto* p = static_cast<T*>(fftwf_malloc(sizeof(T) * count));
    if (!p) std::abort();
    return std::unique_ptr<T[], FloatDeleter>(p);
}

// The shared plan, made on first use with FFTW's own arrays. FFTW_ESTIMATE plans without
// measuring, so it neither takes long nor touches the arrays; the plan only ever runs on
// buffers from fftwf_malloc, which have the alignment it was planned for.
fftwf_plan shared_plan() {
    static fftwf_plan plan = [] {
        std::lock_guard lock(planner_mutex());
        auto in = fftw_array<float>(fft_size);
        auto out = fftw_array<fftwf_complex>(fft_bins);
        auto made = fftwf_plan_dft_r2c_1d(static_cast<int>(fft_size), in.get(), out.get(), FFTW_ESTIMATE);
        if (!made) std::abort();
        return made;
    }();
    return plan;
}

}  // namespace

struct RealFft::Buffers {
    std::unique_ptr<float[], FloatDeleter> in = fftw_array<float>(fft_size);
    std::unique_ptr<fftwf_complex[], FloatDeleter> out = fftw_array<fftwf_complex>(fft_bins);
};

RealFft::RealFft() : buffers_(std::make_unique<Buffers>()) { shared_plan(); }
RealFft::~RealFft() = default;

std::span<float> RealFft::input() { return {buffers_->in.get(), fft_size}; }

std::span<const std::complex<float>> RealFft::transform() {
    fftwf_execute_dft_r2c(shared_plan(), buffers_->in.get(), buffers_->out.get());
    // fftwf_complex is float[2], laid out exactly as std::complex<float>.
    return {reinterpret_cast<const std::complex<float>*>(buffers_->out.get()), fft_bins};
}

}  // namespace qb::sound
