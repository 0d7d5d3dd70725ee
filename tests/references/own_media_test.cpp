// Runs the case file tests/fixtures/references/own_media.cases: the pure rules of the user's own
// media and of the yt-dlp downloads.
//
// Commands (a "string" is a JSON string, so that blanks and line breaks survive):
//   format              - one height per line; prints yt-dlp's format expression
//   ffmpeg_location     - one path per line; prints the value of "--ffmpeg-location"
//   licence             - one string of yt-dlp's standard output per line; prints the licence it
//                         printed as a string and "accepted" or "refused"
//   vtt_time            - one string per line; prints the seconds or "(none)"
//   vtt_cues            - the whole input is a WebVTT text; prints "start end text" per cue
//   languages           - one string per line; prints the subtitle language list
//   showinfo            - the whole input is ffmpeg's standard error; prints the times
//   keep_cuts           - one JSON array of times per line; prints the kept times
//   pieces <seconds>    - one JSON array of kept cut times per line; prints "start+length@tenths"
//                         for each piece on one line
//   title               - one JSON array [name, start, length, [[text, start, end], ...]] per
//                         line; prints the candidate title
//   file_url            - one path per line; prints its file address and the path read back
//   file_path           - one string per line; prints the local path of a file address or "(none)"
//   downloaded <files>  - the blank-separated file names of a folder, one stem per line; prints
//                         the download found, the subtitle files and the first of them
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "http/http.hpp"
#include "references/own_media.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"
#include "videoplatform/ytdlp_downloads.hpp"

namespace qb::references {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::string> own_case_lines(const test::Case& c) {
    std::vector<std::string> lines;
    for (auto& line : test::lines_of(c.input))
        if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string own_number(double value) { return fmt::format("{}", value); }

std::string own_times_text(const std::vector<double>& times) {
    std::string out;
    for (double t : times) out += (out.empty() ? "" : " ") + own_number(t);
    return out.empty() ? "(none)" : out;
}

std::string run_own_case(const test::Case& c) {
    std::string out;
    auto emit = [&](const std::string& line) { out += line + "\n"; };
    const std::string& command = c.command;
    auto words = base::split_white(command);
    if (command == "format") {
        for (const auto& line : own_case_lines(c)) emit(videoplatform::ytdlp_format_expression(std::stoul(line)));
    } else if (command == "ffmpeg_location") {
        for (const auto& line : own_case_lines(c)) emit(videoplatform::ytdlp_ffmpeg_location(line));
    } else if (command == "licence") {
        for (const auto& line : own_case_lines(c)) {
            auto licence = videoplatform::printed_licence(json::parse(line).get<std::string>());
            emit(fmt::format("{} {}", json(licence).dump(),
                             videoplatform::is_reusable_cc_licence(licence) ? "accepted" : "refused"));
        }
    } else if (command == "vtt_time") {
        for (const auto& line : own_case_lines(c)) {
            auto seconds = parse_vtt_timestamp(json::parse(line).get<std::string>());
            emit(seconds ? own_number(*seconds) : "(none)");
        }
    } else if (command == "vtt_cues") {
        for (const auto& cue : parse_vtt_cues(c.input))
            emit(fmt::format("{} {} {}", own_number(cue.start), own_number(cue.end), json(cue.text).dump()));
    } else if (command == "languages") {
        for (const auto& line : own_case_lines(c)) emit(subtitle_language_spec(json::parse(line).get<std::string>()));
    } else if (command == "showinfo") {
        emit(own_times_text(parse_showinfo_times(c.input)));
    } else if (command == "keep_cuts") {
        for (const auto& line : own_case_lines(c)) emit(own_times_text(keep_cut_times(json::parse(line))));
    } else if (words.size() == 2 && words[0] == "pieces") {
        double analysed = test::case_number(words[1]);
        for (const auto& line : own_case_lines(c)) {
            std::string text;
            auto pieces = own_shot_pieces(json::parse(line).get<std::vector<double>>(), analysed);
            for (const auto& piece : pieces)
                text += fmt::format("{}{}+{}@{}", text.empty() ? "" : " ", own_number(piece.start),
                                    own_number(piece.length), piece.tenths);
            emit(fmt::format("{} pieces: {}", pieces.size(), text));
        }
    } else if (command == "title") {
        for (const auto& line : own_case_lines(c)) {
            auto value = json::parse(line);
            std::vector<SubtitleCue> cues;
            for (const auto& cue : value[3]) cues.push_back({cue[0], cue[1], cue[2]});
            ShotPiece piece{.start = value[1], .length = value[2]};
            emit(own_piece_title(value[0].get<std::string>(), piece, cues));
        }
    } else if (command == "file_url") {
        for (const auto& line : own_case_lines(c)) {
            auto url = path_to_file_url(json::parse(line).get<std::string>());
            auto back = http::file_url_to_path(url);
            emit(fmt::format("{} -> {}", url, back ? json(back->string()).dump() : "(none)"));
        }
    } else if (command == "file_path") {
        for (const auto& line : own_case_lines(c)) {
            auto path = http::file_url_to_path(json::parse(line).get<std::string>());
            emit(path ? json(path->string()).dump() : "(none)");
        }
    } else if (words.size() >= 1 && words[0] == "downloaded") {
        test::TempDir dir;
        for (std::size_t i = 1; i < words.size(); ++i) std::ofstream(dir.path() / std::string(words[i])) << "x";
        for (const auto& stem : own_case_lines(c)) {
            auto found = videoplatform::find_downloaded_file(dir.path(), stem);
            std::vector<std::string> subtitles;
            for (const auto& file : videoplatform::list_subtitle_files(dir.path(), stem))
                subtitles.push_back(file.filename().string());
            std::sort(subtitles.begin(), subtitles.end());
            auto first = videoplatform::first_subtitle_file(dir.path(), stem);
            emit(fmt::format("{}: video {} | subtitles {} | first {}", stem,
                             found ? found->filename().string() : "(none)", json(subtitles).dump(),
                             first ? first->filename().string() : "(none)"));
        }
    } else {
        throw std::runtime_error("unknown command " + command);
    }
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(OwnMediaCases, RulesOfOwnMediaAndDownloads) {
    test::check_case_file(fs::path(test::fixtures_dir) / "references" / "own_media.cases", run_own_case);
}

}  // namespace
}  // namespace qb::references
