#include "shell/embedded_ui.hpp"

#include <cstddef>

// The table itself is generated at build time from the interface's build output and compiled
// into its own library, so that rebuilding the page recompiles one file.
namespace qb::shell::detail {
extern const EmbeddedFile embedded_ui_files[];
extern const std::size_t embedded_ui_file_count;
}  // namespace qb::shell::detail

namespace qb::shell {

std::span<const EmbeddedFile> embedded_files() { return {detail::embedded_ui_files, detail::embedded_ui_file_count}; }

const EmbeddedFile* find_embedded_file(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    // A few dozen files: a straight scan costs nothing next to serving one of them.
    for (const EmbeddedFile& file : embedded_files()) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

}  // namespace qb::shell
