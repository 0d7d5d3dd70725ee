// The editor's sound effects and the built-in library's recordings, prepared once for every test
// program of a build: decoding them all costs seconds, and the files never change.
#pragma once

#include <filesystem>

namespace qb::test {

// The shared folder, with every effect and library recording in place. The first caller of the
// build fills it; the others wait on a lock until it is whole, so no caller ever sees a file
// being written. Fails the calling test when the folder cannot be filled.
const std::filesystem::path& shared_sfx_library();

// Points `data_dir`'s sound-effect folder at the shared one, so that a stage that prepares the
// effects finds every file made and writes none.
void lend_sfx_library(const std::filesystem::path& data_dir);

}  // namespace qb::test
