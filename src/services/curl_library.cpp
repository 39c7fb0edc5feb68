// The libcurl functions this program calls, each forwarding to libcurl opened on first use (see LazyLibrary).
// curl's type-checking macros are left out here, as these definitions take their names (the callers keep them).
#define CURL_DISABLE_TYPECHECK
// Hidden, so that no other library in the process binds to these instead of libcurl's own.
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

#include "services/lazy_library.h"
#include "utils/logging.h"

#include <cstdarg>
#include <mutex>

using vonnel::LazyLibrary;

namespace {

LazyLibrary& curl() {
    static LazyLibrary library("curl", 4);
    return library;
}

void reportMissing() {
    static std::once_flag once;
    std::call_once(once, [] {
        vonnel::get_logger("vonnel_app.services.curl")->error("libcurl could not be loaded: {}", curl().load_error());
    });
}

// The real function of the same name; nullptr when libcurl cannot be opened (logged once, whichever function
// finds it out).
template <typename F> F real(const char* name) {
    const auto f = reinterpret_cast<F>(curl().resolve(name));
    if (!f)
        reportMissing();
    return f;
}

#define VONNEL_CURL(name) static const auto f = real<decltype(&::name)>(#name)

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    VONNEL_CURL(curl_global_init);
    return f ? f(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    VONNEL_CURL(curl_easy_init);
    return f ? f() : nullptr;
}

// The one argument after the option is read by its type, as libcurl itself reads it: the option number says
// which type it is.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    VONNEL_CURL(curl_easy_setopt);
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = f(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = f(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = f(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = f(handle, option, va_arg(args, curl_off_t));
    else
        result = f(handle, option, va_arg(args, void*));
    va_end(args);
    return result;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    VONNEL_CURL(curl_easy_getinfo);
    va_list args;
    va_start(args, info);
    const CURLcode result = f(handle, info, va_arg(args, void*));
    va_end(args);
    return result;
}

CURLcode curl_easy_perform(CURL* handle) {
    VONNEL_CURL(curl_easy_perform);
    return f(handle);
}

void curl_easy_reset(CURL* handle) {
    VONNEL_CURL(curl_easy_reset);
    f(handle);
}

void curl_easy_cleanup(CURL* handle) {
    VONNEL_CURL(curl_easy_cleanup);
    if (f)
        f(handle);
}

const char* curl_easy_strerror(CURLcode code) {
    VONNEL_CURL(curl_easy_strerror);
    return f ? f(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    VONNEL_CURL(curl_slist_append);
    return f ? f(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    VONNEL_CURL(curl_slist_free_all);
    if (f)
        f(list);
}

} // extern "C"
