// GTK sets the process locale from the environment; a locale with a decimal comma must change
// nothing in the JSON texts. The locale is compiled into a temporary folder, since a fresh
// machine has none but C installed.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "platform/platform.hpp"
#include "sample_records.hpp"
#include "support/temp_dir.hpp"

namespace qb::json {
namespace {

TEST(Locale, NumbersIgnoreADecimalCommaLocale) {
    test::TempDir dir;
    const auto target = dir.path() / "de_DE.UTF-8";
    auto made = platform::run_process({{"localedef", "-i", "de_DE", "-f", "UTF-8", target.string()}},
                                      std::chrono::seconds(120));
    ASSERT_TRUE(made) << made.error().display();
    if (!made->exit.success()) GTEST_SKIP() << "localedef could not build de_DE: " << made->stderr_text;

    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 0.5);

    auto text = write_compact(sample::Point{0.5, 1234.25});
    auto back = read_text<sample::Point>(R"({"x": 0.5, "y": 1e3})");
    auto error = read_text<sample::Point>(R"({"x": 0.5, "y": 2.5e-7, "x": 1})");

    std::setlocale(LC_ALL, saved.c_str());
    ::unsetenv("LOCPATH");
    // The locale really was in force: the C library printed a decimal comma.
    EXPECT_STREQ(printed, "0,5");
    ASSERT_TRUE(text && back);
    EXPECT_EQ(*text, R"({"x":0.5,"y":1234.25})");
    EXPECT_EQ(*back, (sample::Point{0.5, 1000}));
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().text(), "duplicate field `x` at line 1 column 27");
}

}  // namespace
}  // namespace qb::json
