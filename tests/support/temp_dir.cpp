/*
 * Makes a uniquely named folder under the system's temporary directory and removes it with the
 * object, and searches a folder tree for bytes.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <string>

#include "base/base.hpp"

namespace qb::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qb-test-XXXXXX").string();
    // mkdtemp writes the final name into the string itself.
    if (!::mkdtemp(tmpl.data())) std::abort();
    // Resolves symbolic links, so that tests can compare paths.
    path_ = std::filesystem::weakly_canonical(tmpl);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::filesystem::path> files_holding(const std::filesystem::path& root, const std::string& needle) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // Files that cannot be read are skipped.
        auto bytes = base::read_file(it->path());
        if (bytes && bytes->find(needle) != std::string::npos) found.push_back(it->path());
    }
    return found;
}

}  // namespace qb::test
