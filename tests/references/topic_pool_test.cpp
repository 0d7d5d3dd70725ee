// Runs the case file of the topic pool's pure rules (tests/fixtures/references/pool.cases).
//
// Commands (a "string" is a JSON string):
//   score <topic string>   - one JSON array [title, channel, duration, hits] per line; prints the
//                            score with one decimal, or "dropped" when rank_pool_candidates drops it
//   topic_words            - one string per line; prints the words joined_indices with " | "
//   fragments              - one fragment count per line; prints the chosen indices
//   evenly <k>             - one n per line; prints evenly_spaced_indices(n, k)
//   informative <duration> - one still per line; prints "kept" or "dropped"
//   group <interval>       - the stills of one video, one per line; prints the groups "first-last"
//   shot <interval> <duration> - one group per line as a JSON array of still times; prints the
//                            representative time, the excerpt start and its length
//   queries <max>          - one string per line pushed in order; prints the list
//   sample <k>             - one item count per line; prints the indices kept
//   filter <sheet>         - no input; prints the sheet's ffmpeg filter
//   entry                  - one "index.json" entry per line, read against a folder holding
//                            "f007_03.jpg" and "still.jpg" and a storyboard whose fragment 7
//                            starts at 70 s with an interval of 2 s; prints the frame or "dropped"
//
// A still is a JSON array [t, a, n, b]: its fingerprint is n bytes of value a followed by
// 144 − n bytes of value b, so that means, deviations and differences can be set exactly.
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "references/topic_pool.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::references {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::string> pool_input_lines(const test::Case& c) {
    std::vector<std::string> lines;
    for (auto& line : test::lines_of(c.input))
        if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string joined_indices(const std::vector<std::size_t>& values) {
    std::string out;
    for (auto v : values) out += (out.empty() ? "" : ", ") + std::to_string(v);
    return out.empty() ? "(none)" : out;
}

PoolFrame pool_still(const json& spec) {
    auto n = spec[2].get<std::size_t>();
    std::string sig(n, static_cast<char>(spec[1].get<int>()));
    sig.append(pool_sig_bytes - n, static_cast<char>(spec[3].get<int>()));
    return PoolFrame{.path = fmt::format("t{}.jpg", spec[0].get<double>()), .sig = sig, .t = spec[0].get<double>()};
}

std::vector<const PoolFrame*> every_frame(const std::vector<PoolFrame>& frames) {
    std::vector<const PoolFrame*> out;
    for (const auto& f : frames) out.push_back(&f);
    return out;
}

std::vector<std::string> pool_case_arguments(const std::string& command) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < command.size()) {
        auto end = command.find(' ', pos);
        if (end == std::string::npos) end = command.size();
        if (end > pos) out.push_back(command.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::string run_pool_case(const test::Case& c) {
    std::string out;
    auto emit = [&](const std::string& line) { out += line + "\n"; };
    auto args = pool_case_arguments(c.command);
    const std::string& command = args.at(0);
    if (command == "score") {
        auto topic = json::parse(c.command.substr(6)).get<std::string>();
        for (const auto& line : pool_input_lines(c)) {
            auto a = json::parse(line);
            PoolCandidate candidate{
                .video = {.id = "x",
                          .title = a[0].get<std::string>(),
                          .channel = a[1].get<std::string>(),
                          .duration_sec =
                              a[2].is_string() ? test::case_number(a[2].get<std::string>()) : a[2].get<double>()},
                .hits = a[3].get<std::uint32_t>()};
            auto ranked = rank_pool_candidates({candidate}, topic);
            double score = score_pool_candidate(candidate.video.title, candidate.video.channel,
                                                candidate.video.duration_sec, candidate.hits, topic);
            emit(fmt::format(
                "{} -> {}", line,
                ranked.empty() ? fmt::format("dropped ({:.2f})", score) : fmt::format("{:.2f}", ranked[0].score)));
        }
    } else if (command == "topic_words") {
        for (const auto& line : pool_input_lines(c)) {
            std::string words;
            for (const auto& w : topic_words(json::parse(line).get<std::string>()))
                words += (words.empty() ? "" : " | ") + w;
            emit(fmt::format("{} -> {}", line, words.empty() ? "(none)" : words));
        }
    } else if (command == "fragments") {
        for (const auto& line : pool_input_lines(c))
            emit(fmt::format("{} -> {}", line, joined_indices(pool_fragment_choice(std::stoul(line)))));
    } else if (command == "evenly") {
        auto k = std::stoul(args.at(1));
        for (const auto& line : pool_input_lines(c))
            emit(fmt::format("{} -> {}", line, joined_indices(evenly_spaced_indices(std::stoul(line), k))));
    } else if (command == "informative") {
        double duration = test::case_number(args.at(1));
        for (const auto& line : pool_input_lines(c)) {
            std::vector<PoolFrame> frames{pool_still(json::parse(line))};
            emit(fmt::format("{} -> {}", line, keep_informative_frames(frames, duration).empty() ? "dropped" : "kept"));
        }
    } else if (command == "group") {
        double interval = test::case_number(args.at(1));
        std::vector<PoolFrame> frames;
        for (const auto& line : pool_input_lines(c)) frames.push_back(pool_still(json::parse(line)));
        auto kept = every_frame(frames);
        std::string groups;
        for (auto [first, last] : group_frames_into_shots(kept, interval))
            groups += fmt::format("{}{}-{}", groups.empty() ? "" : ", ", first, last);
        emit(groups);
    } else if (command == "shot") {
        StoryboardInfo info;
        info.interval = test::case_number(args.at(1));
        info.duration = test::case_number(args.at(2));
        for (const auto& line : pool_input_lines(c)) {
            std::vector<PoolFrame> frames;
            for (const auto& t : json::parse(line)) frames.push_back(PoolFrame{.path = "p", .t = t.get<double>()});
            auto kept = every_frame(frames);
            auto shot = shot_from_frame_group(kept, {0, frames.size() - 1}, info, 3);
            emit(fmt::format("{} -> t {} start {} dur {} video {}", line, shot.t, shot.start, shot.dur, shot.video));
        }
    } else if (command == "queries") {
        std::vector<std::string> list;
        for (const auto& line : pool_input_lines(c))
            push_pool_query(list, json::parse(line).get<std::string>(), std::stoul(args.at(1)));
        for (const auto& q : list) emit(json(q).dump());
        if (list.empty()) emit("(none)");
    } else if (command == "sample") {
        auto k = std::stoul(args.at(1));
        for (const auto& line : pool_input_lines(c)) {
            std::vector<PoolShot> items;
            for (std::size_t i = 0; i < std::stoul(line); ++i) items.push_back(PoolShot{.t = double(i)});
            std::vector<std::size_t> kept;
            for (const auto& shot : sample_evenly(items, k)) kept.push_back(static_cast<std::size_t>(shot.t));
            emit(fmt::format("{} -> {}", line, joined_indices(kept)));
        }
    } else if (command == "filter") {
        emit(contact_sheet_filter(std::stoul(args.at(1))));
    } else if (command == "entry") {
        test::TempDir dir;
        auto folder = dir.path() / "video";
        fs::create_directories(folder / "sub.jpg");
        std::ofstream(folder / "f007_03.jpg") << "jpeg";
        std::ofstream(folder / "still.jpg") << "jpeg";
        std::ofstream(dir.path() / "outside.jpg") << "jpeg";
        StoryboardInfo info;
        info.interval = 2;
        for (int i = 0; i < 8; ++i) info.fragments.push_back({.url = "u", .start = 10.0 * i, .duration = 10});
        for (const auto& line : pool_input_lines(c)) {
            auto frame = read_pool_frame_entry(json::parse(line), folder, info);
            emit(frame ? fmt::format("{} -> {} t {} sig {}", line, frame->path.filename().string(), frame->t,
                                     base::hex_lower(frame->sig))
                       : fmt::format("{} -> dropped", line));
        }
    } else {
        return "unknown command: " + c.command;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(ReferenceCaseFiles, TopicPool) {
    test::check_case_file(fs::path(test::fixtures_dir) / "references" / "pool.cases", run_pool_case);
}

}  // namespace
}  // namespace qb::references
