// Precompiled for every test program: what the core's header holds, GoogleTest, and the core
// and support headers most test files include. Test code is built without optimisation, so it
// cannot reuse the core's header, which is compiled with it.
#pragma once

#include "pch.hpp"

#include <cmath>
#include <fstream>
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
