/*
 * Collects facts about the machine from kernel files, system calls and the hooks a caller
 * supplies, and turns them into ordered JSON. system_check drives the work: it locates the tools,
 * probes their versions, then reads the adapters, processors, memory and disk space into one
 * SystemReport. The readers take what they can get: a missing file or failed call becomes an empty
 * optional, an empty list or a plain default instead of an error. No state is kept here between
 * calls. The text helpers at the top serve the os-release, display adapter and mount table
 * readers.
 */
#include "system/system.hpp"

#include <sched.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"

namespace qb::system {

namespace fs = std::filesystem;

namespace {

// Linux paths are plain bytes and need not be UTF-8, while the JSON library throws when it dumps
// invalid UTF-8, so paths are converted before they enter the report.
std::string path_text(const fs::path& p) { return base::utf8_lossy(p.native()); }

// Returns a view into the caller's text, so the result must not outlive that text.
std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Reads to the end of the stream instead of asking for the size first, because files under /proc
// and /sys do not report their true length. An unopenable file gives nothing; an empty one gives
// an empty string.
std::optional<std::string> read_small_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One value of an os-release line: unquoted, or in double quotes with backslash escapes, or
// in single quotes.
std::string os_release_value(std::string_view raw) {
    raw = trim(raw);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
            // A backslash is dropped and the character after it is kept as it is, so "a\"b" in
            // quotes yields a"b. The bound stops a backslash just before the closing quote from
            // pulling that quote into the value.
            if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
            out += raw[i];
        }
        return out;
    }
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return std::string(raw.substr(1, raw.size() - 2));
    return std::string(raw);
}

// Takes the form sysfs uses, such as "0x10de" with a line end, which gives 4318. The prefix is
// removed by hand because from_chars does not accept it, and leftover characters after the digits
// make the whole text unreadable.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
    text = trim(text);
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_positive(std::string_view text) {
    text = trim(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

std::string_view vendor_name(std::uint64_t id) {
    switch (id) {
    case 0x10de: return "NVIDIA";
    case 0x1002: return "AMD";
    case 0x8086: return "Intel";
    case 0x1af4: return "Virtio";
    case 0x15ad: return "VMware";
    case 0x1234: return "QEMU";
    case 0x1414: return "Microsoft";
    case 0x1a03: return "ASPEED";
    case 0x102b: return "Matrox";
    case 0x5143: return "Qualcomm";
    case 0x13b5: return "ARM";
    default: return "";
    }
}

// The PCI name database, when the machine has one installed.
std::optional<std::string> pci_ids_name(std::uint64_t vendor, std::uint64_t device) {
    // The second file is tried only when the first cannot be opened or does not list the vendor. A
    // file that knows the vendor but not the device ends the search with the vendor's name alone.
    for (const char* file : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        std::ifstream in(file);
        if (!in) continue;
        std::string line;
        std::string vendor_text;
        bool in_vendor = false;
        // Both keys are padded to four lower-case digits to match the file, so device 0x46 is
        // looked up as "0046". Subsystem lines start with two tabs and therefore never match the
        // device key, which has a digit after its single tab.
        auto vendor_key = fmt::format("{:04x}", vendor);
        auto device_key = fmt::format("\t{:04x}", device);
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (line[0] != '\t') {
                // The next unindented line ends the vendor's block. Reading on would let the same
                // device number under another vendor match.
                if (in_vendor) break;
                if (line.starts_with(vendor_key + "  ")) {
                    in_vendor = true;
                    // Skips the four digits of the id and the two spaces after it.
                    vendor_text = line.substr(6);
                }
            } else if (in_vendor && line.starts_with(device_key + "  ")) {
                return vendor_text + " " + line.substr(device_key.size() + 2);
            }
        }
        if (in_vendor) return vendor_text;
    }
    return std::nullopt;
}

// The "=" is part of the match, so a longer key that merely starts with `key` is not taken. An
// absent key gives an empty string.
std::string uevent_value(const std::string& uevent, std::string_view key) {
    std::istringstream lines(uevent);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with(std::string(key) + "=")) return line.substr(key.size() + 1);
    return {};
}

// The kernel writes spaces, tabs, line ends and backslashes in mount paths as a backslash and
// three octal digits, which keeps the fields separable. "/mnt/my\040disk" becomes "/mnt/my disk",
// since 0*64 + 4*8 + 0 = 32. A backslash without three octal digits after it is copied unchanged.
std::string decode_mountinfo_path(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Compares whole components, not characters: "/data" is a prefix of "/data/app" but not of
// "/database".
bool is_component_prefix(const fs::path& prefix, const fs::path& path) {
    auto p = prefix.begin(), q = path.begin();
    for (; p != prefix.end(); ++p, ++q) {
        if (p->empty()) continue;  // the trailing empty element of "dir/"
        if (q == path.end() || *p != *q) return false;
    }
    return true;
}

}  // namespace

// Prefers PRETTY_NAME and otherwise joins NAME and VERSION_ID, so NAME=Debian with VERSION_ID=12
// gives "Linux Debian 12". Without an readable file or a name the answer is plain "Linux". When a
// key occurs twice, the later line wins.
std::string os_text_from(const fs::path& os_release) {
    auto text = read_small_file(os_release);
    if (!text) return "Linux";
    std::map<std::string, std::string, std::less<>> values;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        auto view = trim(line);
        if (view.empty() || view.front() == '#') continue;
        // Splits at the first "=", so a value may contain more of them.
        auto eq = view.find('=');
        if (eq == std::string_view::npos) continue;
        values[std::string(trim(view.substr(0, eq)))] = os_release_value(view.substr(eq + 1));
    }
    auto pick = [&](std::string_view key) -> std::string {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    std::string name = pick("PRETTY_NAME");
    if (name.empty()) {
        name = pick("NAME");
        auto version = pick("VERSION_ID");
        if (!name.empty() && !version.empty()) name += " " + version;
    }
    return name.empty() ? "Linux" : "Linux " + base::utf8_lossy(name);
}

std::string os_text() {
    std::error_code ec;
    if (fs::exists("/etc/os-release", ec)) return os_text_from("/etc/os-release");
    return os_text_from("/usr/lib/os-release");
}

std::vector<GpuInfo> list_gpus(const fs::path& drm_root) {
    std::vector<std::pair<int, GpuInfo>> cards;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable directory from throwing; the loop just
    // ends and the cards found so far are returned.
    for (fs::directory_iterator it(drm_root, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        // Cards only: connectors ("card0-HDMI-A-1") and render nodes belong to a card.
        if (!name.starts_with("card") || name.size() == 4) continue;
        auto number_text = std::string_view(name).substr(4);
        if (!std::all_of(number_text.begin(), number_text.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        int number = 0;
        std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);

        auto device = it->path() / "device";
        auto uevent = read_small_file(device / "uevent").value_or("");
        auto driver = uevent_value(uevent, "DRIVER");
        auto hex_file = [&](const char* file) -> std::optional<std::uint64_t> {
            auto text = read_small_file(device / file);
            return text ? parse_hex(*text) : std::nullopt;
        };
        auto vendor = hex_file("vendor");
        auto device_id = hex_file("device");

        GpuInfo gpu;
        // The name comes from the best source at hand: the PCI database, then the small vendor
        // table with the raw ids, then the driver's name, then a generic text. Vendor 0x8086 with
        // device 0x0046 and no database gives "Intel display adapter 8086:0046".
        if (vendor && device_id) {
            if (auto known = pci_ids_name(*vendor, *device_id)) {
                gpu.name = *known;
            } else {
                auto vendor_text = vendor_name(*vendor);
                gpu.name = vendor_text.empty() ? fmt::format("Display adapter {:04x}:{:04x}", *vendor, *device_id)
                                               : fmt::format("{} display adapter {:04x}:{:04x}", vendor_text, *vendor,
                                                             *device_id);
            }
        } else {
            gpu.name = driver.empty() ? "Display adapter" : driver;
        }
        // The driver is added in brackets, except where it already serves as the name.
        if (!driver.empty() && gpu.name != driver) gpu.name += " (" + driver + ")";
        gpu.name = base::utf8_lossy(trim(gpu.name));
        // Only some drivers publish their memory size (amdgpu does); the rest stay unknown.
        if (auto vram = read_small_file(device / "mem_info_vram_total")) gpu.vram_bytes = parse_positive(*vram);
        cards.emplace_back(number, std::move(gpu));
    }
    // Directory order is unspecified, so the cards are sorted by number; sorting by name would put
    // card10 before card2.
    std::sort(cards.begin(), cards.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<GpuInfo> gpus;
    for (auto& [number, gpu] : cards) gpus.push_back(std::move(gpu));
    return gpus;
}

// All candidates are prefixes of the same folder, so the longest text is the deepest mount: for
// "/home/a" the mount "/home" beats "/". The ">=" lets a later mount on the same point win, as it
// covers the earlier one.
std::optional<fs::path> pick_mount_point(const fs::path& folder, const std::vector<fs::path>& mount_points) {
    std::optional<fs::path> best;
    for (const auto& mount : mount_points) {
        if (!is_component_prefix(mount, folder)) continue;
        if (!best || mount.native().size() >= best->native().size()) best = mount;
    }
    return best;
}

// Finds the volume in the mount table and asks statvfs about its mount point, not about the
// folder, so the folder itself need not exist yet. A failed statvfs gives 0, whereas an unreadable
// table or no matching mount gives nothing.
std::optional<std::uint64_t> disk_free_bytes(const fs::path& folder, const fs::path& mountinfo) {
    auto text = read_small_file(mountinfo);
    if (!text) return std::nullopt;
    std::vector<fs::path> mounts;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // Fields: id, parent id, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string field;
        // Only the fifth field is wanted; a line with fewer fields adds no mount.
        for (int i = 0; i < 5 && fields >> field; ++i)
            if (i == 4) mounts.emplace_back(decode_mountinfo_path(field));
    }
    std::error_code ec;
    // Symbolic links in the existing part of the path are resolved first, so a folder linked to
    // another disk is matched to that disk. If this fails, the path is only tidied as text.
    auto absolute = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) absolute = fs::absolute(folder, ec).lexically_normal();
    auto mount = pick_mount_point(absolute, mounts);
    if (!mount) return std::nullopt;
    struct statvfs info {};
    if (::statvfs(mount->c_str(), &info) != 0) return 0;
    // Block counts are in units of f_frsize. Both factors are widened before the multiplication so
    // it runs in 64 bits: 1000 blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(info.f_bfree) * static_cast<std::uint64_t>(info.f_frsize);
}

std::uint64_t cpu_threads() {
    // sysconf answers -1 on failure, which ends up as 1 here.
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::uint64_t>(n) : 1;
}

std::uint64_t usable_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The fixed-size set covers 1024 processors, and the call fails when the kernel's mask is
    // larger. The count of online processors then stands in.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::uint64_t>(n);
    }
    return cpu_threads();
}

std::uint64_t total_memory_bytes() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    // The kernel counts memory in units of mem_unit bytes, so totalram alone is not always a byte
    // count.
    return static_cast<std::uint64_t>(info.totalram) * static_cast<std::uint64_t>(info.mem_unit);
}

// A tool counts as found only when it answers with a non-empty version line. One that is located
// but does not run keeps its path with `found` false, so the two can be told apart.
ToolStatus probe_tool(const std::optional<fs::path>& located, std::string_view argument, const ToolHooks& hooks) {
    ToolStatus status;
    if (!located) return status;
    status.path = path_text(*located);
    if (hooks.version_line) status.version = hooks.version_line(*located, argument);
    if (status.version && status.version->empty()) status.version.reset();
    status.found = status.version.has_value();
    return status;
}

SystemReport system_check(const fs::path& app_data_dir, const ToolHooks& hooks) {
    SystemReport report;
    auto locate = [&](std::string_view tool) -> std::optional<fs::path> {
        return hooks.locate_tool ? hooks.locate_tool(tool) : std::nullopt;
    };
    // Each tool is located once, and the same ffmpeg path goes to both the encoder detection and
    // the version probe, so both describe one program.
    auto ffmpeg = locate("ffmpeg");
    auto ffprobe = locate("ffprobe");
    // With no ffmpeg the list is empty and the encoder cache is left for the next caller.
    if (ffmpeg && hooks.hw_encoders) report.hw_encoders = hooks.hw_encoders(*ffmpeg);
    report.total_memory_bytes = total_memory_bytes();
    report.os = os_text();
    report.ffmpeg = probe_tool(ffmpeg, "-version", hooks);
    report.ffprobe = probe_tool(ffprobe, "-version", hooks);
    report.python = probe_tool(hooks.locate_python ? hooks.locate_python() : std::nullopt, "--version", hooks);
    report.gpus = list_gpus();
    report.cpu_threads = cpu_threads();
    report.usable_threads = usable_threads();
    report.app_data_dir = path_text(app_data_dir);
    report.disk_free_bytes = disk_free_bytes(app_data_dir);
    return report;
}

// Unknown values are written as null instead of being left out, so the keys are present in every
// answer.
nlohmann::ordered_json to_json(const ToolStatus& status) {
    nlohmann::ordered_json out;
    out["found"] = status.found;
    out["path"] = status.path ? nlohmann::ordered_json(*status.path) : nlohmann::ordered_json(nullptr);
    out["version"] = status.version ? nlohmann::ordered_json(*status.version) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json to_json(const GpuInfo& gpu) {
    nlohmann::ordered_json out;
    out["name"] = gpu.name;
    out["vramBytes"] = gpu.vram_bytes ? nlohmann::ordered_json(*gpu.vram_bytes) : nlohmann::ordered_json(nullptr);
    return out;
}

// ordered_json keeps insertion order, so the order of these assignments is the order in the
// output.
nlohmann::ordered_json to_json(const SystemReport& report) {
    nlohmann::ordered_json out;
    out["os"] = report.os;
    out["ffmpeg"] = to_json(report.ffmpeg);
    out["ffprobe"] = to_json(report.ffprobe);
    out["python"] = to_json(report.python);
    // Starts as an explicit array so that a machine without adapters yields [] and not null.
    auto gpus = nlohmann::ordered_json::array();
    for (const auto& gpu : report.gpus) gpus.push_back(to_json(gpu));
    out["gpus"] = std::move(gpus);
    out["hwEncoders"] = report.hw_encoders;
    out["cpuThreads"] = report.cpu_threads;
    out["usableThreads"] = report.usable_threads;
    out["totalMemoryBytes"] = report.total_memory_bytes;
    out["appDataDir"] = report.app_data_dir;
    out["diskFreeBytes"] = report.disk_free_bytes ? nlohmann::ordered_json(*report.disk_free_bytes)
                                                  : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace qb::system
