// The built web interface, compiled into the program, so that the window's page scheme and the
// loopback server serve the same files without anything unpacked to disk.
#pragma once

#include <span>
#include <string_view>

namespace qb::shell {

// One file of the built interface: its absolute path under the page's origin ("/index.html",
// "/assets/index-<hash>.js"), its MIME type without parameters (every text file is UTF-8) and
// its bytes, which live as long as the program.
struct EmbeddedFile {
    std::string_view path, mime, bytes;
};

// The file served at `path`, or nullptr when there is none; "/" and "" mean "/index.html".
// The path is matched exactly as given, so a request can only name a file of the table.
const EmbeddedFile* find_embedded_file(std::string_view path);

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> embedded_files();

}  // namespace qb::shell
