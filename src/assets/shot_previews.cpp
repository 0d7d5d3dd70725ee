// Preview pictures of candidate shots: downloaded politely from the web or read from the user's
// own prepared media, their pixel size read from the header, and large ones shrunk by ffmpeg
// before they travel to the picture editor.
#include "assets/shots.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "assets/download.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"
#include "platform/platform.hpp"
#include "production/store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::assets {

namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) { return bytes.starts_with(prefix); }

// Compares through unsigned char because plain char may be signed, and then the byte 0xFF would
// read as -1 and never match. Input shorter than two bytes is not a JPEG.
bool is_jpeg_start(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// The cast keeps bytes above 0x7F from turning into huge sign-extended numbers. There is no bounds
// check here or in the four readers below, so callers compare the size with the last offset they
// read first.
std::uint32_t byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
// Low byte first: the bytes 34 12 give 0x1234. GIF and WebP store their numbers this way, PNG and
// JPEG the other way round.
std::uint32_t le16(std::string_view b, std::size_t i) { return byte_at(b, i) | (byte_at(b, i + 1) << 8); }
std::uint32_t le24(std::string_view b, std::size_t i) { return le16(b, i) | (byte_at(b, i + 2) << 16); }
std::uint32_t be16(std::string_view b, std::size_t i) { return (byte_at(b, i) << 8) | byte_at(b, i + 1); }
std::uint32_t be32(std::string_view b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }

// A zero side counts as an unknown size. JPEG, for one, allows a frame header with height 0.
std::optional<PixelSize> sized(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return std::nullopt;
    return PixelSize{w, h};
}

// Walks the marker segments from just behind the two start bytes until a frame header gives the
// size. Nothing is decoded, and a cut-off or malformed chain of segments ends in nullopt.
std::optional<PixelSize> jpeg_size(std::string_view b) {
    std::size_t i = 2;
    while (i + 1 < b.size()) {
        if (byte_at(b, i) != 0xFF) return std::nullopt;
        // Fill bytes may stand before a marker.
        while (i + 1 < b.size() && byte_at(b, i + 1) == 0xFF) ++i;
        if (i + 1 >= b.size()) return std::nullopt;
        auto marker = byte_at(b, i + 1);
        // These markers stand alone without a length field, so reading one would take the next
        // marker's bytes for a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image end or scan data first
        if (i + 3 >= b.size()) return std::nullopt;
        auto length = be16(b, i + 2);
        // C4, C8 and CC lie inside the frame header range but are no frame headers: Huffman
        // tables, a reserved code and arithmetic coding settings.
        bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (start_of_frame) {
            if (i + 8 >= b.size()) return std::nullopt;
            // Behind the marker come the length (+2), the precision (+4), the height (+5) and the
            // width (+7). The height is stored first, hence the swapped offsets.
            return sized(be16(b, i + 7), be16(b, i + 5));
        }
        // The length counts its own two bytes, so a smaller value is malformed.
        if (length < 2) return std::nullopt;
        // Skips the marker and its segment. With FF E0 00 10 at offset 2 the length is 16, and the
        // next marker is expected at 2 + 2 + 16 = 20.
        i += 2 + length;
    }
    return std::nullopt;
}

// Expects the RIFF and WEBP marks to be checked already. The 30 bytes cover the furthest read
// below (offset 29); the first chunk's name stands at 12 and its data starts at 20.
std::optional<PixelSize> webp_size(std::string_view b) {
    if (b.size() < 30) return std::nullopt;
    auto chunk = b.substr(12, 4);
    if (chunk == "VP8 ") {
        // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit width and height.
        if (byte_at(b, 23) != 0x9D || byte_at(b, 24) != 0x01 || byte_at(b, 25) != 0x2A) return std::nullopt;
        // The top two bits of each field are a scaling hint, not part of the size, so they are
        // masked off.
        return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    }
    if (chunk == "VP8L") {
        if (byte_at(b, 20) != 0x2F) return std::nullopt;
        // Width and height are packed as 14 bits each, both stored less one. For 640x480 the low
        // 14 bits hold 639 and the next 14 hold 479.
        std::uint32_t bits = byte_at(b, 21) | (byte_at(b, 22) << 8) | (byte_at(b, 23) << 16) | (byte_at(b, 24) << 24);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    // The canvas sides are 24-bit numbers, again stored less one.
    if (chunk == "VP8X") return sized(le24(b, 24) + 1, le24(b, 27) + 1);
    return std::nullopt;
}

// Removes the work file whatever way the shrink ends.
class WorkFile {
public:
    // Only takes charge of the path and creates nothing, so it can be set up before the file is
    // written.
    explicit WorkFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~WorkFile() {
        // The overload with an error code does not throw on a failed removal, and a file that was
        // never created is no error to it.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // A copy would remove the file while the first owner still uses it.
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Creates the file new (never through a link, never over an existing one) and writes it whole.
bool write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    // Mode 0600 keeps the picture readable by this user only, and O_CLOEXEC keeps the descriptor
    // out of programs that other threads start meanwhile.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    // One write may take only part of the bytes, so the loop goes on from where the last one
    // stopped.
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before anything was written; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some write errors are reported only on closing. After a false the partial file stays on
    // disk, and the caller's WorkFile removes it.
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Takes only a JPEG that still lies in the user's own media folder. The size is asked of the file
// system first so that an oversized file is not loaded, and checked again on the bytes really
// read.
std::optional<PreviewPicture> read_local_preview(std::string_view url) {
    auto path = http::file_url_to_path(url);
    if (!path || !own_media_still_allowed(*path)) return std::nullopt;
    std::error_code ec;
    auto size = std::filesystem::file_size(*path, ec);
    if (ec || size < local_preview_min_bytes || size > preview_max_bytes) return std::nullopt;
    auto bytes = base::read_file(*path);
    if (!bytes || bytes->size() < local_preview_min_bytes || bytes->size() > preview_max_bytes ||
        !is_jpeg_start(*bytes))
        return std::nullopt;
    return PreviewPicture{"image/jpeg", std::move(*bytes)};
}

}  // namespace

// Goes by the leading bytes, not by the address or a content type header. The minimum of 12 bytes
// covers the WEBP mark at offsets 8 to 11.
std::optional<std::string> sniff_picture_type(std::string_view b) {
    if (b.size() < 12) return std::nullopt;
    if (starts_with_bytes(b, "GIF")) return "image/gif";
    if (starts_with_bytes(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    if (starts_with_bytes(b, "\x89PNG")) return "image/png";
    if (starts_with_bytes(b, "\xFF\xD8\xFF")) return "image/jpeg";
    return std::nullopt;
}

// Serves any public web address as well as the user's file: links, not just Wikimedia. Every
// failure comes back as nullopt, so one missing preview does not stop the scoring.
std::optional<PreviewPicture> fetch_wikimedia_thumbnail(std::string_view url) {
    if (url.size() >= 5 && url.starts_with("file:")) return read_local_preview(url);
    if (!http::check_public_url(url)) return std::nullopt;
    auto host = http::url_host_key(url);
    if (host.empty() || http::host_in_cooldown(host)) return std::nullopt;

    // Kept as a function because it is either called directly or handed to wiki_api_get, which
    // gets the sending as a callback.
    auto send = [&]() -> Result<http::Response> {
        http::Request request;
        request.url = std::string(url);
        request.label = "Wikimedia thumbnail";
        // Bounded as a whole, so that one slow preview cannot hold up the scoring.
        request.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(preview_download_limit);
        return http::http_client().send(request);
    };
    auto response = [&]() -> Result<http::Response> {
        if (auto wiki = http::classify_wiki_host(url)) return http::wiki_api_get(*wiki, "Wikimedia thumbnail", send);
        return send();
    }();
    if (!response) return std::nullopt;
    // The host asked for fewer requests. With the cooldown started, later previews from it are
    // refused above before anything is sent.
    if (response->status() == 429) {
        http::start_host_cooldown(host);
        return std::nullopt;
    }
    if (response->status() < 200 || response->status() > 299) return std::nullopt;
    // The read stops as soon as the body passes the cap.
    auto body = response->read_all(preview_max_bytes);
    if (!body) return std::nullopt;
    auto type = sniff_picture_type(*body);
    // A page of HTML sent with status 200 has none of the known picture signatures and is dropped
    // here, as are bodies too small or too large.
    if (!type || body->size() < web_preview_min_bytes || body->size() > preview_max_bytes) return std::nullopt;
    return PreviewPicture{std::move(*type), std::move(*body)};
}

// Gives nullopt while there is no global app state, and own media then counts as not allowed.
std::optional<std::filesystem::path> own_media_folder() {
    auto state = global_app_state();
    if (!state) return std::nullopt;
    return own_folder(production::asset_cache_dir(state->data_dir));
}

bool own_media_still_allowed(const std::filesystem::path& path) {
    auto folder = own_media_folder();
    return folder && still_allowed_in_folder(path, *folder);
}

// Both paths are resolved to their real places first, so a link or ".." that leads out of the
// folder fails the comparison. Both must exist, since canonical reports an error otherwise.
bool still_allowed_in_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    auto root = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    auto file = std::filesystem::canonical(path, ec);
    if (ec) return false;
    if (base::ascii_lower(file.extension().string()) != ".jpg") return false;
    // Whole components: "/media2/x.jpg" is not inside "/media".
    auto r = root.begin();
    auto f = file.begin();
    // With the folder "/a/media" and the file "/a/media/x.jpg" the three components "/", "a" and
    // "media" match, and f is left at "x.jpg".
    for (; r != root.end(); ++r, ++f) {
        if (f == file.end() || *f != *r) return false;
    }
    // Something must remain below the folder; the folder's own path does not count as a file in
    // it.
    return f != file.end();
}

// Runs with ThumbnailRun's defaults and gives up when no ffmpeg path is cached.
std::optional<std::string> grab_video_thumbnail(std::string_view bytes, std::uint32_t box) {
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!ffmpeg) return std::nullopt;
    return grab_video_thumbnail(*ffmpeg, bytes, box, ThumbnailRun{});
}

// Writes the bytes to a work file, lets ffmpeg decode one frame from it, and collects the shrunken
// JPEG from ffmpeg's standard output in memory.
std::optional<std::string> grab_video_thumbnail(const std::filesystem::path& ffmpeg, std::string_view bytes,
                                                std::uint32_t box, const ThumbnailRun& run) {
    std::filesystem::path dir = run.work_dir;
    if (dir.empty()) {
        auto made = platform::private_work_dir();
        if (!made) return std::nullopt;
        dir = *made;
    }
    // The fresh UUID lets parallel calls share one folder. The guard stands before the write so
    // that a half-written file is removed too.
    WorkFile work(dir / (base::new_uuid() + ".img"));
    if (!write_new_file(work.path(), bytes)) return std::nullopt;

    auto spec = ffmpeg::hidden_command(ffmpeg);
    // Fits the picture into the box and keeps its proportions: 1600x900 with a box of 768 becomes
    // 768x432. A smaller picture would be enlarged, so callers ask only for large ones.
    auto scale = fmt::format("scale={}:{}:force_original_aspect_ratio=decrease:flags=bicubic", box, box);
    // The protocol list stands before -i and so binds the input: whatever the bytes contain,
    // ffmpeg may open only files for them, not network addresses.
    spec.argv = {ffmpeg.string(),
                 "-hide_banner",
                 "-nostdin",
                 "-loglevel",
                 "error",
                 "-protocol_whitelist",
                 "file",
                 "-i",
                 ffmpeg::input_file_arg(work.path()),
                 "-frames:v",
                 "1",
                 "-vf",
                 scale,
                 "-q:v",
                 "4",
                 "-f",
                 "image2pipe",
                 "-c:v",
                 "mjpeg",
                 "-"};

    // The output callback holds its own reference to the buffer and the flag, so both live as long
    // as the callback does.
    auto output = std::make_shared<std::string>();
    auto overflow = std::make_shared<std::atomic<bool>>(false);
    auto child = platform::Child::start(
        spec,
        [output, overflow](std::string_view chunk) {
            // A JPEG in a small box is far below this; anything larger is not worth keeping.
            if (output->size() + chunk.size() > preview_max_bytes * 8) {
                // A later, smaller chunk could still fit and be appended behind the gap, so this
                // flag and not the final length tells that the output is incomplete.
                overflow->store(true);
                return;
            }
            output->append(chunk);
        },
        [](std::string_view) {});
    if (!child) return std::nullopt;

    // A cancel check given in `run` replaces the job's. Otherwise the job set for this thread
    // counts, and without one only the time limit ends the wait.
    const auto* job = jobs::current_job();
    auto cancelled = [&] {
        if (run.cancelled) return run.cancelled();
        return job && job->cancel_requested();
    };
    auto deadline = std::chrono::steady_clock::now() + run.time_limit;
    std::optional<platform::ProcessExit> exit;
    // Wakes every 50 ms to look at the deadline and the cancel check, so either takes effect soon
    // after it comes due.
    while (!(exit = (*child)->wait_for(std::chrono::milliseconds(50)))) {
        // A decode that hangs would hold up the scoring threads' join, out of a cancel's reach.
        if (std::chrono::steady_clock::now() >= deadline || cancelled()) {
            (*child)->kill();
            (*child)->wait();
            return std::nullopt;
        }
    }
    if (!exit->success() || overflow->load() || output->size() < local_preview_min_bytes || !is_jpeg_start(*output))
        return std::nullopt;
    return std::move(*output);
}

// Reads the size from the header alone. Each minimum length covers the last byte its branch reads,
// and nullopt means "size unknown", not "unusable picture".
std::optional<PixelSize> picture_pixel_size(std::string_view b) {
    if (b.size() >= 10 && b.starts_with("GIF")) return sized(le16(b, 6), le16(b, 8));
    // Behind the 8 signature bytes come the chunk's length and its name IHDR, which puts the width
    // at 16 and the height at 20.
    if (b.size() >= 24 && b.starts_with("\x89PNG\r\n\x1a\n") && b.substr(12, 4) == "IHDR")
        return sized(be32(b, 16), be32(b, 20));
    if (b.size() >= 16 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp_size(b);
    if (is_jpeg_start(b)) return jpeg_size(b);
    return std::nullopt;
}

std::optional<EncodedPreview> fetch_candidate_thumbnails(std::string_view url) {
    auto picture = fetch_wikimedia_thumbnail(url);
    if (!picture) return std::nullopt;
    auto size = picture_pixel_size(picture->bytes);
    // The limit lies above the box of 768 so that slightly larger pictures are not re-encoded for
    // little gain: 800x600 goes out as it is, 1600x900 as 768x432.
    if (size && std::max(size->width, size->height) >= 833) {
        // ffmpeg 5.1 cannot decode animated WebP: the original bytes then go as they are.
        if (auto shrunk = grab_video_thumbnail(picture->bytes, 768))
            return EncodedPreview{"image/jpeg", base::base64_encode(*shrunk)};
    }
    // Reached by small pictures, by those of unknown size and by those ffmpeg could not shrink.
    return EncodedPreview{picture->media_type, base::base64_encode(picture->bytes)};
}

std::optional<EncodedPreview> fetch_preview_on_thread(const AssetCandidate& candidate) {
    if (!candidate.thumb_url) return std::nullopt;
    return fetch_candidate_thumbnails(*candidate.thumb_url);
}

// Entry i belongs to candidate i and is empty when it has no preview. Blocks until the slowest
// download has ended.
std::vector<std::optional<EncodedPreview>> fetch_previews_in_parallel(std::span<const AssetCandidate> candidates,
                                                                      std::size_t count) {
    auto n = std::min({count, candidates.size(), max_scored_candidates});
    // Sized before the threads start and never resized, so each thread can write its own entry
    // without a lock.
    std::vector<std::optional<EncodedPreview>> previews(n);
    // Each thread sees the job of the caller, so that a shrink stops when the job is cancelled.
    const auto* job = jobs::current_job();
    std::vector<std::thread> threads;
    // With the room reserved, adding a thread cannot reallocate the vector; an exception there
    // would destroy running threads and end the program.
    threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            // The index and the job are copied because the loop goes on; the references hold since
            // all threads are joined before the function returns.
            threads.emplace_back([&previews, &candidates, i, job] {
                jobs::CurrentJobScope scope(job);
                try {
                    previews[i] = fetch_preview_on_thread(candidates[i]);
                } catch (...) {
                    // An exception that left the thread's function would end the whole program, so
                    // a failure just leaves this entry empty.
                    previews[i].reset();
                }
            });
        } catch (const std::system_error&) {
            // No thread could be started: this candidate goes without a picture.
        }
    }
    for (auto& thread : threads) thread.join();
    return previews;
}

}  // namespace qb::assets
