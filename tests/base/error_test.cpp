/*
 * Pins down the error type that fallible calls hand back: its two texts, its cause, and the way
 * TRY carries it up through callers. The display and debug texts are compared word for word, so a
 * changed prefix or quote fails here. Three small functions below chain fallible steps to show
 * that an error from any step ends the caller and arrives unchanged.
 */
#include "base/error.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base.hpp"

namespace qb {
namespace {

// One error with both of its texts: display may put a prefix before the message, while debug names
// the kind and quotes the message.
struct DisplayCase {
    AppError error;
    std::string display;
    std::string debug;
};

TEST(AppError, DisplayAndDebugTexts) {
    // Invalid, tool and other errors display their bare message, so an empty message gives an
    // empty text; cancelled takes no message and has a fixed one.
    const DisplayCase cases[] = {
        {AppError::db("UNIQUE constraint failed: media.path", 2067), "Database: UNIQUE constraint failed: media.path",
         "Db(\"UNIQUE constraint failed: media.path\")"},
        {AppError::io("No such file or directory (os error 2)", 2), "File: No such file or directory (os error 2)",
         "Io(\"No such file or directory (os error 2)\")"},
        {AppError::json("expected value at line 1 column 2"), "JSON: expected value at line 1 column 2",
         "Json(\"expected value at line 1 column 2\")"},
        {AppError::not_found("Job does not exist."), "NOT_FOUND: Job does not exist.",
         "NotFound(\"Job does not exist.\")"},
        {AppError::invalid("The job has already finished."), "The job has already finished.",
         "Invalid(\"The job has already finished.\")"},
        {AppError::tool("ffmpeg failed"), "ffmpeg failed", "Tool(\"ffmpeg failed\")"},
        {AppError::secret("no keyring"), "Key storage: no keyring", "Secret(\"no keyring\")"},
        {AppError::other(""), "", "Other(\"\")"},
        {AppError::invalid(""), "", "Invalid(\"\")"},
        {AppError::tool(""), "", "Tool(\"\")"},
        {AppError::cancelled(), "Cancelled by user", "Cancelled"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(AppError, OnlyWrappedKindsHaveACause) {
    EXPECT_TRUE(AppError::db("x").has_cause());
    EXPECT_TRUE(AppError::io("x").has_cause());
    EXPECT_TRUE(AppError::json("x").has_cause());
    EXPECT_FALSE(AppError::not_found("x").has_cause());
    EXPECT_FALSE(AppError::cancelled().has_cause());
}

TEST(AppError, MissingFileCarriesTheOsCode) {
    auto r = base::read_file("/nonexistent/definitely/missing.txt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(r.error().display(), "File: No such file or directory (os error 2)");
    // The cause code is the same number 2 that the display text ends with.
    EXPECT_EQ(r.error().cause_code(), ENOENT);
}

Result<int> half(int v) {
    if (v % 2) return fail(AppError::invalid("odd"));
    return v / 2;
}
// TRY is used for its early return alone; the halved value is dropped.
Status check_even(int v) {
    TRY(half(v));
    return {};
}
// Either step can fail: 8 gives 4 and then 2, while 6 gives 3, which the second call refuses as
// odd.
Result<int> quarter(int v) {
    auto h = TRY(half(v));
    return TRY(half(h));
}

TEST(AppError, TryPassesErrorsUp) {
    EXPECT_EQ(*quarter(8), 2);
    EXPECT_EQ(quarter(6).error().display(), "odd");
    EXPECT_TRUE(check_even(4));
    EXPECT_EQ(check_even(3).error().kind(), ErrorKind::Invalid);
}

}  // namespace
}  // namespace qb
