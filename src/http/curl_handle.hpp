// Owners of libcurl's C handles, so that every early return releases them. Included only by
// the HTTP module's own .cpp files.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::http::detail {

// Runs curl_global_init once per process; every handle below calls it first.
void ensure_curl_initialised();

// One easy handle (one transfer) with its header list, both freed together.
class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

    // Sets an option; the value types are libcurl's.
    template <class T>
    CURLcode set(CURLoption option, T value) {
        return curl_easy_setopt(handle_, option, value);
    }
    // Adds lines to a list that lives as long as this handle (headers, resolve and connect-to
    // entries) and returns the list for curl_easy_setopt.
    curl_slist* make_list(const std::vector<std::string>& lines);

private:
    CURL* handle_ = nullptr;
    std::vector<curl_slist*> lists_;
};

// A multi handle driving exactly one easy handle, so a transfer can be pulled step by step.
class CurlMulti {
public:
    CurlMulti();
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    CURLM* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Adds the easy handle; it is removed again before either handle is freed.
    CURLMcode add(CurlEasy& easy);
    void remove();

private:
    CURLM* handle_ = nullptr;
    CURL* attached_ = nullptr;
};

}  // namespace qb::http::detail
