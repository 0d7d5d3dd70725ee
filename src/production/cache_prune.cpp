// The bounds of what the studio keeps on disk for its productions: the shared asset cache
// (downloaded footage, re-encoded clips, AI stills, cuts of the user's own videos) forgets files
// that no stored document names and stays under its size limit, a deleted production takes the
// files only it named with it, and a production's render folder keeps only the scene segments of
// its latest render per export profile and no scrub frames of an older timeline.
#include "production/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "http/http.hpp"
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

// The name of the cache folder inside the data folder.
constexpr std::string_view cache_folder_name = "asset-cache";

// The folder of the user's own material inside the cache, whose shot index "<key>.json" is kept
// with the shot pictures "<key>_<n>.jpg" and the preview "<key>_img.jpg" it goes with.
constexpr std::string_view own_folder_name = "own";

// A relative path up to the first dot of its file name: "a/<key>.mp4", "a/<key>.jpg" and
// "a/<key>.mp4.part-x" share it. Worked on the text: a large cache asks it of every file.
std::string_view cache_key_of(std::string_view relative) {
    auto slash = relative.rfind('/');
    auto name_start = slash == std::string_view::npos ? 0 : slash + 1;
    auto dot = relative.find('.', name_start);
    return dot == std::string_view::npos ? relative : relative.substr(0, dot);
}

// The path of `file` relative to `folder`, which it lies in as listed from there.
std::string_view relative_to(const fs::path& file, const fs::path& folder) {
    std::string_view text = file.native();
    const auto& base = folder.native();
    if (text.size() > base.size() && text.compare(0, base.size(), base) == 0 && text[base.size()] == '/')
        return text.substr(base.size() + 1);
    return text;
}

// The ways documents spell one folder of the data folder ("asset-cache", or
// "productions/<id>"): its path as composed from the data folder and its real path when a link
// lies on the way, each with a closing "/"; and its place below the data folder, which a
// reference written under another data folder's path (one moved or restored elsewhere) still
// shows.
struct FolderSpellings {
    std::vector<std::string> prefixes;
    std::string tail;
};

FolderSpellings spellings_of(const fs::path& data_dir, const fs::path& tail) {
    const auto folder = (data_dir / tail).lexically_normal();
    FolderSpellings spellings{{folder.string() + "/"}, tail.lexically_normal().string()};
    std::error_code ec;
    auto real = fs::canonical(folder, ec);
    if (!ec && real != folder) spellings.prefixes.push_back(real.string() + "/");
    return spellings;
}

// Adds `rest` as a path inside the folder when it is one: relative, below the folder.
void add_inside(std::string_view rest, std::set<std::string>& out) {
    if (rest.empty()) return;
    auto normal = fs::path(rest).lexically_normal();
    if (normal.empty() || normal.is_absolute()) return;
    auto first = *normal.begin();
    if (first == ".." || first == ".") return;
    auto text = normal.string();
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (!text.empty()) out.insert(std::move(text));
}

// The paths inside the folder that one path names, relative to the folder: after one of the
// folder's own spellings, and after every place on its way where the folder's tail stands as
// whole folder names, so that the documents of a data folder that was moved still name their
// files. Two readings of one path can only keep more.
void add_paths_inside(std::string_view path, const FolderSpellings& folder, std::set<std::string>& out) {
    for (const auto& prefix : folder.prefixes)
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
            add_inside(path.substr(prefix.size()), out);
    const std::string_view tail = folder.tail;
    for (auto at = path.find(tail); at != std::string_view::npos; at = path.find(tail, at + 1)) {
        auto after = at + tail.size();
        bool starts_component = at == 0 || path[at - 1] == '/';
        if (starts_component && after < path.size() && path[after] == '/') add_inside(path.substr(after + 1), out);
    }
}

// The same for one stored string: a path, or a "file:" address (percent-encoded, with a time
// fragment or a query).
void add_text_paths_inside(std::string_view text, const FolderSpellings& folder, std::set<std::string>& out) {
    if (text.size() > 5 && base::ascii_iequals(text.substr(0, 5), "file:")) {
        if (auto path = http::file_url_to_path(text)) add_paths_inside(path->string(), folder, out);
    } else {
        add_paths_inside(text, folder, out);
    }
}

// Every string of a JSON value that names a path inside the folder, walked without recursion.
void collect_references(const nlohmann::json& value, const FolderSpellings& folder, std::set<std::string>& out) {
    std::vector<const nlohmann::json*> stack{&value};
    while (!stack.empty()) {
        const auto* v = stack.back();
        stack.pop_back();
        if (v->is_string()) {
            add_text_paths_inside(v->get_ref<const std::string&>(), folder, out);
        } else if (v->is_structured()) {
            for (const auto& child : *v) stack.push_back(&child);
        }
    }
}

// The strings of a JSON text as the parser meets them, without building the document: the start
// reads every production of the library.
struct StringVisitor {
    using json = nlohmann::json;
    const FolderSpellings& folder;
    std::set<std::string>& out;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t& text) {
        add_text_paths_inside(text, folder, out);
        return true;
    }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// The references of one stored document; a document that does not read as JSON may name any
// file, so it stops whoever wanted to know what nobody names.
Status collect_text_references(std::string_view text, const FolderSpellings& folder, std::set<std::string>& out,
                               std::string_view what) {
    std::set<std::string> found;
    StringVisitor visitor{folder, found};
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &visitor))
        return fail(AppError::invalid(fmt::format("{} does not read as JSON", what)));
    out.merge(found);
    return {};
}

// What a set of references keeps, all relative to the cache folder: each named path, its stem
// key and every folder it names; a shot picture or preview of the own folder keeps its index.
struct Kept {
    std::set<std::string, std::less<>> paths;
    std::set<std::string, std::less<>> keys;

    explicit Kept(const std::set<std::string>& references) {
        const std::string own_prefix = std::string(own_folder_name) + "/";
        for (const auto& reference : references) {
            paths.insert(reference);
            keys.insert(std::string(cache_key_of(reference)));
            std::string_view name(reference);
            if (!name.starts_with(own_prefix) || name.find('/', own_prefix.size()) != std::string_view::npos) continue;
            if (auto mark = name.rfind('_'); mark != std::string_view::npos && mark > own_prefix.size())
                keys.insert(std::string(name.substr(0, mark)));
        }
    }
    bool holds(std::string_view relative) const {
        if (keys.count(cache_key_of(relative))) return true;
        for (auto slash = relative.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = relative.rfind('/', slash - 1))
            if (paths.count(relative.substr(0, slash))) return true;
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
        // One look at each file: a large cache is listed at every start.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto modified = file_time_of(st.st_mtim);
        files.push_back(CacheFile{it->path(), static_cast<std::uintmax_t>(st.st_size), modified,
                                  std::max(modified, file_time_of(st.st_atim))});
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

Result<std::set<std::string>> asset_cache_references(AppState& state,
                                                     std::optional<std::string_view> except_production) {
    const auto prefixes = spellings_of(state.data_dir, cache_folder_name);
    std::set<std::string> references;
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> values;
    {
        auto conn = state.db.lock();
        auto statement = TRY(conn->prepare("SELECT id, data FROM productions"));
        while (TRY(statement.step())) {
            auto id = TRY(statement.column_text(0));
            auto data = TRY(statement.column_text(1));
            rows.emplace_back(std::move(id), std::move(data));
        }
        // The reference analyses, styles and histories of the key-value table, and the files
        // of the projects' media lists, may name cache files too.
        auto stored = TRY(conn->prepare("SELECT value FROM kv"));
        while (TRY(stored.step())) values.push_back(TRY(stored.column_text(0)));
        auto media = TRY(conn->prepare("SELECT path, thumbnail_path FROM media"));
        while (TRY(media.step())) {
            add_text_paths_inside(TRY(media.column_text(0)), prefixes, references);
            if (auto thumbnail = TRY(media.column_optional_text(1)))
                add_text_paths_inside(*thumbnail, prefixes, references);
        }
    }
    for (const auto& [id, data] : rows)
        if (!except_production || id != *except_production)
            TRY(collect_text_references(data, prefixes, references, fmt::format("production {}", id)));
    // A value is JSON or a plain text (a setting); either may be a path.
    for (const auto& value : values) {
        auto parsed = nlohmann::json::parse(value, nullptr, false);
        if (parsed.is_discarded())
            add_text_paths_inside(value, prefixes, references);
        else
            collect_references(parsed, prefixes, references);
    }
    for (auto folder : document_folders) {
        std::error_code ec;
        auto root = state.data_dir / folder;
        if (!fs::exists(fs::symlink_status(root, ec))) continue;
        fs::recursive_directory_iterator it(root, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            bool regular = it->is_regular_file(entry_ec);
            // A link that leads nowhere names nothing; any other failure to look may hide a document.
            if (entry_ec && entry_ec != std::errc::no_such_file_or_directory) return fail(AppError::io(entry_ec));
            if (!regular || it->path().extension() != ".json") continue;
            auto size = it->file_size(entry_ec);
            if (entry_ec) return fail(AppError::io(entry_ec));
            if (size > max_document_bytes)
                return fail(AppError::invalid(fmt::format("{} is too large to read", it->path().string())));
            auto text = TRY(base::read_file(it->path()));
            TRY(collect_text_references(text, prefixes, references, it->path().string()));
        }
        if (ec) return fail(AppError::io(ec));
    }
    return references;
}

std::optional<fs::path> damaged_library_beside(const fs::path& data_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(damaged_library_prefix)) return it->path();
    return std::nullopt;
}

namespace {

// Why the asset cache must not be thinned now, if it must not: a library started anew, or kept
// aside damaged, whose productions name files that the library in use does not know of.
std::optional<std::string> reason_to_keep_the_cache(AppState& state) {
    if (auto damaged = damaged_library_beside(state.data_dir))
        return fmt::format("a damaged library is kept beside the library as {}, and its productions may name them",
                           damaged->string());
    if (state.library_renewed) return std::string("this start began a new library");
    return std::nullopt;
}

}  // namespace

CachePruneReport prune_asset_cache(AppState& state, const AssetCacheLimits& limits,
                                   std::chrono::system_clock::time_point now) {
    CachePruneReport report;
    const auto cache = asset_cache_dir(state.data_dir).lexically_normal();
    auto files = list_regular_files(cache);
    if (files.empty()) return report;
    std::uintmax_t total = 0;
    for (const auto& f : files) total += f.size;
    report.bytes_kept = total;
    if (auto reason = reason_to_keep_the_cache(state)) {
        log::warn(prune_log_target, "asset cache not pruned: {}", *reason);
        report.skipped = true;
        return report;
    }
    auto references = asset_cache_references(state, std::nullopt);
    if (!references) {
        log::warn(prune_log_target, "asset cache not pruned: the documents that name its files could not be read ({})",
                  references.error().display());
        report.skipped = true;
        return report;
    }
    const Kept kept(*references);
    const auto unused_before = to_file_time(now - limits.unused_grace);
    const auto fresh_after = to_file_time(now - limits.fresh);

    // Oldest first, so that the size limit takes the files unused the longest.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.modified < b.modified; });
    for (const auto& f : files) {
        if (kept.holds(relative_to(f.path, cache))) continue;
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
    if (auto reason = reason_to_keep_the_cache(state)) {
        log::warn(prune_log_target, "asset cache files of production {} are kept: {}", id, *reason);
        report.skipped = true;
        return report;
    }
    const auto cache = asset_cache_dir(state.data_dir).lexically_normal();
    const auto prefixes = spellings_of(state.data_dir, cache_folder_name);
    std::set<std::string> own;
    if (auto read = collect_text_references(document_text, prefixes, own, fmt::format("production {}", id)); !read) {
        log::warn(prune_log_target, "asset cache files of production {} are kept: {}", id, read.error().display());
        report.skipped = true;
        return report;
    }
    if (own.empty()) return report;
    auto others = asset_cache_references(state, id);
    if (!others) {
        // Unread, every file could be another document's: the next start sees again.
        log::warn(prune_log_target,
                  "asset cache files of production {} are kept: the other documents could not be "
                  "read ({})",
                  id, others.error().display());
        report.skipped = true;
        return report;
    }
    const Kept kept_by_others(*others);
    const Kept mine(own);
    for (const auto& f : list_regular_files(cache)) {
        auto relative = relative_to(f.path, cache);
        if (!mine.holds(relative) || kept_by_others.holds(relative)) continue;
        if (!remove_file(f.path)) continue;
        ++report.files_removed;
        report.bytes_removed += f.size;
    }
    return report;
}

namespace {

// The records of one document folder ("autoedit" or "clipper"): each project folder's record
// file, read whole. A folder that cannot be listed or a record that cannot be read is the answer.
Status for_each_project_record(const fs::path& root, std::string_view record_name,
                               const std::function<Status(const fs::path&, const nlohmann::json&)>& take) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return {};
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        auto record = it->path() / record_name;
        if (!fs::exists(record, entry_ec)) {
            if (entry_ec) return fail(AppError::io(entry_ec));
            continue;
        }
        auto text = TRY(base::read_file(record));
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_discarded())
            return fail(AppError::invalid(fmt::format("{} does not read as JSON", record.string())));
        TRY(take(it->path(), value));
    }
    if (ec) return fail(AppError::io(ec));
    return {};
}

std::string text_field(const nlohmann::json& value, std::string_view key) {
    auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Result<std::vector<RenderUser>> production_render_users(AppState& state, std::string_view id,
                                                        std::optional<std::string_view> owner_autoedit) {
    const auto folder = spellings_of(state.data_dir, fs::path("productions") / std::string(id));
    std::vector<RenderUser> users;
    {
        auto conn = state.db.lock();
        auto statement = TRY(conn->prepare(
            "SELECT projects.id, projects.name, media.path FROM media JOIN projects ON projects.id = media.project_id "
            "ORDER BY projects.name, projects.id"));
        while (TRY(statement.step())) {
            auto project = TRY(statement.column_text(0));
            auto name = TRY(statement.column_text(1));
            std::set<std::string> files;
            add_text_paths_inside(TRY(statement.column_text(2)), folder, files);
            if (files.empty()) continue;
            if (users.empty() || users.back().id != project) users.push_back({"project", project, name, {}});
            users.back().files.insert(files.begin(), files.end());
        }
    }
    // An AI edit owns the production it made: its record names that production's renders as its
    // own, which go with it.
    TRY(for_each_project_record(state.data_dir / "autoedit", "autoedit.json",
                                [&](const fs::path& dir, const nlohmann::json& value) -> Status {
                                    auto edit = dir.filename().string();
                                    if (text_field(value, "productionId") == id || owner_autoedit == edit) return {};
                                    std::set<std::string> files;
                                    collect_references(value, folder, files);
                                    if (!files.empty())
                                        users.push_back({"autoedit", edit, text_field(value, "title"), files});
                                    return {};
                                }));
    TRY(for_each_project_record(
        state.data_dir / "clipper", "clipper.json", [&](const fs::path& dir, const nlohmann::json& value) -> Status {
            std::set<std::string> files;
            collect_references(value, folder, files);
            if (!files.empty())
                users.push_back({"clipper", dir.filename().string(), text_field(value, "title"), files});
            return {};
        }));
    return users;
}

void remove_folder_files_except(const fs::path& folder, const std::set<std::string>& keep) {
    const Kept kept(keep);
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        auto relative = relative_to(it->path(), folder);
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
            folders.push_back(it->path());
            continue;
        }
        if (kept.holds(relative)) continue;
        fs::remove(it->path(), entry_ec);
    }
    // Deepest first: a folder left empty goes, one holding a kept file stays.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.native() > b.native(); });
    for (const auto& sub : folders) {
        std::error_code entry_ec;
        if (fs::is_empty(sub, entry_ec) && !entry_ec) fs::remove(sub, entry_ec);
    }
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
