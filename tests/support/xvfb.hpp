// A private X server for tests that open real windows.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace qb::test {

// Xvfb on a free display number, ended with the object.
class Xvfb {
public:
    // Starts the server and waits until it accepts clients; the error names what went wrong.
    static Result<std::unique_ptr<Xvfb>> start(int width = 1600, int height = 1000);
    // The value for DISPLAY, e.g. ":7".
    const std::string& display() const { return display_; }

private:
    Xvfb() = default;
    std::unique_ptr<platform::Child> child_;
    std::string display_;
};

}  // namespace qb::test
