// The app scheme: the interface's own files under the content security policy, and the user's
// files under /asset/ within the asset scope, with byte ranges.
#include "shell/asset_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/log.hpp"
#include "shell/window_impl.hpp"

// A stream over one byte range of an open file. WebKit reads it on a worker thread, so large
// videos are never held in memory.
struct QbRangeStream {
    // GObject needs the parent instance as the first member; the casts between GInputStream and
    // QbRangeStream rest on that.
    GInputStream parent_instance;
    // Owned by the stream; -1 once closed or before one is set.
    int fd;
    // Absolute position in the file of the next byte to read. It moves up as `remaining` goes
    // down, so their sum stays at the end of the range until the file ends early.
    guint64 offset;
    guint64 remaining;
};

struct QbRangeStreamClass {
    GInputStreamClass parent_class;
};

// Generates qb_range_stream_get_type and qb_range_stream_parent_class, and expects the class_init
// and init functions below under exactly these names.
G_DEFINE_TYPE(QbRangeStream, qb_range_stream, G_TYPE_INPUT_STREAM)

static gssize qb_range_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* self = reinterpret_cast<QbRangeStream*>(stream);
    // Zero is how a GInputStream reports its end, so a used-up range ends here even if the file
    // goes on.
    if (self->remaining == 0 || self->fd < 0) return 0;
    // Caps the read at the range's end: with 100 bytes remaining and a buffer of 64, successive
    // full reads give 64, then 36, then 0.
    gsize want = count < self->remaining ? count : static_cast<gsize>(self->remaining);
    for (;;) {
        // pread takes the position as an argument, so the stream depends on its own offset and not
        // on the descriptor's. A short read is fine, since the counters move by what arrived.
        ssize_t n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because the calls that build the error may change errno.
            int err = errno;
            g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(err), g_strerror(err));
            return -1;
        }
        // A file that shrank under us ends the stream early rather than repeating bytes.
        if (n == 0) self->remaining = 0;
        self->offset += static_cast<guint64>(n);
        self->remaining -= static_cast<guint64>(n);
        return n;
    }
}

static gboolean qb_range_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<QbRangeStream*>(stream);
    if (self->fd >= 0) ::close(self->fd);
    // Marks the descriptor as gone, so that finalize does not close a number the process may have
    // reused for another file.
    self->fd = -1;
    return TRUE;
}

// Closes the descriptor if close has not done so. The parent's finalize comes last because it ends
// in freeing the instance.
static void qb_range_stream_finalize(GObject* object) {
    auto* self = reinterpret_cast<QbRangeStream*>(object);
    if (self->fd >= 0) ::close(self->fd);
    self->fd = -1;
    G_OBJECT_CLASS(qb_range_stream_parent_class)->finalize(object);
}

static void qb_range_stream_class_init(QbRangeStreamClass* klass) {
    // Only the blocking read and close are supplied; GInputStream's default asynchronous versions
    // run them on a worker thread.
    G_INPUT_STREAM_CLASS(klass)->read_fn = qb_range_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = qb_range_stream_close;
    G_OBJECT_CLASS(klass)->finalize = qb_range_stream_finalize;
}

static void qb_range_stream_init(QbRangeStream* self) {
    // GObject hands over zeroed memory, and 0 is a valid descriptor, so "none" has to be set
    // explicitly.
    self->fd = -1;
    self->offset = 0;
    self->remaining = 0;
}

namespace qb::shell {

namespace {

constexpr std::string_view scheme_log = "quillbay_lib::shell";

// Takes ownership of `fd`.
glib::Object<GInputStream> range_stream(int fd, std::uint64_t offset, std::uint64_t length) {
    auto* s = static_cast<QbRangeStream*>(g_object_new(qb_range_stream_get_type(), nullptr));
    s->fd = fd;
    s->offset = offset;
    s->remaining = length;
    return glib::adopt(reinterpret_cast<GInputStream*>(s));
}

// The common end of each reply. `length` is what the response announces for `body`, so callers
// pass the number of bytes the stream is meant to give.
void finish(WebKitURISchemeRequest* request, guint status, const std::string& mime, glib::Object<GInputStream> body,
            gint64 length, SoupHeaders headers) {
    auto response = glib::adopt(webkit_uri_scheme_response_new(body.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    // WebKit takes this as the bare MIME type; the parameters (the charset) travel in the header.
    auto bare = mime.substr(0, mime.find(';'));
    while (!bare.empty() && bare.back() == ' ') bare.pop_back();
    webkit_uri_scheme_response_set_content_type(response.get(), bare.c_str());
    // Replaces rather than appends, so the reply carries a single Content-Type even if the caller
    // had set one.
    soup_message_headers_replace(headers.get(), "Content-Type", mime.c_str());
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_bytes(WebKitURISchemeRequest* request, guint status, const std::string& mime, std::string bytes,
                  SoupHeaders headers) {
    auto size = static_cast<gint64>(bytes.size());
    // GBytes keeps the pointer without copying, so the string moves to the heap and lives until
    // the free function deletes it. Its data pointer is taken after the move, since a short string
    // stores its characters inside the object itself.
    auto* heap = new std::string(std::move(bytes));
    glib::Bytes data(g_bytes_new_with_free_func(heap->data(), heap->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, heap));
    auto stream = glib::adopt(g_memory_input_stream_new_from_bytes(data.get()));
    finish(request, status, mime, std::move(stream), size, std::move(headers));
}

SoupHeaders new_headers() { return SoupHeaders(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE)); }

void finish_status(WebKitURISchemeRequest* request, guint status, std::string text) {
    auto headers = new_headers();
    soup_message_headers_append(headers.get(), "X-Content-Type-Options", "nosniff");
    finish_bytes(request, status, "text/plain; charset=utf-8", std::move(text), std::move(headers));
}

// The path of a request for our own origin (without query and fragment), or nullopt.
std::optional<std::string> origin_path(std::string_view uri) {
    if (uri.substr(0, app_origin.size()) != app_origin) return std::nullopt;
    auto rest = uri.substr(app_origin.size());
    if (rest.empty()) return std::string("/");
    if (rest.front() != '/') return std::nullopt;
    // "/index.html?v=2#top" gives "/index.html"; with neither mark present, substr keeps the whole
    // rest.
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

}  // namespace

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto path = origin_path(uri ? uri : "");
    if (!path) return finish_status(request, 404, "Not found");
    const char* method_text = webkit_uri_scheme_request_get_http_method(request);
    std::string method = method_text ? method_text : "GET";
    if (method != "GET" && method != "HEAD") return finish_status(request, 405, "Method not allowed");
    bool head = method == "HEAD";

    // rfind with position 0 tests only the start of the path. From here each branch returns, so an
    // asset request never falls through to the interface's files.
    if (path->rfind(asset_path_prefix, 0) == 0) {
        auto requested = asset_file_from_url_path(*path);
        if (!requested) return finish_status(request, 400, requested.error().display());
        if (!options.assets) return finish_status(request, 403, "Forbidden");
        auto real = options.assets->resolve(*requested);
        if (!real) {
            bool missing = real.error().kind() == ErrorKind::NotFound;
            // The path goes to the log only; the page gets a bare 403.
            if (!missing) log::warn(scheme_log, "refused an asset outside the scope: {}", requested->string());
            return finish_status(request, missing ? 404 : 403, missing ? "Not found" : "Forbidden");
        }
        // This function owns the descriptor until range_stream takes it, so a return added in
        // between must close it, as the 416 branch does.
        int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0) ::close(fd);
            return finish_status(request, 404, "Not found");
        }
        // The size is fixed here for the range, the headers and the announced length; a file that
        // shrinks later is handled in the stream's read.
        auto size = static_cast<std::uint64_t>(st.st_size);
        SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* range_text = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
        auto range = parse_byte_range(range_text ? range_text : "", size);
        auto headers = new_headers();
        soup_message_headers_append(headers.get(), "Accept-Ranges", "bytes");
        soup_message_headers_append(headers.get(), "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers.get(), "Cache-Control", "no-cache");
        // Opened as a page, a user's file gets no script and no origin of ours.
        soup_message_headers_append(headers.get(), "Content-Security-Policy", "default-src 'none'; sandbox");
        if (range.kind == ByteRange::Kind::unsatisfiable) {
            ::close(fd);
            soup_message_headers_append(headers.get(), "Content-Range", fmt::format("bytes */{}", size).c_str());
            return finish_bytes(request, 416, "text/plain; charset=utf-8", "Range not satisfiable", std::move(headers));
        }
        std::uint64_t first = 0, length = size;
        guint status = 200;
        if (range.kind == ByteRange::Kind::partial) {
            first = range.first;
            // Both ends are inclusive: bytes 100 to 199 give first 100 and length 199 - 100 + 1 =
            // 100.
            length = range.last - range.first + 1;
            status = 206;
            soup_message_headers_append(
                headers.get(), "Content-Range",
                fmt::format("bytes {}-{}/{}", range.first, range.last, size).c_str());
        }
        // Done after the range is worked out, so HEAD keeps the status and Content-Range of the
        // matching GET. The stream is still created, with nothing to read, and takes care of
        // closing the descriptor.
        if (head) length = 0;
        auto stream = range_stream(fd, first, length);
        return finish(request, status, mime_type_for(*real), std::move(stream), static_cast<gint64>(length),
                      std::move(headers));
    }

    std::string page_path = *path == "/" ? options.context.window.page : *path;
    auto decoded = percent_decode(page_path);
    std::optional<PageFile> file;
    // An empty std::function throws when called, so the source is tested first. A path that does
    // not decode, a missing source and an unknown file all end in the same 404.
    if (decoded && options.pages) file = options.pages(*decoded);
    if (!file) return finish_status(request, 404, "Not found");
    auto headers = new_headers();
    soup_message_headers_append(headers.get(), "Content-Security-Policy",
                                content_security_policy(asset_origin, app_origin).c_str());
    soup_message_headers_append(headers.get(), "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers.get(), "Cache-Control", "no-cache");
    if (head) file->bytes.clear();
    finish_bytes(request, 200, file->mime, std::move(file->bytes), std::move(headers));
}

}  // namespace qb::shell
