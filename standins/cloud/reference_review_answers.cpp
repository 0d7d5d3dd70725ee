// The review of a reference video in the stand-in: a request whose schema asks for the twelve
// editing lessons is answered from the measurements in its own text, the way a careful editor
// who only has the figures and the frame sheets would: the pacing, pause and loudness lessons
// restate the measured shot length, cut rate, pauses and loudness, and the tempo they describe
// follows the shot length. The lessons are written in Czech, as the request asks.
#include "standin_internal.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace qb::standin {

namespace {

constexpr std::string_view lesson_keys[] = {"summary",  "pacing",  "hook",  "voice", "transitions", "graphics",
                                            "captions", "footage", "color", "sound", "doList",      "avoidList"};

// The figures of the request's "Measured:" line, in the order the line gives them.
struct Figures {
    double duration = 0, width = 0, height = 0, cuts = 0, avg_shot = 0, median_shot = 0, cuts_per_min = 0;
    double pauses = 0, avg_pause = 0, silent_percent = 0, loudness = 0;
};

// Every number of a text in order ("320x180" gives two; a minus sign right before a digit counts).
std::vector<double> numbers_in(std::string_view text) {
    std::vector<double> out;
    for (std::size_t i = 0; i < text.size();) {
        bool negative = text[i] == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
        if (!negative && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
        auto word = text.substr(i, end - i);
        while (word.ends_with('.')) word.remove_suffix(1);
        double value = 0;
        std::from_chars(word.data(), word.data() + word.size(), value);
        out.push_back(value);
        i = end;
    }
    return out;
}

Figures read_figures(std::string_view text) {
    Figures f;
    auto n = numbers_in(text_between(text, "Measured: ", "\n"));
    double* slots[] = {&f.duration,     &f.width,  &f.height,    &f.cuts,           &f.avg_shot, &f.median_shot,
                       &f.cuts_per_min, &f.pauses, &f.avg_pause, &f.silent_percent, &f.loudness};
    for (std::size_t i = 0; i < std::size(slots) && i < n.size(); ++i) *slots[i] = n[i];
    return f;
}

// A number in Czech writing: a decimal comma.
std::string cz(double value, int decimals) {
    auto text = fmt::format("{:.{}f}", value, decimals);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::size_t image_parts(const Json& body) {
    const auto* parts = json_member(body, "parts");
    if (!parts || !parts->is_array()) return 0;
    return static_cast<std::size_t>(std::count_if(parts->begin(), parts->end(), [](const Json& part) {
        const auto* type = json_member(part, "type");
        return type && *type == "imageUrl";
    }));
}

}  // namespace

bool is_reference_review_schema(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    if (!properties || !properties->is_object() || properties->size() != std::size(lesson_keys)) return false;
    return std::all_of(std::begin(lesson_keys), std::end(lesson_keys),
                       [&](std::string_view key) { return properties->contains(key); });
}

Json reference_review_answer(const Json& body) {
    auto f = read_figures(first_text_part(body));
    auto sheets = image_parts(body);
    std::string_view tempo = f.avg_shot < 2 ? "rychlý, energický" : f.avg_shot < 5 ? "svižný, ale čitelný" : "klidný";
    auto cuts = static_cast<long long>(f.cuts);
    auto pauses = static_cast<long long>(f.pauses);

    Json answer = Json::object();
    answer["summary"] = fmt::format("{} střih: {} střihů za {} s, z {} archů snímků je vidět jednotný rytmus.", tempo,
                                    cuts, cz(f.duration, 1), sheets);
    answer["pacing"] = fmt::format("Záběr drž v průměru {} s (medián {} s), tedy asi {} střihů za minutu.",
                                   cz(f.avg_shot, 1), cz(f.median_shot, 1), cz(f.cuts_per_min, 0));
    answer["hook"] = fmt::format("První střih přijde nejpozději po {} s, úvodní záběr musí hned ukázat téma.",
                                 cz(std::min(f.avg_shot, 3.0), 1));
    answer["voice"] = pauses > 0 ? fmt::format("Komentář dýchá: {} pauz o průměrné délce {} s, ticho tvoří {} % času.",
                                               pauses, cz(f.avg_pause, 2), cz(f.silent_percent, 0))
                                 : std::string("Komentář běží bez znatelných pauz, zvuk nikde nevypadne.");
    answer["transitions"] = f.cuts_per_min >= 10 ? std::string("Převládají tvrdé střihy, přechody jen výjimečně.")
                                                 : std::string("Tvrdé střihy střídej s krátkými prolínačkami.");
    answer["graphics"] = fmt::format("Text a grafiku ukazuj nejvýše jednou za {} s, ve spodní třetině obrazu.",
                                     cz(std::max(f.avg_shot * 2, 4.0), 0));
    answer["captions"] = std::string("Titulky nejvýše na dva řádky, mění se se střihem.");
    answer["footage"] = fmt::format("Záběry {}x{} drží stabilní kameru, pohyb jen v rytmu střihu.",
                                    static_cast<long long>(f.width), static_cast<long long>(f.height));
    answer["color"] = std::string("Jednotná barevná korekce napříč všemi záběry.");
    answer["sound"] = fmt::format("Mix drž kolem {} LUFS, hudba zůstává pod komentářem.", cz(f.loudness, 1));
    Json do_list = Json::array({fmt::format("Stříhej zhruba každých {} s", cz(f.avg_shot, 1)),
                                fmt::format("Drž hlasitost kolem {} LUFS", cz(f.loudness, 0))});
    if (pauses > 0) do_list.push_back(fmt::format("Nech pauzy kolem {} s", cz(f.avg_pause, 2)));
    answer["doList"] = std::move(do_list);
    answer["avoidList"] =
        Json::array({fmt::format("Nedrž záběr déle než {} s", cz(std::max(f.median_shot * 2, 1.0), 0)),
                     std::string("Nedávej grafiku do každého záběru"), std::string("Neměň barevný tón mezi záběry")});
    return answer;
}

}  // namespace qb::standin
