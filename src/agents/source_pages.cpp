// The pages the user lists as sources: fetched through the public-address guard with the shared
// client, decoded with ICU from the charset their content type names, parsed by libxml2's
// forgiving HTML parser, and reduced to the title and the running text of their main parts.
#include "agents/research.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include "base/text.hpp"
#include "http/http.hpp"

namespace qb::agents {

namespace {

constexpr std::string_view article_label = "Article download";
// Blocks shorter than this that are no headings are menu items, captions and buttons.
constexpr std::size_t shortest_block_chars = 30;

// ---------------------------------------------------------------- content type and charset

// The header as text when it holds only visible ASCII and tabs; anything else counts as none.
std::string printable_content_type(std::optional<std::string_view> header) {
    if (!header) return {};
    for (unsigned char c : *header)
        if (!((c >= 0x20 && c < 0x7f) || c == '\t')) return {};
    return std::string(*header);
}

// The charset parameter of a content type, unquoted; empty when it names none.
std::string charset_of(std::string_view content_type) {
    auto lower = base::ascii_lower(content_type);
    std::size_t at = 0;
    while ((at = lower.find("charset", at)) != std::string::npos) {
        auto before = at == 0 ? ';' : lower[at - 1];
        at += 7;
        if (before != ';' && before != ' ' && before != '\t') continue;
        auto rest = std::string_view(content_type).substr(at);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '=') continue;
        rest.remove_prefix(1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == '"') {
            rest.remove_prefix(1);
            return std::string(rest.substr(0, rest.find('"')));
        }
        auto end = rest.find_first_of("; \t");
        return std::string(rest.substr(0, end));
    }
    return {};
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Every byte sequence the charset cannot map, illegal or unassigned, becomes one U+FFFD, also in
// the single-byte charsets whose own substitute would be a control character.
void replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* status) {
    if (reason != UCNV_ILLEGAL && reason != UCNV_UNASSIGNED && reason != UCNV_IRREGULAR) return;
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

Converter open_converter(const std::string& charset) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter;
    if (!charset.empty()) {
        converter.reset(ucnv_open(charset.c_str(), &status));
        if (U_FAILURE(status)) converter.reset();
    }
    if (!converter) {
        status = U_ZERO_ERROR;
        converter.reset(ucnv_open("UTF-8", &status));
        if (U_FAILURE(status)) return nullptr;
    }
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), replacement_character, nullptr, nullptr, nullptr, &status);
    return converter;
}

// ---------------------------------------------------------------- the document

struct DocumentCloser {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

std::string_view tag_of(const xmlNode* node) {
    return node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

// All text below the element in document order, without separators.
std::string element_text(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

bool is_root(const xmlNode* node) {
    auto tag = tag_of(node);
    if (tag == "article" || tag == "main") return true;
    xmlChar* role = xmlGetProp(node, reinterpret_cast<const xmlChar*>("role"));
    if (!role) return false;
    bool main = std::string_view(reinterpret_cast<const char*>(role)) == "main";
    xmlFree(role);
    return main;
}

bool is_block(const xmlNode* node) {
    auto tag = tag_of(node);
    return tag == "h1" || tag == "h2" || tag == "h3" || tag == "p" || tag == "li" || tag == "blockquote";
}

// Calls `visit` on `node` when it is an element and on every element below it, in document order.
template <typename Visit>
void walk_elements(const xmlNode* node, Visit& visit) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        visit(node);
        walk_elements(node->children, visit);
    }
}

template <typename Visit>
void walk_element_and_below(const xmlNode* element, Visit& visit) {
    visit(element);
    walk_elements(element->children, visit);
}

void init_parser_once() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

std::string decode_page_body(std::string_view body, std::string_view content_type) {
    auto converter = open_converter(charset_of(content_type));
    if (!converter) return base::utf8_lossy(body);
    UErrorCode status = U_ZERO_ERROR;
    std::u16string wide(body.size() + 1, u'\0');
    auto length =
        ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                      body.data(), static_cast<int32_t>(body.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        wide.assign(static_cast<std::size_t>(length) + 1, u'\0');
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(converter.get());
        length =
            ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                          body.data(), static_cast<int32_t>(body.size()), &status);
    }
    if (U_FAILURE(status)) return base::utf8_lossy(body);
    wide.resize(static_cast<std::size_t>(length));

    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        base::append_utf8(out, c);
    }
    return out;
}

void collect_element_text(std::string& main_text, std::string_view tag_name, std::string_view element_text) {
    std::string line;
    for (auto piece : base::split_white(element_text)) {
        if (!line.empty()) line.push_back(' ');
        line.append(piece);
    }
    if (base::scalar_count(line) < shortest_block_chars && !tag_name.starts_with('h')) return;
    main_text += line;
    main_text.push_back('\n');
}

SourceArticle read_article_html(std::string_view url, std::string_view html) {
    init_parser_once();
    SourceArticle article;
    article.url = std::string(url);
    // The body is already UTF-8, so the encoding is forced and a <meta charset> cannot switch
    // it; NONET keeps the parser from fetching anything the page names. The parser wraps text
    // that stands outside any element in an implied paragraph, which would make a plain-text
    // answer one block; opened inside a body first, such text stays bare. The page's own html,
    // head and body tags are then merged into that body, and its title is still an element.
    std::string document = "<body>";
    document.append(html);
    std::unique_ptr<xmlDoc, DocumentCloser> doc(
        htmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    if (doc) {
        const xmlNode* top = doc->children;
        const xmlNode* title = nullptr;
        std::vector<const xmlNode*> roots;
        auto survey = [&](const xmlNode* node) {
            if (!title && tag_of(node) == "title") title = node;
            if (is_root(node)) roots.push_back(node);
        };
        walk_elements(top, survey);
        if (title) article.title = std::string(base::trim(element_text(title)));

        std::string text;
        auto collect = [&](const xmlNode* node) {
            if (is_block(node)) collect_element_text(text, tag_of(node), element_text(node));
        };
        // A block inside two roots, or inside another block, is collected each time it is reached.
        if (roots.empty()) {
            walk_elements(top, collect);
        } else {
            for (const auto* root : roots) walk_element_and_below(root, collect);
        }
        article.text = std::string(base::first_scalars(text, article_text_limit));
    }
    if (article.title.empty()) article.title = article.url;
    return article;
}

Result<SourceArticle> download_article(std::string_view url) {
    TRY(http::check_public_url(url));
    auto response = TRY(http::http_client().get(url, article_label));
    response = TRY(http::http_status_message(std::move(response), article_label));

    auto content_type = printable_content_type(response.header("content-type"));
    if (content_type.find("html") == std::string::npos && content_type.find("text") == std::string::npos)
        return fail(AppError::invalid(fmt::format("{}: not an HTML page ({}).", url, content_type)));

    std::string body;
    std::string block(64 * 1024, '\0');
    while (body.size() < article_body_limit) {
        auto want = std::min(block.size(), article_body_limit - body.size());
        auto n = response.read_some(block.data(), want);
        if (!n) {
            // The client's own read errors already carry the label; anything else gets it here.
            auto message = n.error().display();
            if (message.starts_with(fmt::format("{}: network error", article_label))) return fail(n.error());
            return fail(AppError::other(fmt::format("{}: network error – {}", article_label, message)));
        }
        if (*n == 0) break;
        body.append(block.data(), *n);
    }
    return read_article_html(url, decode_page_body(body, content_type));
}

}  // namespace qb::agents
