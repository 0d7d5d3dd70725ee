// Build tool: writes a C++ source that holds files as string literals, so that the program needs
// no file of its own at run time.
//
// Usage: embed_gen <input folder> <output .cpp>
//   Every file of the folder, with a table of {path, MIME type, bytes} for
//   qb::shell::find_embedded_file: the interface's build output, which the program serves.
// Usage: embed_gen --named <output .cpp> <header> <namespace> <table>=<list file>...
//   For each table, the files its list file names (one a line, relative to the list file's
//   folder), in that order, as {name, bytes} records of the type EmbeddedBytes that <header>
//   declares in <namespace>; the name is the file name without its extension. Also defines
//   <table>_count. The built-in sound recordings are embedded this way.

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

// Writes `out` to `output` through a temporary name, unless the file already holds exactly that:
// an unchanged table keeps its time stamp, so that an identical input recompiles nothing.
int write_if_changed(const fs::path& output, const std::string& out) {
    std::string previous;
    if (read_whole(output, previous) && previous == out) return 0;
    std::error_code ec;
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

// True for a C++ identifier (or a namespace path of identifiers joined by "::").
bool is_identifier(std::string_view text, bool allow_scope) {
    if (text.empty()) return false;
    bool start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (allow_scope && c == ':' && i + 1 < text.size() && text[i + 1] == ':' && !start) {
            ++i;
            start = true;
            continue;
        }
        if (!(std::isalpha(c) || c == '_' || (!start && std::isdigit(c)))) return false;
        start = false;
    }
    return !start;
}

// The --named form: tables of named files, each in the order of its list file.
int write_named_tables(int argc, char** argv) {
    if (argc < 6) return fail("usage: embed_gen --named <output .cpp> <header> <namespace> <table>=<list file>...");
    const fs::path output = argv[2];
    const std::string header = argv[3];
    const std::string space = argv[4];
    if (!is_identifier(space, true)) return fail("not a namespace: " + space);
    if (header.find_first_of("\"\n") != std::string::npos) return fail("not a header name: " + header);

    std::string out = "// Generated at build time from the files the list files name; changes here are lost.\n";
    out += "#include \"" + header + "\"\n\n#include <cstddef>\n\nnamespace " + space + " {\nnamespace {\n\n";
    std::string tables;
    std::string bytes;
    std::size_t serial = 0;
    for (int a = 5; a < argc; ++a) {
        const std::string_view spec = argv[a];
        const auto eq = spec.find('=');
        if (eq == std::string_view::npos) return fail("not <table>=<list file>: " + std::string(spec));
        const std::string table(spec.substr(0, eq));
        if (!is_identifier(table, false)) return fail("not a table name: " + table);
        const fs::path list = std::string(spec.substr(eq + 1));
        std::string list_text;
        if (!read_whole(list, list_text)) return fail("cannot read " + list.string());
        std::istringstream lines(list_text);
        std::string line;
        std::vector<std::pair<std::string, std::string>> entries;  // name, symbol
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            const fs::path source = list.parent_path() / line;
            if (!read_whole(source, bytes)) return fail("cannot read " + source.string());
            const std::string symbol = "bytes_" + std::to_string(serial++);
            std::string shown = line;
            std::replace_if(
                shown.begin(), shown.end(), [](unsigned char c) { return c < 0x20 || c == '\\'; }, '?');
            out += "// " + shown + "\n";
            out += "constexpr char " + symbol + "[] =\n    ";
            append_literal(out, bytes);
            out += ";\n\n";
            entries.emplace_back(fs::path(line).stem().string(), symbol);
        }
        tables += "extern const EmbeddedBytes " + table + "[];\n";
        tables += "extern const std::size_t " + table + "_count;\n";
        tables += "const EmbeddedBytes " + table + "[] = {\n";
        for (const auto& [name, symbol] : entries) {
            tables += "    {";
            append_literal(tables, name);
            tables += ", {" + symbol + ", sizeof(" + symbol + ") - 1}},\n";
        }
        if (entries.empty()) tables += "    {{}, {}},\n";
        tables += "};\n";
        tables += "const std::size_t " + table + "_count = " + std::to_string(entries.size()) + ";\n\n";
    }
    out += "}  // namespace\n\n" + tables + "}  // namespace " + space + "\n";
    return write_if_changed(output, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--named") return write_named_tables(argc, argv);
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

    return write_if_changed(output, out);
}
