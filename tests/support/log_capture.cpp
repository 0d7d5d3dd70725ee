/*
 * Moves the application log from standard output to a temporary folder and back.
 */
#include "support/log_capture.hpp"

#include "base/base.hpp"
#include "base/log.hpp"

namespace qb::test {

LogCapture::LogCapture() {
    log::set_stdout(false);
    log::init(dir_.path());
}

LogCapture::~LogCapture() {
    // Closed before dir_ is destroyed.
    log::close_files();
    log::set_stdout(true);
}

std::string LogCapture::text() const {
    // An unreadable log gives empty text.
    auto text = base::read_file(dir_.path() / "quillbay.log");
    return text ? *text : std::string();
}

}  // namespace qb::test
