// Precompiled for every test program: what the core's header holds, GoogleTest, and the core
// and support headers most test files include. Test code is built without optimisation, so it
// cannot reuse the core's header, which is compiled with it.
#pragma once

#include "pch.hpp"

#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "db/db.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"
#include "json/json.hpp"
#include "llm/llm.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "render/render.hpp"
#include "settings/settings.hpp"
#include "sound/sound.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"
#include "timeline/timeline.hpp"
#include "support/case_file.hpp"
#include "support/cloud_standin.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tool.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb_test_pch {

// The regular expression engine's templates (its compiler and matchers) are the costliest that
// test files instantiate, some seconds of every program that uses them. Used once here, they are
// instantiated with the precompiled header, and each program's unit takes them from there.
inline bool regex_uses(const std::string& text, const char* pattern) {
    const std::regex from_text(text);
    const std::regex from_literal(pattern);
    std::smatch match;
    bool found = std::regex_match(text, from_text) || std::regex_match(text, match, from_literal) ||
                 std::regex_search(text, match, from_text);
    for (std::sregex_iterator it(text.begin(), text.end(), from_literal), end; it != end; ++it)
        found = found || !it->str().empty();
    return found;
}

// The same for comparisons of JSON values in expectations, which most test programs make: gtest's
// comparison of two values and its printing of a JSON value as a container.
inline void json_expectations(const nlohmann::json& value, const nlohmann::json& wanted) {
    EXPECT_EQ(value, wanted);
    EXPECT_EQ(value, true);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(value, std::string());
    EXPECT_EQ(value.dump(), nlohmann::json::parse(wanted.dump()).dump());
}

}  // namespace qb_test_pch
