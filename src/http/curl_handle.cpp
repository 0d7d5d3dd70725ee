/*
 * Ties libcurl handles to C++ lifetimes: each constructor runs the global set-up before creating
 * its handle, and the destructors release whatever was attached or built along the way.
 */
#include "http/curl_handle.hpp"

#include <cstdlib>
#include <mutex>

namespace qb::http::detail {

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without the global state no transfer can run at all; that is a broken installation,
        // not an input the program can recover from.
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
    });
}

CurlEasy::CurlEasy() {
    ensure_curl_initialised();
    handle_ = curl_easy_init();
}

CurlEasy::~CurlEasy() {
    // The handle goes first, since its options may still point into the lists, which libcurl does
    // not copy.
    if (handle_) curl_easy_cleanup(handle_);
    for (auto* list : lists_) curl_slist_free_all(list);
}

curl_slist* CurlEasy::make_list(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    for (const auto& line : lines) {
        // A failed append returns null; storing that straight in list would lose the nodes already
        // built.
        auto* grown = curl_slist_append(list, line.c_str());
        if (!grown) break;
        list = grown;
    }
    if (list) lists_.push_back(list);
    return list;
}

CurlMulti::CurlMulti() {
    ensure_curl_initialised();
    handle_ = curl_multi_init();
}

CurlMulti::~CurlMulti() {
    remove();
    if (handle_) curl_multi_cleanup(handle_);
}

CURLMcode CurlMulti::add(CurlEasy& easy) {
    auto code = curl_multi_add_handle(handle_, easy.get());
    // Recorded only on success, so remove() never detaches a handle that was not added.
    if (code == CURLM_OK) attached_ = easy.get();
    return code;
}

void CurlMulti::remove() {
    if (attached_) curl_multi_remove_handle(handle_, attached_);
    attached_ = nullptr;
}

}  // namespace qb::http::detail
