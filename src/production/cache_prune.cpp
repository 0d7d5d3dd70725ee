// The bounds of what the studio keeps on disk for its productions: the shared asset cache
// (downloaded footage, re-encoded clips, AI stills, cuts of the user's own videos) forgets files
// that no stored document names and stays under its size limit, a deleted production takes the
// files only it named with it, and a production's render folder keeps only the scene segments of
// its latest render per export profile and no scrub frames of an older timeline.
#include "production/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "production/store_internal.hpp"
#include "state/app_state.hpp"

namespace qb::production {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view prune_log_target = "quillbay_lib::production";

// Documents larger than this are no project file of ours and are not read for references.
constexpr std::uintmax_t max_document_bytes = 256ull << 20;

// The folders under the data folder whose JSON files (AI edits, Clipper projects, reference
// analyses) may name files of the asset cache, besides the productions in the database.
constexpr std::array<std::string_view, 3> document_folders = {"autoedit", "clipper", "references"};

// The name of the list of segments one export profile's latest render used, beside them.
constexpr std::string_view keep_list_prefix = ".keep-";

// A file's stem up to its first dot: "<key>.mp4", "<key>.jpg" and "<key>.mp4.part-x" share it.
std::string cache_key_of(const fs::path& file) {
    auto name = file.filename().string();
    return (file.parent_path() / name.substr(0, name.find('.'))).string();
}

// Every string of a JSON value that names a path inside `cache`, walked without recursion.
void collect_references(const nlohmann::json& value, const std::string& cache_prefix, std::set<std::string>& out) {
    std::vector<const nlohmann::json*> stack{&value};
    while (!stack.empty()) {
        const auto* v = stack.back();
        stack.pop_back();
        if (v->is_string()) {
            const auto& text = v->get_ref<const std::string&>();
            if (text.size() > cache_prefix.size() && text.compare(0, cache_prefix.size(), cache_prefix) == 0)
                out.insert(fs::path(text).lexically_normal().string());
        } else if (v->is_structured()) {
            for (const auto& child : *v) stack.push_back(&child);
        }
    }
}

void collect_text_references(std::string_view text, const std::vector<std::string>& prefixes,
                             std::set<std::string>& out) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return;
    for (const auto& prefix : prefixes) collect_references(value, prefix, out);
}

// The spellings under which documents may name the cache folder: as composed from the data
// folder, and its real path when a link lies on the way.
std::vector<std::string> cache_prefixes(const fs::path& cache) {
    std::vector<std::string> prefixes{cache.lexically_normal().string() + "/"};
    std::error_code ec;
    auto real = fs::canonical(cache, ec);
    if (!ec && real != cache.lexically_normal()) prefixes.push_back(real.string() + "/");
    return prefixes;
}

// A reference under the real spelling of the cache, written with the composed one.
std::string composed_spelling(const std::string& reference, const std::vector<std::string>& prefixes) {
    for (std::size_t i = 1; i < prefixes.size(); ++i)
        if (reference.compare(0, prefixes[i].size(), prefixes[i]) == 0)
            return prefixes[0] + reference.substr(prefixes[i].size());
    return reference;
}

// What a set of references keeps: each named path, its stem key and every folder it names.
struct Kept {
    std::set<std::string> paths;
    std::set<std::string> keys;

    explicit Kept(const std::set<std::string>& references, const std::vector<std::string>& prefixes) {
        for (const auto& raw : references) {
            auto reference = composed_spelling(raw, prefixes);
            paths.insert(reference);
            keys.insert(cache_key_of(reference));
        }
    }
    bool holds(const fs::path& file) const {
        if (keys.count(cache_key_of(file))) return true;
        for (auto folder = file.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
            if (paths.count(folder.string())) return true;
            if (folder == folder.parent_path()) break;
        }
        return false;
    }
};

struct CacheFile {
    fs::path path;
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    // The later of the last write and the last access: a render marks a segment it reuses by
    // its access time.
    fs::file_time_type used;
};

fs::file_time_type file_time_of(const struct timespec& t) {
    auto since_epoch = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    return std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

fs::file_time_type last_used(const fs::path& file, fs::file_time_type modified) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return modified;
    return std::max(modified, file_time_of(st.st_atim));
}

// Where the renderer keeps the scene segments of a production: "segments" in its render
// folder, which is "segments" in the production's folder.
fs::path segment_files_dir(const fs::path& folder) { return folder / "segments" / "segments"; }

std::vector<CacheFile> list_regular_files(const fs::path& folder) {
    std::vector<CacheFile> files;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return files;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        CacheFile file{it->path(), it->file_size(entry_ec), it->last_write_time(entry_ec), {}};
        if (entry_ec) continue;
        file.used = last_used(file.path, file.modified);
        files.push_back(std::move(file));
    }
    return files;
}

bool remove_file(const fs::path& file) {
    std::error_code ec;
    return fs::remove(file, ec) && !ec;
}

// Whether any job is queued or at work: the files it fetched, or found in the cache, may be
// named by no document yet.
bool any_job_live(AppState& state) {
    auto conn = state.db.lock();
    auto statement =
        conn->prepare("SELECT 1 FROM jobs WHERE status IN ('queued', 'preparing', 'running', 'paused') LIMIT 1");
    if (!statement) return true;
    auto row = statement->step();
    return !row || *row;
}

fs::file_time_type to_file_time(std::chrono::system_clock::time_point t) {
    return std::chrono::file_clock::from_sys(t);
}

// A profile id as a file name: letters, digits, "-" and "_" kept, anything else as "_".
std::string keep_list_name(std::string_view profile_id) {
    std::string name(keep_list_prefix);
    for (char c : profile_id) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name;
}

// The segment names the keep lists of a render folder hold; nothing when it has no keep list
// (a folder no render of this version has finished in).
std::optional<std::set<std::string>> kept_segment_names(const fs::path& segments) {
    std::optional<std::set<std::string>> names;
    std::error_code ec;
    for (fs::directory_iterator it(segments, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.rfind(keep_list_prefix, 0) != 0) continue;
        auto text = base::read_file(it->path());
        if (!text) continue;
        if (!names) names.emplace();
        std::string_view rest(*text);
        while (!rest.empty()) {
            auto end_of_line = rest.find('\n');
            auto line = rest.substr(0, end_of_line);
            if (!line.empty()) names->insert(std::string(line));
            if (end_of_line == std::string_view::npos) break;
            rest.remove_prefix(end_of_line + 1);
        }
    }
    return names;
}

}  // namespace

std::set<std::string> asset_cache_references(AppState& state, std::optional<std::string_view> except_production) {
    const auto prefixes = cache_prefixes(asset_cache_dir(state.data_dir));
    std::set<std::string> references;
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto conn = state.db.lock();
        auto statement = conn->prepare("SELECT id, data FROM productions");
        if (statement)
            while (true) {
                auto row = statement->step();
                if (!row || !*row) break;
                auto id = statement->column_text(0);
                auto data = statement->column_text(1);
                if (id && data) rows.emplace_back(std::move(*id), std::move(*data));
            }
    }
    for (const auto& [id, data] : rows)
        if (!except_production || id != *except_production) collect_text_references(data, prefixes, references);
    for (auto folder : document_folders) {
        std::error_code ec;
        auto root = state.data_dir / folder;
        if (!fs::is_directory(root, ec)) continue;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            if (!it->is_regular_file(entry_ec) || it->path().extension() != ".json") continue;
            if (it->file_size(entry_ec) > max_document_bytes || entry_ec) continue;
            if (auto text = base::read_file(it->path())) collect_text_references(*text, prefixes, references);
        }
    }
    return references;
}

CachePruneReport prune_asset_cache(AppState& state, const AssetCacheLimits& limits,
                                   std::chrono::system_clock::time_point now) {
    CachePruneReport report;
    const auto cache = asset_cache_dir(state.data_dir);
    const auto prefixes = cache_prefixes(cache);
    auto files = list_regular_files(cache.lexically_normal());
    if (files.empty()) return report;
    const Kept kept(asset_cache_references(state, std::nullopt), prefixes);
    const auto unused_before = to_file_time(now - limits.unused_grace);
    const auto fresh_after = to_file_time(now - limits.fresh);

    std::uintmax_t total = 0;
    for (const auto& f : files) total += f.size;
    // Oldest first, so that the size limit takes the files unused the longest.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.modified < b.modified; });
    for (const auto& f : files) {
        if (kept.holds(f.path)) continue;
        bool expired = f.modified < unused_before;
        bool over_limit = total > limits.max_bytes && f.modified < fresh_after;
        if (!expired && !over_limit) continue;
        if (!remove_file(f.path)) continue;
        total -= f.size;
        ++report.files_removed;
        report.bytes_removed += f.size;
    }
    report.bytes_kept = total;
    if (total > limits.max_bytes)
        log::warn(prune_log_target, "asset cache holds {} bytes, over its limit of {}: all of it is in use", total,
                  limits.max_bytes);
    return report;
}

CachePruneReport drop_production_cache_files(AppState& state, std::string_view id, std::string_view document_text) {
    CachePruneReport report;
    if (any_job_live(state)) {
        // A job's fresh files may be named by no document yet; the next start forgets the rest.
        log::info(prune_log_target, "asset cache files of production {} are left to the next start", id);
        return report;
    }
    const auto prefixes = cache_prefixes(asset_cache_dir(state.data_dir));
    std::set<std::string> own;
    collect_text_references(document_text, prefixes, own);
    if (own.empty()) return report;
    const Kept others(asset_cache_references(state, id), prefixes);
    const Kept mine(own, prefixes);
    for (const auto& f : list_regular_files(asset_cache_dir(state.data_dir).lexically_normal())) {
        if (!mine.holds(f.path) || others.holds(f.path)) continue;
        if (!remove_file(f.path)) continue;
        ++report.files_removed;
        report.bytes_removed += f.size;
    }
    return report;
}

void keep_render_segments(const fs::path& folder, std::string_view profile_id, fs::file_time_type since) {
    const auto segments = segment_files_dir(folder);
    std::string list;
    std::error_code ec;
    for (fs::directory_iterator it(segments, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        std::error_code entry_ec;
        if (name.rfind(keep_list_prefix, 0) == 0 || !it->is_regular_file(entry_ec)) continue;
        auto modified = it->last_write_time(entry_ec);
        if (!entry_ec && last_used(it->path(), modified) >= since) list += name + "\n";
    }
    if (auto written = base::write_file_atomic(segments / keep_list_name(profile_id), list); !written)
        log::warn(prune_log_target, "keep list of {} not written: {}", segments.string(), written.error().message());
}

CachePruneReport prune_render_folder(const fs::path& folder, fs::file_time_type before) {
    CachePruneReport report;
    const auto segments = segment_files_dir(folder);
    const auto kept = kept_segment_names(segments);
    auto prune = [&](const fs::path& sub, const std::set<std::string>& keep) {
        for (const auto& f : list_regular_files(sub)) {
            auto name = f.path.filename().string();
            if (f.used >= before || name.rfind(keep_list_prefix, 0) == 0) continue;
            // Only the segment files themselves; what lies in folders below is another step's.
            if (sub == segments && (f.path.parent_path() != segments || keep.count(name))) continue;
            if (!remove_file(f.path)) continue;
            ++report.files_removed;
            report.bytes_removed += f.size;
        }
    };
    // Segments an older version made are left until a render here says which are needed.
    if (kept) prune(segments, *kept);
    prune(folder / "frames", {});
    return report;
}

void prune_caches_at_start(AppState& state, std::chrono::system_clock::time_point now) {
    auto cache = prune_asset_cache(state, AssetCacheLimits{}, now);
    CachePruneReport renders;
    std::error_code ec;
    const auto before = to_file_time(now - AssetCacheLimits{}.fresh);
    for (fs::directory_iterator it(state.data_dir / "productions", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
        auto pruned = prune_render_folder(it->path(), before);
        renders.files_removed += pruned.files_removed;
        renders.bytes_removed += pruned.bytes_removed;
    }
    if (cache.files_removed + renders.files_removed > 0)
        log::info(prune_log_target,
                  "caches pruned at start: {} asset cache files ({} bytes, {} bytes kept), {} render files ({} bytes)",
                  cache.files_removed, cache.bytes_removed, cache.bytes_kept, renders.files_removed,
                  renders.bytes_removed);
}

}  // namespace qb::production
