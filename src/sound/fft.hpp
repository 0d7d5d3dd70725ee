// The one FFT of the analyses: a 1,024-point real-to-complex transform in single precision on
// FFTW, planned once per process and shared by every thread.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace qb::sound {

// The transform's size and the number of its non-redundant output bins.
inline constexpr std::size_t fft_size = 1024;
inline constexpr std::size_t fft_bins = fft_size / 2 + 1;

// One thread's working buffers for the shared plan. The transform is unscaled, as FFTW gives it.
class RealFft {
public:
    RealFft();
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // The 1,024 input samples; the transform overwrites nothing here.
    std::span<float> input();
    // Transforms the input; the result holds fft_bins values.
    std::span<const std::complex<float>> transform();

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

}  // namespace qb::sound
