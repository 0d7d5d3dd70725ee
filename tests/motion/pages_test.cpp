// The motion library's location, check and fingerprint, the page contract's addresses, specs and
// scripts, and the leftover and profile rules of the browser session (no browser runs here).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "motion/browser.hpp"
#include "motion/canvas.hpp"
#include "motion/pages.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parent folders are made on demand and an existing file is overwritten from the start, so the
// same helper creates, damages and repairs library files. The stream is a temporary that closes at
// the end of its statement, so the bytes are in the file before the next line of a test reads
// them.
void write_page_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A small library with its own manifest (kept alive beside it).
struct SmallLibrary {
    // Members are initialised in the order they are declared and root is built from dir, so dir
    // has to stay first. The folder is named "motion" because the locators below are given its
    // parent and find the library under that name.
    test::TempDir dir;
    fs::path root = dir.path() / "motion";
    std::vector<std::string> paths = {"catalog.json", "components/a.js", "runtime.html",
                                      "vendor/onnxruntime-web/ort.js"};
    std::vector<std::string> digests;
    std::vector<ManifestEntry> manifest;
    SmallLibrary() {
        for (const auto& p : paths) write_page_file(root / p, "bytes of " + p);
        for (const auto& p : paths) digests.push_back(base::sha256_hex("bytes of " + p));
        // The entries are made last, once paths and digests have stopped growing, so that an entry
        // referring to their strings is not left dangling by a vector that moves its contents.
        for (std::size_t i = 0; i < paths.size(); ++i) manifest.push_back({paths[i], digests[i]});
    }
};

// Files are checked in manifest order and the first bad one is reported. Damage is therefore added
// from the back of the list to the front: ort.js is still changed when runtime.html is reported,
// and both are still bad when catalog.json is. A file the manifest does not list is no error.
TEST(MotionLibrary, VerificationNamesTheFirstMissingOrChangedFile) {
    SmallLibrary lib;
    EXPECT_TRUE(verify_motion_library(lib.root, lib.manifest));
    write_page_file(lib.root / "extra.txt", "not listed");
    EXPECT_TRUE(verify_motion_library(lib.root, lib.manifest));
    write_page_file(lib.root / "vendor/onnxruntime-web/ort.js", "changed");
    EXPECT_EQ(verify_motion_library(lib.root, lib.manifest).error().display(), "changed vendor/onnxruntime-web/ort.js");
    fs::remove(lib.root / "runtime.html");
    EXPECT_EQ(verify_motion_library(lib.root, lib.manifest).error().display(), "missing runtime.html");
    fs::remove(lib.root / "catalog.json");
    fs::create_directory(lib.root / "catalog.json");  // a folder in a file's place
    EXPECT_EQ(verify_motion_library(lib.root, lib.manifest).error().display(), "missing catalog.json");
}

TEST(MotionLibrary, TwoFirstCallersVerifyOnce) {
    SmallLibrary lib;
    MotionLibraryLocator locator(lib.manifest, lib.dir.path());
    test::LogCapture log;
    // The slots exist before a thread starts, so the vector does not move while the callers write
    // to it, and every caller writes to its own slot. That is why the results need no lock and can
    // be read after the joins.
    std::vector<std::optional<fs::path>> found(4);
    std::vector<std::thread> callers;
    for (auto& slot : found) callers.emplace_back([&] { slot = locator.find(); });
    for (auto& t : callers) t.join();
    // Four callers that may overlap share a single verification, and all of them get its result.
    EXPECT_EQ(locator.verifications(), 1);
    for (const auto& f : found) EXPECT_EQ(f, lib.root);
    const std::string text = log.text();
    EXPECT_NE(text.find("motion library verified (4 files, "), std::string::npos) << text;
    // Equal first and last positions mean the line was logged once. They would also be equal if
    // the line were absent (both npos), so the check above has to come first.
    EXPECT_EQ(text.find("motion library verified"), text.rfind("motion library verified"));
}

TEST(MotionLibrary, ADamagedLibraryIsOffForTheRunAndSaysSoEachTime) {
    SmallLibrary lib;
    write_page_file(lib.root / "components/a.js", "changed");
    MotionLibraryLocator locator(lib.manifest, lib.dir.path());
    test::LogCapture log;
    // The first call verifies, fails and fixes the answer for this locator. The second call gives
    // the same answer without reading the files again, which is why the count below stays at 1.
    EXPECT_FALSE(locator.find());
    write_page_file(lib.root / "components/a.js", "bytes of components/a.js");  // repaired: needs a restart
    EXPECT_FALSE(locator.find());
    const std::string line =
        "motion library is damaged (changed components/a.js) – motion graphics are off; reinstall ORVANTE";
    const std::string text = log.text();
    // Different first and last positions prove at least two log lines, one per call. An absent
    // line would give npos twice and fail here too.
    EXPECT_NE(text.find(line), text.rfind(line)) << text;
    EXPECT_EQ(locator.verifications(), 1);
}

TEST(MotionLibrary, SearchOrderAndTheRuntimePageTest) {
    SmallLibrary exe;
    test::TempDir resources;
    write_page_file(resources.path() / "motion/catalog.json", "{}");  // no runtime.html: not taken
    MotionLibraryLocator locator(exe.manifest, exe.dir.path());
    // The resource folder does hold a "motion" folder, but a candidate counts as the library by
    // its runtime.html, so the search moves on to the folder given to the constructor.
    locator.set_resource_dir(resources.path());
    EXPECT_EQ(locator.find(), exe.root);

    test::TempDir folder_page;
    // The page has to be a regular file: a folder called runtime.html does not make its parent a
    // library.
    fs::create_directories(folder_page.path() / "motion/runtime.html");
    MotionLibraryLocator folder(exe.manifest, folder_page.path());
    EXPECT_FALSE(folder.find());

    // With neither a program folder nor a resource folder there is nothing to search. That differs
    // from a damaged library: find() is empty and logs nothing, and the fingerprint is that of an
    // empty tree, the first 24 hex digits of the hash of no bytes.
    MotionLibraryLocator none(exe.manifest, std::nullopt);
    test::LogCapture log;
    EXPECT_FALSE(none.find());
    EXPECT_EQ(none.fingerprint(), base::sha256_hex("").substr(0, 24));
    EXPECT_EQ(log.text(), "");
}

TEST(MotionLibrary, FingerprintFollowsTheTreeButNotItsToolFolders) {
    SmallLibrary lib;
    const auto before = library_tree_fingerprint(lib.root);
    EXPECT_EQ(before.size(), 24U);
    // node_modules is skipped at the top and deeper down. The ort.js entry replaces a file that is
    // already in the library and its manifest, so a change there is caught by verification but
    // leaves the fingerprint as it was.
    for (const char* ignored :
         {".git/HEAD", "node_modules/x/index.js", "vendor/onnxruntime-web/ort.js", "deep/node_modules/y.js"})
        write_page_file(lib.root / ignored, "changed");
    EXPECT_EQ(library_tree_fingerprint(lib.root), before);
    write_page_file(lib.root / "components/b.js", "new");
    EXPECT_NE(library_tree_fingerprint(lib.root), before);

    // The tree is fed as each path with "\" separators and then the bytes, in path order.
    test::TempDir small;
    // The later path is written first, so the expected result cannot come from the order of
    // creation.
    write_page_file(small.path() / "b/c.txt", "C");
    write_page_file(small.path() / "a.txt", "A");
    // Nothing separates the parts: "a.txt" and "A" are followed directly by "b\c.txt" and "C".
    // Changing the separator, the order or the length of 24 changes every fingerprint.
    EXPECT_EQ(library_tree_fingerprint(small.path()), base::sha256_hex("a.txtAb\\c.txtC").substr(0, 24));

    // The locator computes it once per process.
    SmallLibrary fresh;
    MotionLibraryLocator locator(fresh.manifest, fresh.dir.path());
    const auto first = locator.fingerprint();
    EXPECT_EQ(first, library_tree_fingerprint(fresh.root));
    // The new file would change a freshly computed fingerprint, as shown above, so an equal value
    // here means the stored one was returned.
    write_page_file(fresh.root / "components/b.js", "new");
    EXPECT_EQ(locator.fingerprint(), first);
}

TEST(MotionLibrary, TheBuiltLibraryMatchesItsManifest) {
    const auto manifest = motion_library_manifest();
    ASSERT_FALSE(manifest.empty());
    // Strictly ascending paths rule out duplicates as well as disorder.
    for (std::size_t i = 1; i < manifest.size(); ++i) EXPECT_LT(manifest[i - 1].path, manifest[i].path);
    auto has = [&](std::string_view path) {
        return std::any_of(manifest.begin(), manifest.end(), [&](const ManifestEntry& e) { return e.path == path; });
    };
    for (const char* path : {"runtime.html", "depth.html", "catalog.json", "vendor/fonts/inter/InterDisplay-Black.ttf",
                             "vendor/fonts/playfairdisplay/Playfair.ttf"})
        EXPECT_TRUE(has(path)) << path;
    EXPECT_TRUE(verify_motion_library(fs::path(test::motion_library_dir), manifest));
    auto catalog = base::read_file(fs::path(test::binary_dir) / "motion/catalog.json");
    ASSERT_TRUE(catalog);
    const json parsed = json::parse(*catalog);
    for (const auto& entry : parsed["components"]) {
        EXPECT_TRUE(entry["layout_hint"] == "overlay" || entry["layout_hint"] == "fullscreen-graphic" ||
                    entry["layout_hint"] == "hybrid")
            << entry;
        EXPECT_TRUE(entry["render_scale"].is_number()) << entry;
    }
}

TEST(PageContract, FileUrls) {
    // A space or "#" has to be escaped, since a bare "#" would start the fragment and cut the file
    // name short. Other characters are escaped by their UTF-8 bytes, so "Č" becomes %C4%8C. A
    // backslash is an ordinary name character here and becomes %5C, while "/" and ":" stay.
    EXPECT_EQ(page_file_url("/home/u/My Videos/a#1.png"), "file:///home/u/My%20Videos/a%231.png");
    EXPECT_EQ(page_file_url("/tmp/Čaj~x_y-z.png"), "file:///tmp/%C4%8Caj~x_y-z.png");
    EXPECT_EQ(page_file_url("/a:b/c\\d"), "file:///a:b/c%5Cd");
}

TEST(PageContract, AllowedLocalFiles) {
    test::TempDir root;
    write_page_file(root.path() / "x y.png", "png");
    fs::create_directory(root.path() / "folder");
    // The roots are passed in canonical form, with symbolic links resolved. fs::canonical throws
    // for a path that does not exist, so the folder has to be there first.
    const std::vector<fs::path> roots = {fs::canonical(root.path())};
    const std::string dir = root.path().string();
    EXPECT_EQ(resolve_allowed_page_path("file://" + dir + "/x%20y.png", roots), page_file_url(dir + "/x y.png"));
    EXPECT_EQ(resolve_allowed_page_path(dir + "/x y.png", roots), page_file_url(dir + "/x y.png"));
    // The refusals cover an escape for a byte that UTF-8 text cannot contain, a file that is not
    // there, a folder inside the root, and a file outside it.
    EXPECT_FALSE(resolve_allowed_page_path("file://" + dir + "/x%FFy.png", roots));
    EXPECT_FALSE(resolve_allowed_page_path(dir + "/missing.png", roots));
    EXPECT_FALSE(resolve_allowed_page_path(dir + "/folder", roots));
    EXPECT_FALSE(resolve_allowed_page_path("/etc/hostname", roots));

    test::LogCapture log;
    // The extra braces make "shots" an array holding one object, so the walk has to pass through
    // both kinds of container. "C:" and "C:x" have no slash after the colon and stay as plain
    // words, unlike "C:/Windows/win.ini". The "__code" text starts with a slash but must come back
    // unchanged.
    const json props = {
        {"image", dir + "/x y.png"},       {"outside", "/etc/hostname"},
        {"drive", "C:/Windows/win.ini"},   {"web", "https://example.org/a.png"},
        {"words", {"C:", "C:x", "plain"}}, {"shots", {{{"image", "file://" + dir + "/x%20y.png"}, {"n", 3}}}},
        {"__code", "// the dam fills\nK.cleanBed('tarnblue');"}};
    const json local = localize_prop_paths(props, roots);
    EXPECT_EQ(local["image"], page_file_url(dir + "/x y.png"));
    // A refused local path becomes an empty string and its key stays, so the page still finds the
    // property but gets no address for it.
    EXPECT_EQ(local["outside"], "");
    EXPECT_EQ(local["drive"], "");
    EXPECT_EQ(local["web"], props["web"]);
    EXPECT_EQ(local["words"], props["words"]);
    EXPECT_EQ(local["shots"][0]["image"], page_file_url(dir + "/x y.png"));
    EXPECT_EQ(local["shots"][0]["n"], 3);
    EXPECT_EQ(local["__code"], props["__code"]);
    EXPECT_NE(log.text().find("motion: local file outside the productions folder not allowed (/etc/hostname)"),
              std::string::npos)
        << log.text();
}

timeline::Graphic component(std::string name, json props, double start, double duration) {
    timeline::Graphic g;
    g.start = start;
    g.duration = duration;
    // The full name qb::json::Any is needed because plain json in this file means the nlohmann
    // type.
    g.kind = timeline::GraphicKindComponent{std::move(name), qb::json::Any(std::move(props))};
    return g;
}

TEST(PageContract, ElementsAndSceneSpecs) {
    // Stands in for the catalog: a "fullscreen-graphic" hint sets "full" to true, and a name
    // without a hint, such as lowerTitle below, gets false.
    const LayoutHintLookup hints = [](std::string_view name) -> std::optional<std::string> {
        if (name == "colorField") return "fullscreen-graphic";
        return std::nullopt;
    };
    timeline::Graphic title;
    title.kind = timeline::GraphicKindTitle{};
    // A title graphic has no page element. The scene below holds a title and a component, so its
    // spec ends up with one element.
    EXPECT_FALSE(page_element_json(title, hints));
    auto element = page_element_json(component("colorField", {{"text", "a:b"}}, 1.5, 2), hints);
    ASSERT_TRUE(element);
    EXPECT_EQ(
        *element,
        (json{
            {"name", "colorField"}, {"start", 1.5}, {"duration", 2.0}, {"props", {{"text", "a:b"}}}, {"full", true}}));

    timeline::Scene scene;
    scene.id = "s1";
    scene.graphics = {title, component("lowerTitle", {{"title", "T"}}, 0, 3)};
    scene.words = {{0.1, 0.4, "hello"}};
    timeline::Layer layer;
    layer.source = timeline::LayerSourceImage{"/x.png"};
    // A layer that starts within 0.05 s of the scene's start still counts as its base. At 0.06 s,
    // further down, the base falls back to "color" and the camera becomes null.
    layer.start = 0.05;
    scene.layers = {layer};
    // 90 frames at 30 frames per second give the duration of 3.0 seconds that the scene and its
    // camera share.
    const json spec = overlay_page_spec(timeline::GraphicsTheme{}, scene, 1080, 1920, 30, 90, nullptr, nullptr, hints);
    EXPECT_EQ(spec["width"], 1080);
    EXPECT_EQ(spec["duration"], 3.0);
    EXPECT_EQ(spec["base"], "image");
    EXPECT_EQ(spec["cam"]["kind"], "static");
    EXPECT_EQ(spec["cam"]["dur"], 3.0);
    EXPECT_EQ(spec["elements"].size(), 1U);
    EXPECT_EQ(spec["elements"][0]["full"], false);
    EXPECT_EQ(spec["theme"]["headingFont"], "Bahnschrift");
    EXPECT_EQ(spec["words"][0]["text"], "hello");
    EXPECT_TRUE(spec["footage"].is_null());
    // The compact text has its keys in ascending order, which cache keys rely on.
    EXPECT_TRUE(page_load_expression(spec).starts_with("(async () => { await window.__load({\"base\":\"image\","));

    scene.layers[0].start = 0.06;
    const json later = overlay_page_spec(timeline::GraphicsTheme{}, scene, 1080, 1920, 30, 90, nullptr, nullptr, hints);
    EXPECT_EQ(later["base"], "color");
    EXPECT_TRUE(later["cam"].is_null());
    scene.layers[0].start = 0;
    scene.layers[0].source = timeline::LayerSourceVideo{"/x.mp4"};
    EXPECT_EQ(overlay_page_spec(timeline::GraphicsTheme{}, scene, 1080, 1920, 30, 90, nullptr, nullptr, hints)["base"],
              "video");
    // This layer covers half the width and height, so it cannot be the base even though it starts
    // at 0 and is a video.
    scene.layers[0].rect = timeline::Rect{0.1, 0.1, 0.5, 0.5};
    EXPECT_EQ(overlay_page_spec(timeline::GraphicsTheme{}, scene, 1080, 1920, 30, 90, nullptr, nullptr, hints)["base"],
              "color");
}

// The page of an overlay has the output's shape at 1080 CSS pixels wide, whatever its size.
TEST(PageContract, ThePageTakesTheOutputsShape) {
    struct Case {
        std::uint32_t width, height;
        OverlayPageSize page;
    };
    // The height is 1080 × height / width. For 1920x1080 that is 607.5, which becomes 608, and
    // 192x108 gives the same. A width of 0 is taken as 1, so 0x10 yields 10800 instead of dividing
    // by zero.
    const Case cases[] = {
        {1080, 1920, {1080, 1920}}, {360, 640, {1080, 1920}}, {1920, 1080, {1080, 608}},  {192, 108, {1080, 608}},
        {1080, 1080, {1080, 1080}}, {144, 144, {1080, 1080}}, {1080, 1350, {1080, 1350}}, {0, 10, {1080, 10800}},
    };
    timeline::Scene scene;
    scene.graphics = {component("lowerThird", {{"title", "T"}}, 0, 3)};
    for (const auto& c : cases) {
        EXPECT_EQ(overlay_page_size(c.width, c.height), c.page) << c.width << "x" << c.height;
        const json spec =
            overlay_page_spec(timeline::GraphicsTheme{}, scene, c.width, c.height, 30, 90, nullptr, nullptr, {});
        EXPECT_EQ(spec["width"], c.page.width) << c.width << "x" << c.height;
        EXPECT_EQ(spec["height"], c.page.height) << c.width << "x" << c.height;
    }
}

TEST(PageContract, OnScreenTimes) {
    const json spec = {{"elements", {{{"start", 2}, {"duration", 3}}, {{"name", "no times"}}}}};
    // The time is a hair before the start at 2 and still counts, which absorbs rounding in frame
    // times. The end is 2 + 3 = 5 plus a margin of 0.05: 5.049 is inside, 5.05 is already outside.
    EXPECT_TRUE(spec_element_active_at(spec, 1.9999995));
    EXPECT_TRUE(spec_element_active_at(spec, 5.049));
    EXPECT_FALSE(spec_element_active_at(spec, 5.05));
    EXPECT_TRUE(spec_element_active_at(spec, 0.01));  // the element without times counts as 0 … 0.05
    // 1.5 lies between the untimed element, gone after 0.05, and the other one, which starts at 2.
    EXPECT_FALSE(spec_element_active_at(spec, 1.5));
    EXPECT_FALSE(spec_element_active_at(json::object(), 0));
}

TEST(PageContract, PageCount) {
    ::unsetenv("QUILLBAY_HTML_PAGES");
    // With the variable unset the count comes from the machine, so the test can pin only its
    // range. The value is kept because unusable settings below must lead back to it.
    const unsigned by_memory = html_page_count();
    EXPECT_TRUE(by_memory >= 1 && by_memory <= 4);
    struct Case {
        const char* value;
        unsigned pages;
    };
    // Numbers are clamped to 1 … 4, so "0" gives 1, and " 7 " and the number too large for an
    // integer give 4. Surrounding spaces and a plus sign are accepted. A negative number, a word
    // or an empty value counts as not set.
    for (const Case c :
         {Case{"0", 1}, Case{"1", 1}, Case{"3", 3}, Case{" 7 ", 4}, Case{"+2", 2}, Case{"99999999999999999999999", 4},
          Case{"-1", by_memory}, Case{"two", by_memory}, Case{"", by_memory}}) {
        ::setenv("QUILLBAY_HTML_PAGES", c.value, 1);
        EXPECT_EQ(html_page_count(), c.pages) << '"' << c.value << '"';
    }
    ::unsetenv("QUILLBAY_HTML_PAGES");
}

// Pages follow the cores (one per two) where the free memory holds them, never under two on a
// small machine with room for captures, one where it has none.
TEST(PageContract, PagesFollowTheCoresAndTheFreeMemory) {
    struct Case {
        std::size_t cores;
        // The flag says whether the free memory is known, and the number is in GiB. When it is
        // unknown the cores decide alone: 8 cores give 4 pages and 2 cores give 2.
        std::pair<bool, double> memory;
        unsigned pages;
    };
    // Half the cores, held between 2 and 4, is the most a machine gets: 1 core gives 2, 6 give 3,
    // 15 give 4. Memory can then lower it, so with 8 cores 1.9 GiB allows 1 page, 3.0 allows 2,
    // 4.6 allows 3 and 5.0 the full 4.
    for (const Case& c :
         {Case{2, {true, 16.0}, 2}, Case{1, {true, 16.0}, 2}, Case{4, {true, 16.0}, 2}, Case{6, {true, 16.0}, 3},
          Case{8, {true, 16.0}, 4}, Case{15, {true, 16.0}, 4}, Case{8, {true, 1.9}, 1}, Case{8, {true, 3.0}, 2},
          Case{8, {true, 4.6}, 3}, Case{8, {true, 5.0}, 4}, Case{8, {false, 0.0}, 4}, Case{2, {false, 0.0}, 2}})
        EXPECT_EQ(html_pages_for(c.cores, c.memory), c.pages) << c.cores << " cores, " << c.memory.second << " GiB";
    // A running browser's pages hold memory that is no longer free: it keeps them rather than
    // being restarted with fewer, as far as the cores ask for them and captures are possible.
    EXPECT_EQ(html_pages_for(8, {true, 4.4}, 4), 4u);
    EXPECT_EQ(html_pages_for(8, {true, 4.4}, 0), 2u);
    EXPECT_EQ(html_pages_for(8, {true, 4.4}, 2), 2u);
    // The cores still cap a running browser: 4 cores ask for 2 pages, so 4 running ones are not
    // kept.
    EXPECT_EQ(html_pages_for(4, {true, 16.0}, 4), 2u);
    EXPECT_EQ(html_pages_for(8, {true, 1.5}, 4), 1u);
}

TEST(PageContract, ASecondCaptureBrowserNeedsTheCoresAndTheMemoryForItsPages) {
    struct Case {
        std::size_t cores;
        std::pair<bool, double> memory;
        unsigned pages;
        unsigned sessions;
    };
    // The pairs sit on both sides of the limits: with 4 pages a second browser needs 8.5 GiB, with
    // 2 pages 6.5 GiB. Three cores are too few however much memory is free. With unknown memory
    // the cores decide: 8 allow two browsers, 2 allow one.
    for (const auto& c : {Case{8, {true, 16.0}, 4, 2}, Case{8, {true, 8.4}, 4, 1}, Case{8, {true, 8.5}, 4, 2},
                          Case{4, {true, 6.5}, 2, 2}, Case{4, {true, 6.4}, 2, 1}, Case{3, {true, 16.0}, 2, 1},
                          Case{2, {false, 0.0}, 2, 1}, Case{8, {false, 0.0}, 4, 2}, Case{8, {true, 1.5}, 1, 1}})
        EXPECT_EQ(html_capture_sessions_for(c.cores, c.memory, c.pages), c.sessions)
            << c.cores << " cores, " << c.memory.second << " GiB, " << c.pages << " pages";
    // Two browsers share the pages one would have, and a running one keeps its share.
    EXPECT_EQ(html_capture_pages_for(8, {true, 16.0}, 0, 1), 4u);
    // The last argument is the number of browsers and the result is the pages for one of them: 4
    // pages over 2 browsers give 2, and the 2 pages of a 4-core machine give 1.
    EXPECT_EQ(html_capture_pages_for(8, {true, 16.0}, 0, 2), 2u);
    EXPECT_EQ(html_capture_pages_for(4, {true, 16.0}, 0, 2), 1u);
    // The browser already has 2 pages. A fresh start with 4.4 GiB would get 2 pages for both
    // browsers together, yet this one keeps both of its own.
    EXPECT_EQ(html_capture_pages_for(8, {true, 4.4}, 2, 2), 2u);
    // One page cannot be split in two, so the share stops at 1 instead of reaching 0.
    EXPECT_EQ(html_capture_pages_for(8, {true, 1.5}, 0, 2), 1u);
}

TEST(PageContract, BlankFrame) {
    EXPECT_EQ(blank_overlay_png(0, 1920).error().display(), "Invalid overlay size.");
    // 536,870,912 pixels of 4 bytes are 2,147,483,648 bytes, one more than a signed 32-bit integer
    // holds. The width of 40,000 below passes this check and fails later, while the image is made,
    // so its error carries the "PNG: " prefix.
    EXPECT_EQ(blank_overlay_png(536'870'912, 1).error().display(), "Invalid overlay size.");
    EXPECT_TRUE(blank_overlay_png(40'000, 1).error().display().starts_with("PNG: "));
    auto png = blank_overlay_png(6, 4);
    ASSERT_TRUE(png);
    test::TempDir dir;
    ASSERT_TRUE(base::write_file_atomic(dir.path() / "blank.png", *png));
    auto canvas = read_png(dir.path() / "blank.png");
    ASSERT_TRUE(canvas) << canvas.error().display();
    EXPECT_EQ(canvas->width(), 6);
    EXPECT_EQ(canvas->height(), 4);
    // Zero in every byte includes the alpha channel, so the decoded frame is fully transparent and
    // not merely black.
    for (std::uint8_t byte : canvas->bytes()) EXPECT_EQ(byte, 0);
}

TEST(PageContract, Scripts) {
    // The time 1.0 is written as 1. The two nested animation frames let the browser draw the
    // sought state before the script resolves; a capture taken sooner could show the previous one.
    EXPECT_EQ(still_seek_expression(1.0),
              "(async () => { await window.__seek(1); await new Promise(r => requestAnimationFrame(() => "
              "requestAnimationFrame(r))); return true; })()");
    // The keys are given as b, a and come out as a, b, so equal specs give equal text whatever
    // order they were filled in.
    EXPECT_EQ(probe_load_expression(json{{"b", 1}, {"a", 2}}),
              "(async () => { await window.__load({\"a\":2,\"b\":1}); document.body.style.background = '#000'; "
              "return true; })()");
}

// ---------------------------------------------------------------------------------------------
// Leftover browsers and profiles

ProcessSnapshot process(std::uint32_t pid, std::optional<std::uint32_t> parent, std::uint64_t start,
                        std::vector<std::string> args, std::string name = "chromium") {
    // The fields of the snapshot are in a different order from the parameters, so a change to
    // either has to be matched here.
    return {std::move(name), std::move(args), parent, start, pid};
}

TEST(BrowserLeftovers, WhichProcessesOfTheProfileAreEnded) {
    const fs::path profile = "/home/u/.cache/app/probe";
    const std::string dir = "--user-data-dir=" + profile.string();
    const std::uint32_t me = 500;
    // Reapers are processes that adopt orphans: process 1 and, in this table, the shell 40. A
    // browser whose parent is one of them has lost its owner.
    const std::vector<std::uint32_t> reapers = {1, 40};
    const std::vector<ProcessSnapshot> processes = {
        process(1, std::nullopt, 0, {"/sbin/init"}, "init"),
        process(40, 1, 5, {"/bin/bash"}, "bash"),
        process(500, 40, 100, {"quillbay"}, "quillbay"),
        // Adopted by process 1 after its owner ended, written with quotes and a trailing slash.
        process(601, 1, 50, {"/usr/lib/chromium/chromium", "--user-data-dir=\"" + profile.string() + "/\""}),
        // Its helpers, one with a rewritten command line.
        process(602, 601, 51, split_command_line("/usr/lib/chromium/chromium --type=renderer " + dir)),
        process(603, 601, 51, {"/usr/lib/chromium/chromium", "--type=gpu-process", dir}),
        // Adopted by this program's shell (a reaper).
        process(610, 40, 60, {"chrome", dir}, "chrome"),
        // A browser whose parent id was reused by a younger process.
        process(620, 700, 70, {"msedge", dir}, "msedge"),
        process(700, 1, 90, {"sleep"}, "sleep"),
        // Kept: this program's own browser and its helper, another profile, another program.
        process(630, 500, 110, {"chromium", dir}),
        process(631, 630, 111, {"chromium", "--type=renderer", dir}),
        process(640, 1, 20, {"chromium", dir + "-other"}),
        process(650, 1, 20, {"python3", dir}, "python3"),
        // A browser under a live, older parent that is not a reaper: another program's session.
        process(660, 800, 120, {"chromium", dir}),
        process(800, 1, 10, {"other-app"}, "other-app"),
        // Only the first data-folder switch counts.
        process(670, 1, 20, {"chromium", "--user-data-dir=/elsewhere", dir}),
    };
    // A browser is a leftover when its parent is a reaper, or is younger than the browser and so
    // cannot have started it: 700 started at 90, its supposed child 620 at 70. Helpers follow
    // their browser, so 602 and 603 are listed because 601 is. The browsers come first in the
    // result and the helpers after them.
    EXPECT_EQ(leftover_browser_processes(processes, profile, me, reapers),
              (std::vector<std::uint32_t>{601, 610, 620, 602, 603}));
}

TEST(BrowserLeftovers, CommandLines) {
    using std::string_literals::operator""s;
    // The s suffix keeps the zero bytes, where a plain C string would end at the first one. Zero
    // bytes separate the arguments, so "x y" stays whole, and the last one adds no empty argument.
    EXPECT_EQ(split_command_line("chromium\0--a=1\0x y\0"s), (std::vector<std::string>{"chromium", "--a=1", "x y"}));
    // Without zero bytes the line is cut at spaces that lead to a switch. The space in "/a b/c"
    // does not, so the folder name survives.
    EXPECT_EQ(split_command_line("/usr/lib/chromium/chromium --type=gpu --user-data-dir=/a b/c"),
              (std::vector<std::string>{"/usr/lib/chromium/chromium", "--type=gpu", "--user-data-dir=/a b/c"}));
    EXPECT_TRUE(split_command_line("").empty());
}

TEST(BrowserProfiles, FallbackFoldersAndLocks) {
    test::TempDir dir;
    const fs::path profile = dir.path() / "edge-profile";
    fs::create_directories(profile);
    fs::create_directories(dir.path() / "edge-profile-0123abcd");  // an earlier fallback
    fs::create_directories(dir.path() / "edge-profile-abc");
    // The call also tidies up: a sibling with the profile's name and eight hex digits is taken for
    // an older fallback and removed. "edge-profile-abc" does not fit that pattern and has to
    // survive, as does the profile itself.
    const fs::path fallback = fallback_profile_dir(profile);
    EXPECT_EQ(fallback.parent_path(), dir.path());
    const std::string name = fallback.filename().string();
    ASSERT_EQ(name.size(), std::string("edge-profile-").size() + 8);
    // 13 is the length of "edge-profile-", so the search covers just the eight digits after it.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 13), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(dir.path() / "edge-profile-0123abcd"));
    EXPECT_TRUE(fs::exists(dir.path() / "edge-profile-abc"));
    EXPECT_TRUE(fs::exists(profile));
    // The root path has no file name to build on, so the default name is used.
    EXPECT_EQ(fallback_profile_dir("/").filename().string().substr(0, 13), "edge-profile-");

    // The buffer is zeroed and one byte is held back, so the name is terminated even if
    // gethostname cuts it off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_FALSE(profile_lock_held(profile));
    // The lock is a symbolic link whose target text is the host name, a dash and the process id.
    // The target need not exist as a file. This test's own id stands for a holder that is alive.
    fs::create_symlink(std::string(host) + "-" + std::to_string(::getpid()), profile / "SingletonLock");
    EXPECT_TRUE(profile_lock_held(profile));
    // create_symlink fails on a name that is taken, so the old lock goes before each new one.
    fs::remove(profile / "SingletonLock");
    // The process id is alive here, but the lock names another host, so it says nothing about a
    // process on this one.
    fs::create_symlink("some-other-host-" + std::to_string(::getpid()), profile / "SingletonLock");
    EXPECT_FALSE(profile_lock_held(profile));
    fs::remove(profile / "SingletonLock");
    // Linux does not hand out process ids this high, so the holder cannot exist.
    fs::create_symlink(std::string(host) + "-2147483646", profile / "SingletonLock");
    EXPECT_FALSE(profile_lock_held(profile));

    // An ended holder that nobody has reaped yet holds nothing.
    const pid_t zombie = ::fork();
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes its copies of buffered output.
    if (zombie == 0) ::_exit(0);
    ASSERT_GT(zombie, 0);
    // Waits up to 200 × 10 ms, about two seconds, for the child to become a zombie. In the stat
    // file the state letter follows the program name in parentheses, hence ") Z ".
    for (int i = 0; i < 200; ++i) {
        auto stat = base::read_file(fmt::format("/proc/{}/stat", zombie));
        if (stat && stat->find(") Z ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fs::remove(profile / "SingletonLock");
    fs::create_symlink(std::string(host) + "-" + std::to_string(zombie), profile / "SingletonLock");
    // This has to run before waitpid: until then the kernel still knows the id, so a bare test for
    // its existence would call the lock held.
    EXPECT_FALSE(profile_lock_held(profile));
    ::waitpid(zombie, nullptr, 0);
}

TEST(BrowserProfiles, PrivateFolders) {
    test::TempDir dir;
    auto made = private_profile_dir(dir.path() / "a", "probe");
    ASSERT_TRUE(made) << made.error().display();
    // The mask leaves the nine permission bits: the owner has full access, group and others have
    // none.
    EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "a" / "linked");
    // A symbolic link is refused even though it leads to a real folder, since the profile would
    // then be kept somewhere else. The link is left in place and not replaced.
    EXPECT_FALSE(private_profile_dir(dir.path() / "a", "linked"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "a" / "linked"));
}

TEST(BrowserCommandLine, FixedFlagsWithoutAPort) {
    const auto args = browser_arguments("/p/x");
    auto has = [&](std::string_view a) { return std::find(args.begin(), args.end(), a) != args.end(); };
    EXPECT_TRUE(has("--remote-debugging-pipe"));
    EXPECT_TRUE(has("--proxy-server=127.0.0.1:9"));
    EXPECT_TRUE(has("--disable-dev-shm-usage"));
    EXPECT_TRUE(has("--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost"));
    // The sandbox is switched off exactly when the tests run as root, because Chromium does not
    // start as root with it on.
    EXPECT_EQ(has("--no-sandbox"), ::geteuid() == 0);
    // The browser is driven through the pipe asked for above, so no argument may open a debugging
    // port as well.
    for (const auto& a : args) EXPECT_FALSE(a.starts_with("--remote-debugging-port")) << a;
    EXPECT_EQ(args[args.size() - 2], "--user-data-dir=/p/x");
    EXPECT_EQ(args.back(), "about:blank");
}

TEST(BrowserCommandLine, TheBrowserNamedByTheEnvironment) {
    ::setenv("QUILLBAY_EDGE", "/bin/sh", 1);
    // A full path to a runnable program is taken as given, without a check that it is a browser.
    EXPECT_EQ(*locate_browser(), "/bin/sh");
    ::setenv("QUILLBAY_EDGE", "qb-no-such-browser", 1);
    // A setting that cannot be run is an error carrying the given name. There is no silent fall
    // back to an installed browser, which the search below shows would be found.
    EXPECT_EQ(locate_browser().error().display(),
              "QUILLBAY_EDGE names no browser program that can run: qb-no-such-browser");
    ::unsetenv("QUILLBAY_EDGE");
    auto found = locate_browser();
    ASSERT_TRUE(found) << found.error().display();  // Chromium is in the package list
}

}  // namespace
}  // namespace qb::motion
