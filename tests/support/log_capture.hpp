// Sends the application log into a folder of its own for one test and reads it back.
#pragma once

#include <string>

#include "support/temp_dir.hpp"

namespace qb::test {

// While it lives, log lines go to files in a temporary folder and not to standard output.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Everything written so far, as the "quillbay.log" file holds it.
    std::string text() const;

private:
    TempDir dir_;
};

}  // namespace qb::test
