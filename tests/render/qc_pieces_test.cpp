// The black and frozen stretches of a final put together from what was read of its pieces: the
// stretches clear of the joins as the pieces showed them, those that reach a join as the joined
// file shows them around it.
#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"

namespace qb::render::qc {
namespace {

// Three pieces of one second at 30 fps with the given detector logs (times within the piece).
QcFinalPieces three_pieces(std::string first, std::string second, std::string third) {
    QcFinalPieces pieces{.fps = 30};
    std::uint64_t start = 0;
    for (auto* log : {&first, &second, &third}) {
        pieces.pieces.push_back({.start = start, .frames = 30, .reading = QcPieceReading{.log = *log}});
        start += 30;
    }
    return pieces;
}

struct Asked {
    double start = 0;
    double end = 0;
};

// The windows asked for, by their start: the windows are measured side by side.
class Windows {
public:
    void ask(double start, double end) {
        std::lock_guard lock(mutex_);
        asked_.push_back({start, end});
    }
    std::vector<Asked> asked() {
        std::lock_guard lock(mutex_);
        auto out = asked_;
        std::sort(out.begin(), out.end(), [](const Asked& a, const Asked& b) { return a.start < b.start; });
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Asked> asked_;
};

TEST(QcPieceLogs, AStretchOverAWholePieceIsMeasuredInOneWindowOverBothJoins) {
    // Black from 0.5 s to the end of the first piece, through the second, into the third; a short
    // black moment (under 0.15 s) and a real one in the third piece, clear of the joins.
    auto pieces = three_pieces("black_start:0.5 black_end:0.966667 black_duration:0.466667\n",
                               "black_start:0 black_end:0.966667 black_duration:0.966667\n",
                               "black_start:0 black_end:0.2 black_duration:0.2\n"
                               "black_start:0.4 black_end:0.5 black_duration:0.1\n"
                               "black_start:0.6 black_end:0.8 black_duration:0.2\n");
    Windows windows;
    const WindowPass around = [&](double start, double end) -> Result<std::string> {
        windows.ask(start, end);
        return std::string("[blackdetect @ 0x1] black_start:0.5 black_end:2.2 black_duration:1.7\n");
    };
    auto log = picture_log_of_pieces(pieces, around);
    ASSERT_TRUE(log) << log.error().display();
    const auto asked = windows.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NEAR(asked[0].start, 0.25, 1e-6);
    EXPECT_NEAR(asked[0].end, 2.45, 1e-6);
    EXPECT_EQ(*log,
              "black_start:0.500000 black_end:2.200000 black_duration:1.700000\n"
              "black_start:2.600000 black_end:2.800000 black_duration:0.200000\n");
}

TEST(QcPieceLogs, AFreezeReachingAJoinIsTakenFromTheJoinedFileAndOneClearOfItFromItsPiece) {
    // The first piece freezes from 0.6 s to its end and a moment inside; the second starts
    // moving; the third freezes from its second frame.
    auto pieces = three_pieces(
        "lavfi.freezedetect.freeze_start: 0.1\nlavfi.freezedetect.freeze_end: 0.2\n"
        "lavfi.freezedetect.freeze_start: 0.6\n",
        "", "lavfi.freezedetect.freeze_start: 0.0333\nlavfi.freezedetect.freeze_end: 0.6\n");
    Windows windows;
    const WindowPass around = [&](double start, double end) -> Result<std::string> {
        windows.ask(start, end);
        // Around the first join the freeze lasts into the second piece; around the second the
        // joined file holds still too briefly for the check.
        if (start > 1.0) return std::string();
        return std::string(
            "lavfi.freezedetect.freeze_start: 0.6\nlavfi.freezedetect.freeze_duration: 1.1\n"
            "lavfi.freezedetect.freeze_end: 1.7\n");
    };
    auto log = picture_log_of_pieces(pieces, around);
    ASSERT_TRUE(log) << log.error().display();
    // The window around the first join reaches to the first piece's end (the freeze has no end
    // there) and a margin past it; the one around the second from before the third piece's
    // freeze to after its end.
    const auto asked = windows.asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NEAR(asked[0].start, 0.35, 1e-6);
    EXPECT_NEAR(asked[0].end, 1.25, 1e-6);
    EXPECT_NEAR(asked[1].start, 1.7833, 1e-6);
    EXPECT_NEAR(asked[1].end, 2.85, 1e-6);
    // The freeze across the first join, as the joined file shows it; the moment inside the first
    // piece is under the check's 1.6 s.
    EXPECT_EQ(*log, "lavfi.freezedetect.freeze_start: 0.600000\nlavfi.freezedetect.freeze_end: 1.700000\n");

    // A window that cannot be read fails the check rather than leaving its stretches out.
    const WindowPass failing = [](double, double) -> Result<std::string> {
        return fail(AppError::tool("FFmpeg analysis failed: no"));
    };
    EXPECT_FALSE(picture_log_of_pieces(pieces, failing));
}

}  // namespace
}  // namespace qb::render::qc
