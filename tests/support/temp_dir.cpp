#include "support/temp_dir.hpp"

#include <cstdlib>
#include <string>

namespace qb::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qb-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = std::filesystem::weakly_canonical(tmpl);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace qb::test
