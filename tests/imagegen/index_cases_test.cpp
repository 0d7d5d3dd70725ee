// Runs tests/fixtures/imagegen/index_reading.cases: each input becomes the production's file and
// is loaded the way the image and clip stages load it.
#include <string>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "imagegen/clip_index.hpp"
#include "imagegen/image_index.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::imagegen {
namespace {

// The input with every "\xHH" turned into its byte, for inputs that are not UTF-8.
std::string unescape(std::string_view input) {
    std::string out;
    for (std::size_t k = 0; k < input.size(); ++k) {
        // An escape needs all four characters. A shorter rest at the end of the input, such as
        // "\x4", is copied as it stands.
        if (input.substr(k, 2) == "\\x" && k + 3 < input.size()) {
            int hi = base::hex_digit_value(input[k + 2]);
            int lo = base::hex_digit_value(input[k + 3]);
            // A character that is not a hex digit gives a negative value. The backslash is then
            // copied alone and the scan goes on with the x, so the text comes through unchanged.
            if (hi >= 0 && lo >= 0) {
                // For "\xC5" this is 12 * 16 + 5 = 197, one raw byte that need not be valid UTF-8.
                out += static_cast<char>(hi * 16 + lo);
                // Three here and one from the loop step past the four characters of the escape.
                k += 3;
                continue;
            }
        }
        out += input[k];
    }
    return out;
}

template <class T>
std::string outcome(const T& loaded) {
    // Loading reports no error, so a rejected file and one that spells out only default values
    // both read as "empty". Anything else is written back as compact JSON, which shows in the case
    // file exactly which fields survived.
    if (loaded == T{}) return "empty";
    auto text = json::write_compact(loaded);
    return text ? "ok: " + *text : "write failed: " + text.error().display();
}

TEST(IndexReading, CaseFile) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "imagegen" / "index_reading.cases",
                          [](const test::Case& c) -> std::string {
                              // Each case gets its own folder, so a file written by one cannot be
                              // loaded by the next.
                              test::TempDir dir;
                              const auto words = base::split_white(c.command);
                              if (words.empty()) throw std::runtime_error("no command");
                              // The first word picks the loader; an optional second word "escaped"
                              // asks for the byte escapes to be decoded.
                              const bool escaped = words.size() > 1 && words[1] == "escaped";
                              const std::string bytes = escaped ? unescape(c.input) : c.input;
                              const auto clips = production_clips_dir(dir.path(), "p1");
                              std::filesystem::create_directories(clips);
                              if (words[0] == "image") {
                                  auto file = image_index_path(dir.path(), "p1");
                                  std::filesystem::create_directories(file.parent_path());
                                  // The bytes go to disk directly and not through
                                  // save_image_index, which could only produce well-formed files.
                                  if (!base::write_file_atomic(file, bytes)) throw std::runtime_error("write failed");
                                  return outcome(load_image_index(dir.path(), "p1"));
                              }
                              if (words[0] == "clip") {
                                  if (!base::write_file_atomic(clips / "index.json", bytes))
                                      throw std::runtime_error("write failed");
                                  return outcome(load_clip_index(clips));
                              }
                              if (words[0] == "seen") {
                                  // The file name is written out here and has to match the one
                                  // load_seen_cache reads; under another name the input would
                                  // never be looked at.
                                  if (!base::write_file_atomic(clips / "seen-v5.json", bytes))
                                      throw std::runtime_error("write failed");
                                  return outcome(load_seen_cache(clips));
                              }
                              // A mistyped command throws, so it cannot pass for the outcome of a
                              // load.
                              throw std::runtime_error("unknown command " + std::string(words[0]));
                          });
}

}  // namespace
}  // namespace qb::imagegen
