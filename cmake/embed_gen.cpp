// Build tool: writes a C++ source that holds every file of a folder as a string literal, with a
// table of {path, MIME type, bytes} for qb::shell::find_embedded_file. Runs at build time on the
// interface's build output; the program then serves the page without reading any file.
//
// Usage: embed_gen <input folder> <output .cpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct InputFile {
    std::string path;  // "/index.html", "/assets/index-abc.js"
    fs::path source;
};

// MIME types by extension for what a web build produces; parameters are left to the server.
std::string_view mime_for(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},      {".json", "application/json"}, {".map", "application/json"},
        {".svg", "image/svg+xml"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},   {".gif", "image/gif"},         {".webp", "image/webp"},
        {".ico", "image/x-icon"},  {".woff2", "font/woff2"},      {".woff", "font/woff"},
        {".ttf", "font/ttf"},      {".otf", "font/otf"},          {".mp4", "video/mp4"},
        {".webm", "video/webm"},   {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},
        {".txt", "text/plain"},    {".wasm", "application/wasm"},
    };
    for (const auto& [known, mime] : table) {
        if (ext == known) return mime;
    }
    return "application/octet-stream";
}

// Appends `bytes` as the body of a C++ string literal. Printable ASCII stays as it is, the rest
// becomes three-digit octal escapes, which (unlike hex escapes) can never swallow the next
// character. Long inputs are split into adjacent literals of bounded line length.
void append_literal(std::string& out, std::string_view bytes) {
    constexpr std::size_t line_limit = 100;
    std::size_t line = 0;
    out += '"';
    for (unsigned char c : bytes) {
        if (line >= line_limit) {
            out += "\"\n    \"";
            line = 0;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            line += 2;
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            // '?' is escaped too, so that no sequence can read as a trigraph on older compilers.
            out += static_cast<char>(c);
            line += 1;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
            line += 4;
        }
    }
    out += '"';
}

bool read_whole(const fs::path& file, std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int fail(const std::string& message) {
    std::cerr << "embed_gen: " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: embed_gen <input folder> <output .cpp>");
    const fs::path input = argv[1];
    const fs::path output = argv[2];

    std::error_code ec;
    if (!fs::is_directory(input, ec)) return fail("no such folder: " + input.string());

    std::vector<InputFile> files;
    for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        files.push_back({"/" + fs::relative(it->path(), input, ec).generic_string(), it->path()});
    }
    if (ec) return fail("cannot list " + input.string() + ": " + ec.message());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.path == "/index.html"; })) {
        return fail("the folder " + input.string() + " holds no index.html: the interface build did not finish");
    }

    std::string out =
        "// Generated at build time from the interface's build output; changes here are lost.\n"
        "#include \"shell/embedded_ui.hpp\"\n\n"
        "#include <cstddef>\n\n"
        "namespace qb::shell::detail {\n"
        "namespace {\n\n";
    std::string bytes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!read_whole(files[i].source, bytes)) return fail("cannot read " + files[i].source.string());
        // A backslash or control character would end or continue the comment line.
        std::string shown = files[i].path;
        std::replace_if(
            shown.begin(), shown.end(), [](unsigned char c) { return c < 0x20 || c == '\\'; }, '?');
        out += "// " + shown + "\n";
        out += "constexpr char file_" + std::to_string(i) + "[] =\n    ";
        append_literal(out, bytes);
        out += ";\n\n";
    }
    out += "}  // namespace\n\n";
    out += "extern const EmbeddedFile embedded_ui_files[];\n";
    out += "extern const std::size_t embedded_ui_file_count;\n\n";
    out += "const EmbeddedFile embedded_ui_files[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = "file_" + std::to_string(i);
        out += "    {";
        append_literal(out, files[i].path);
        out += ", ";
        append_literal(out, mime_for(files[i].source));
        out += ", {" + name + ", sizeof(" + name + ") - 1}},\n";
    }
    out += "};\n\n";
    out += "const std::size_t embedded_ui_file_count = " + std::to_string(files.size()) + ";\n\n";
    out += "}  // namespace qb::shell::detail\n";

    // An unchanged table keeps its time stamp, so that an identical page build recompiles nothing.
    std::string previous;
    if (read_whole(output, previous) && previous == out) return 0;

    fs::create_directories(output.parent_path(), ec);
    const fs::path temp = output.string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (!file) return fail("cannot write " + temp.string());
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file) return fail("cannot write " + temp.string());
    }
    fs::rename(temp, output, ec);
    if (ec) return fail("cannot rename " + temp.string() + ": " + ec.message());
    return 0;
}
