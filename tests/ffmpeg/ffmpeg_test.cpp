/*
 * Feeds fixed text to the helpers that read and write the text ffmpeg and ffprobe deal in, and
 * compares what comes back with hand-written answers. Most checks walk a small table in the test
 * body and name the failing row in the message. The probe reports, decoded sizes and expression
 * formatting take their rows from fixture files, so a new case there needs no new code. For the
 * case files a callback turns one command and its input into one string. The encoder cache is the
 * one place where the order of calls matters, because each step builds on what the last one
 * stored.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ffmpeg/expr.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/text.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"
#include "base/text.hpp"

namespace qb::ffmpeg {
namespace {

using nlohmann::json;

TEST(FfmpegText, LossyDecodingKeepsEverythingValid) {
    struct Case {
        std::string bytes, text;
    };
    // U+FFFD, the replacement character, written as its three UTF-8 bytes.
    const std::string fffd = "\xEF\xBF\xBD";
    // The number of replacements follows how far a sequence was valid. E2 80 is a good start that
    // lacks its last byte, so it gives one. ED may not be followed by A0, so each of the three
    // bytes is bad by itself and gives its own.
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xAC"},
        {"bad \xFF byte", "bad " + fffd + " byte"},
        {"\xC3", fffd},                                // cut off at the end
        {"\xE2\x80x", fffd + "x"},                     // a truncated sequence is one replacement
        {"\xED\xA0\x80", fffd + fffd + fffd},          // surrogates are not UTF-8
        {"\xC0\xAF", fffd + fffd},                     // overlong form
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(base::utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(FfmpegText, LinesTrimAndNumbers) {
    using V = std::vector<std::string_view>;
    // A closing newline ends the last line and does not open an empty one after it.
    EXPECT_EQ(text::split_lines("a\nb\n"), (V{"a", "b"}));
    // The carriage return goes together with its newline, while the blank line between the two
    // stays as an empty entry.
    EXPECT_EQ(text::split_lines("a\r\n\r\nb"), (V{"a", "", "b"}));
    // A carriage return without a newline is ordinary text, even at the very end.
    EXPECT_EQ(text::split_lines("a\rb\r"), (V{"a\rb\r"}));
    EXPECT_EQ(text::split_lines(""), V{});
    // Trimming knows Unicode spaces too: C2 A0 is the no-break space and E3 80 80 the ideographic
    // space. The space inside the text stays.
    EXPECT_EQ(text::trim(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
    // A byte that is not valid UTF-8 is no space, so trimming stops there and keeps it.
    EXPECT_EQ(text::trim("\xFF "), "\xFF");

    // The whole string has to be a number: a space at either end, a comma, a hex prefix or an
    // exponent without digits gives no value. "inf" and "nan" are refused as well, so callers get
    // a finite number or nothing. The comparison is exact, so "1.5E-1" must give the very double
    // that the literal 0.15 does.
    const std::pair<const char*, std::optional<double>> decimals[] = {
        {"2.5", 2.5}, {"-0.25", -0.25}, {"+3", 3.0}, {"1e3", 1000.0}, {"1.5E-1", 0.15}, {".5", 0.5}, {"5.", 5.0},
        {"N/A", std::nullopt}, {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e", std::nullopt}, {"-", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt}};
    for (const auto& [in, want] : decimals) EXPECT_EQ(text::parse_decimal(in), want) << in;

    // Both ends of the 64-bit range are accepted, and one past the top gives no value instead of
    // wrapping round or stopping at the limit.
    const std::pair<const char*, std::optional<std::int64_t>> integers[] = {
        {"170072", 170072}, {"+12", 12}, {"-3", -3}, {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt}, {"+", std::nullopt},
        {"1.5", std::nullopt}, {" 1", std::nullopt}, {"N/A", std::nullopt}, {"", std::nullopt}};
    for (const auto& [in, want] : integers) EXPECT_EQ(text::parse_integer(in), want) << in;
}

TEST(FfmpegRunText, ErrorLinesIgnoreCaseAndClosingNoise) {
    // The closing lines contain words such as "error" and "Invalid" and still count as noise, so
    // the exclusion has to win over the keyword. Both tests ignore case, as "FAILED" and
    // "TERMINATING THREAD" show.
    const std::pair<const char*, bool> cases[] = {
        {"[vost#0:0] Error while opening encoder", true},
        {"Invalid argument", true},
        {"in.mp4: No such file or directory", true},
        {"Unable to find a suitable output format", true},
        {"Conversion FAILED!", true},
        {"Task finished with error code: -22 (Invalid argument)", false},
        {"Terminating thread with return code -22 (Invalid argument)", false},
        {"[out#0] TERMINATING THREAD error", false},
        {"frame=  50 fps=0.0 q=-1.0 size=N/A", false},
        {"", false},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(is_error_line(line), want) << line;
}

TEST(FfmpegRunText, ProgressLinesAreMicroseconds) {
    // Both keys carry microseconds, whatever the "ms" suggests: 2500000 / 1000000 = 2.5 s. Spaces
    // round the value are ignored, but the key must match in case. A negative time is passed on as
    // it is; the run that reports progress turns it into 0.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"out_time_us=2500000", 2.5},
        {"out_time_ms=2500000", 2.5},
        {"out_time_us= 1000000 \r", 1.0},
        {"out_time_us=-64000", -0.064},
        {"out_time_us=N/A", std::nullopt},
        {"out_time_ms=", std::nullopt},
        {"out_time=00:00:01.000000", std::nullopt},
        {"progress=continue", std::nullopt},
        {"total_size=1234", std::nullopt},
        {"Out_time_us=100", std::nullopt},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(progress_seconds(line), want) << line;
}

TEST(FfmpegRunText, FailureMessagePicksErrorLinesAndTail) {
    struct Case {
        const char* name;
        std::string stderr_text;
        std::string message;
    };
    // The message has two halves, split by " || ": the first three error lines, then the last
    // three lines that are not blank. In the last case "failed four" is the fourth error line and
    // so is missing from the first half, yet it appears in the second because it is near the end.
    // With no error lines the first half is empty and the separator stays.
    const Case cases[] = {
        {"empty", "", "FFmpeg failed:  || "},
        {"no keyword", "first\n\n  \nsecond\nthird\nfourth\n", "FFmpeg failed:  || second | third | fourth"},
        {"one reason",
         "broken.mp4: Invalid data found when processing input\n",
         "FFmpeg failed: broken.mp4: Invalid data found when processing input || broken.mp4: Invalid data found when "
         "processing input"},
        {"only the first three picked, untrimmed, closing lines skipped",
         "  Error one\r\nnoise\nerror two\nTask finished with error code: -22\nunable three\nfailed four\nlast\n",
         "FFmpeg failed:   Error one | error two | unable three || unable three | failed four | last"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_failure_message(c.stderr_text), c.message) << c.name;
}

TEST(FfmpegRunText, CaptureFailureShowsTheLastFourLinesLastFirst) {
    EXPECT_EQ(capture_failure_message("a\nb\n"), "FFmpeg analysis failed: b | a");
    // Unlike the progress message, blank lines count here. Of the five lines the last four are 2,
    // an empty one, 4 and 5, and they are shown in reverse, which leaves a gap between two bars.
    EXPECT_EQ(capture_failure_message("1\n2\n\n4\n5"), "FFmpeg analysis failed: 5 | 4 |  | 2");
    EXPECT_EQ(capture_failure_message(""), "FFmpeg analysis failed: ");
}

TEST(FfmpegProbe, FrameRatesAndFailureDetail) {
    // A rate is the first number divided by the second, and a bare number stands for itself.
    // Either part may have decimals, as 12.5 / 0.5 = 25. A zero or negative part gives no rate,
    // which covers the "0/0" ffprobe writes when it knows none.
    const std::pair<const char*, std::optional<double>> rates[] = {
        {"25/1", 25.0}, {"24", 24.0}, {"30000/1001", 30000.0 / 1001.0}, {"0/0", std::nullopt},
        {"-25/1", std::nullopt}, {"25/0", std::nullopt}, {"25/-1", std::nullopt}, {"N/A", std::nullopt},
        {"25/1/2", std::nullopt}, {"", std::nullopt}, {"12.5/0.5", 25.0}};
    for (const auto& [in, want] : rates) EXPECT_EQ(parse_frame_rate(in), want) << in;

    // The detail is what follows the last ": " of the last line that is not blank. The path here
    // holds ": " as well, so cutting at the first one would leave part of the file name in the
    // message.
    EXPECT_EQ(probe_failure_detail("/media/a: b.mp4: Invalid data found when processing input\n\n  \n"),
              "Invalid data found when processing input");
    // Without a separator the whole line is used, trimmed. The reason on the earlier line is not
    // looked at.
    EXPECT_EQ(probe_failure_detail("first: reason\n  no separator here  \r\n"), "no separator here");
    EXPECT_EQ(probe_failure_detail(""), "");
    EXPECT_EQ(probe_failure_detail("x: bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

// The reports and what they must give are data: tests/fixtures/ffmpeg/probe_reports.json.
TEST(FfmpegProbe, ReportCases) {
    std::ifstream in(std::filesystem::path(test::fixtures_dir) / "ffmpeg" / "probe_reports.json");
    ASSERT_TRUE(in) << "fixture missing";
    auto cases = json::parse(in);
    // An empty fixture would run no case and let the test pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const std::string name = c.at("name");
        // The same text is compared with probe_json at the end, so it is kept in a variable
        // instead of being dumped twice.
        auto report = c.at("report").dump();
        auto got = read_probe_report(report);
        // A case with "error" must fail with the given kind. "display" asks for the exact text and
        // "contains" for a part of the message; both may be left out.
        if (c.contains("error")) {
            ASSERT_FALSE(got) << name;
            const auto& e = c.at("error");
            EXPECT_EQ(error_kind_name(got.error().kind()), e.at("kind").get<std::string>()) << name;
            if (e.contains("display")) {
                EXPECT_EQ(got.error().display(), e.at("display").get<std::string>()) << name;
            }
            if (e.contains("contains")) {
                EXPECT_NE(got.error().message().find(e.at("contains").get<std::string>()), std::string::npos)
                    << name << ": " << got.error().message();
            }
            // A failed result holds no values, so the field checks below must not be reached.
            continue;
        }
        ASSERT_TRUE(got) << name << ": " << got.error().display();
        const auto& want = c.at("expect");
        // A null in the fixture means that the field must be absent. at() throws when the key
        // itself is missing, so each "expect" block has to list all the fields. The ASSERT leaves
        // just this lambda, and the remaining fields are still checked.
        auto opt_double = [&](const char* key, const std::optional<double>& v) {
            if (want.at(key).is_null()) {
                EXPECT_FALSE(v) << name << " " << key;
            } else {
                ASSERT_TRUE(v) << name << " " << key;
                EXPECT_DOUBLE_EQ(*v, want.at(key).get<double>()) << name << " " << key;
            }
        };
        auto opt_int = [&](const char* key, const std::optional<std::int64_t>& v) {
            auto expected = want.at(key).is_null() ? std::nullopt : std::optional<std::int64_t>(want.at(key).get<std::int64_t>());
            EXPECT_EQ(v, expected) << name << " " << key;
        };
        auto opt_text = [&](const char* key, const std::optional<std::string>& v) {
            auto expected = want.at(key).is_null() ? std::nullopt : std::optional<std::string>(want.at(key).get<std::string>());
            EXPECT_EQ(v, expected) << name << " " << key;
        };
        opt_double("duration_sec", got->duration_sec);
        opt_double("fps", got->fps);
        opt_int("width", got->width);
        opt_int("height", got->height);
        opt_int("size_bytes", got->size_bytes);
        opt_int("bit_rate", got->bit_rate);
        opt_text("video_codec", got->video_codec);
        opt_text("audio_codec", got->audio_codec);
        EXPECT_EQ(got->video_streams, want.at("video_streams").get<std::uint64_t>()) << name;
        EXPECT_EQ(got->audio_streams, want.at("audio_streams").get<std::uint64_t>()) << name;
        // The report is kept word for word, not written out again from the parsed values.
        EXPECT_EQ(got->probe_json, report) << name;
    }
}

TEST(FfmpegProbe, UnreadableReportIsAJsonError) {
    // "[1, 2]" is valid JSON but not an object, and "{\n\n}x" has text after its object. Both
    // count as unreadable, just like text that is no JSON at all.
    for (const char* report : {"", "{\n\n}x", "[1, 2]", "not json"}) {
        auto got = read_probe_report(report);
        ASSERT_FALSE(got) << report;
        EXPECT_EQ(got.error().kind(), ErrorKind::Json) << report;
        EXPECT_FALSE(got.error().message().empty());
        // The JSON library puts a tag such as "[json.exception.parse_error.101]" in front of its
        // messages; it must not reach the user.
        EXPECT_EQ(got.error().message().find("[json.exception"), std::string::npos) << got.error().message();
    }
}

TEST(FfmpegVersion, ReadsReleasesAndDevelopmentBuilds) {
    struct Case {
        const char* line;
        std::optional<int> major;
        int minor;
        bool development;
        bool slash_form;
    };
    // The rows place the change of option between 6.1 and 7.0: from 7 on the graph file is passed
    // with "-/filter_complex", before that with "-filter_complex_script". "10" shows that the
    // major is compared as a number. Development builds have no major and get the newer form,
    // while a line that cannot be read gets the older one.
    const Case cases[] = {
        {"ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers", 5, 1, false, false},
        {"ffmpeg version 7.1 Copyright (c) 2000-2024 the FFmpeg developers", 7, 1, false, true},
        {"ffmpeg version n7.0.2 Copyright", 7, 0, false, true},
        {"ffmpeg version 6.1.1-3ubuntu5 Copyright", 6, 1, false, false},
        {"ffmpeg version 8.0-static https://johnvansickle.com/ffmpeg/", 8, 0, false, true},
        {"ffmpeg version 10 Copyright", 10, 0, false, true},
        {"ffmpeg version 4.4.2-0ubuntu0.22.04.1", 4, 4, false, false},
        {"ffmpeg version N-113406-g5ab6e3a Copyright", std::nullopt, 0, true, true},
        {"ffmpeg version 2024-03-04-git-e30369bc1c-essentials_build-www.gyan.dev", std::nullopt, 0, true, true},
        {"ffmpeg version UNKNOWN", std::nullopt, 0, false, false},
        {"something else entirely", std::nullopt, 0, false, false},
    };
    for (const auto& c : cases) {
        auto v = parse_ffmpeg_version(c.line);
        EXPECT_EQ(v.major, c.major) << c.line;
        EXPECT_EQ(v.minor, c.minor) << c.line;
        EXPECT_EQ(v.development, c.development) << c.line;
        EXPECT_EQ(v.line, c.line);
        auto args = filter_complex_file_args(v, "graph.txt");
        auto want = c.slash_form ? std::vector<std::string>{"-/filter_complex", "graph.txt"}
                                 : std::vector<std::string>{"-filter_complex_script", "graph.txt"};
        EXPECT_EQ(args, want) << c.line;
    }
}

TEST(FfmpegEncoders, CacheStoresClearsAndStoresEmptyWhenFfmpegIsMissing) {
    HwEncoderCache cache;
    EXPECT_FALSE(cache.get());
    int lookups = 0;
    // Counts how often the cache has to ask for the tool's path, and answers each time that there
    // is none.
    auto missing = [&]() -> Result<std::filesystem::path> {
        ++lookups;
        return fail(AppError::tool("FFmpeg not found. Set its path in Settings → System."));
    };
    EXPECT_TRUE(cached_hw_encoders(cache, missing).empty());
    // An empty list in the cache is not the same as an empty cache: the first means "looked and
    // found none", the second "not looked yet".
    ASSERT_TRUE(cache.get());
    EXPECT_TRUE(cache.get()->empty());
    EXPECT_TRUE(cached_hw_encoders(cache, missing).empty());
    EXPECT_EQ(lookups, 1);  // the stored empty list answers without a second lookup

    cache.store({"h264_qsv"});
    EXPECT_EQ(cached_hw_encoders(cache, missing), std::vector<std::string>{"h264_qsv"});
    cache.clear();
    EXPECT_FALSE(cache.get());
    EXPECT_TRUE(cached_hw_encoders(cache, missing).empty());
    // One lookup at the start and one after clear(). Reading the stored "h264_qsv" list in between
    // added none.
    EXPECT_EQ(lookups, 2);
}

TEST(FfmpegDecodedSize, ReadsTheFirstOutputVideoLine) {
    // A size is written as width, "x" and height, and a missing one as "none", so that both
    // outcomes can stand in the case file.
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "ffmpeg" / "decoded_size.cases",
                          [](const test::Case& c) -> std::string {
                              if (c.command != "read_decoded_video_size") return "unknown command " + c.command;
                              auto size = read_decoded_video_size(c.input);
                              if (!size) return "none";
                              return std::to_string(size->width) + "x" + std::to_string(size->height);
                          });
}

// Commands: format_expr_number X, format_plain_number X, format_three_decimals X, format_four_decimals X,
// format_one_decimal X, format_two_decimals X, format_five_decimals X, format_no_decimals X (X as test::case_number reads it); and
// piecewise_linear_expr VAR with the input [[time, value], ...].
std::string run_expr_case(const test::Case& c) {
    // The command is split at white space into a verb and one argument; more words would be
    // ignored. For piecewise_linear_expr the argument is the variable's name and the keys come
    // from the input.
    std::istringstream in(c.command);
    std::string verb, arg;
    in >> verb >> arg;
    if (verb == "format_expr_number") return format_expr_number(test::case_number(arg));
    if (verb == "format_plain_number") return format_plain_number(test::case_number(arg));
    if (verb == "format_three_decimals") return format_three_decimals(test::case_number(arg));
    if (verb == "format_four_decimals") return format_four_decimals(test::case_number(arg));
    if (verb == "format_one_decimal") return format_one_decimal(test::case_number(arg));
    if (verb == "format_two_decimals") return format_two_decimals(test::case_number(arg));
    if (verb == "format_five_decimals") return format_five_decimals(test::case_number(arg));
    if (verb == "format_no_decimals") return format_no_decimals(test::case_number(arg));
    if (verb == "piecewise_linear_expr") {
        std::vector<LinearKey> keys;
        // Each inner array gives one key, in the order of the input. An empty outer array leaves
        // no keys, and an inner array with fewer than two values makes at() throw.
        for (const auto& pair : json::parse(c.input))
            keys.emplace_back(pair.at(0).get<double>(), pair.at(1).get<double>());
        return piecewise_linear_expr(arg, keys);
    }
    return "unknown command " + verb;
}

// The parameter is the name of a case file in the ffmpeg fixtures folder.
class FfmpegExprCaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(FfmpegExprCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "ffmpeg" / GetParam(),
                          [](const test::Case& c) -> std::string {
                              // Bad JSON or a bad number throws. Turning that into the case's
                              // output keeps the exception inside the callback and shows its
                              // reason as the result.
                              try {
                                  return run_expr_case(c);
                              } catch (const std::exception& e) {
                                  return std::string("case failed: ") + e.what();
                              }
                          });
}

INSTANTIATE_TEST_SUITE_P(Expr, FfmpegExprCaseFiles,
                         ::testing::Values("format_expr_number.cases", "number_forms.cases",
                                           "piecewise_linear_expr.cases"),
                         [](const auto& info) {
                             // GoogleTest allows just letters, digits and underscores in a test
                             // name, so the part from the dot on is cut: "number_forms.cases"
                             // becomes "number_forms".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::ffmpeg
