#include "support/Http.h"

#include "support/Format.h"
#include "support/Log.h"
#include "support/Messages.h"

#include <chrono>
#include <cstdio>

#include <curl/curl.h>

#include <dlfcn.h>
#include <mutex>

namespace Tarvik {

namespace {

struct Sink {
    std::vector<unsigned char>* out;
    size_t limit;
    bool tooLong = false;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    const size_t bytes = size * n;
    if (bytes > sink->limit - sink->out->size()) {
        sink->tooLong = true;
        return 0;  // makes curl stop with a write error
    }
    sink->out->insert(sink->out->end(), data, data + bytes);
    return bytes;
}

// libcurl is loaded on the first request: its TLS and protocol libraries would cost
// every run without a timestamp service several milliseconds at start.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    bool ready = false;
};

template <typename F>
bool bind(void* lib, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

const Curl& curlLibrary() {
    static const Curl curl = [] {
        Curl c;
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return c;
        const bool all = bind(lib, "curl_global_init", c.global_init) && bind(lib, "curl_easy_init", c.easy_init) &&
                         bind(lib, "curl_easy_setopt", c.easy_setopt) &&
                         bind(lib, "curl_easy_perform", c.easy_perform) &&
                         bind(lib, "curl_easy_getinfo", c.easy_getinfo) &&
                         bind(lib, "curl_easy_cleanup", c.easy_cleanup) &&
                         bind(lib, "curl_easy_strerror", c.easy_strerror) &&
                         bind(lib, "curl_slist_append", c.slist_append) &&
                         bind(lib, "curl_slist_free_all", c.slist_free_all);
        // Once per process, before any other thread could use it.
        c.ready = all && c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return c;
    }();
    return curl;
}

std::string transferProblem(CURLcode rc) {
    switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return tr("keine g\xC3\xBCltige http- oder https-Adresse");
    case CURLE_COULDNT_RESOLVE_HOST: return tr("der Rechnername ist unbekannt");
    case CURLE_COULDNT_RESOLVE_PROXY: return tr("der Proxy ist unbekannt");
    case CURLE_COULDNT_CONNECT: return tr("keine Verbindung zum Dienst");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return tr("die gesicherte Verbindung (TLS) kam nicht zustande");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return tr("die Verbindung brach ab");
    default: return Tarvik::fmt(tr("\xC3\x9C" "bertragungsfehler (libcurl %d)"), static_cast<int>(rc));
    }
}

// One exchange; body null for a GET.
bool perform(const std::string& url, const std::string* contentType, const std::vector<unsigned char>* body,
             long timeoutSeconds, size_t maxResponse, std::vector<unsigned char>& response, std::string& why) {
    response.clear();
    const Curl& c = curlLibrary();
    if (!c.ready) {
        why = tr("die HTTP-Bibliothek (libcurl.so.4) lie\xC3\x9F sich nicht laden");
        return false;
    }
    CURL* curl = c.easy_init();
    if (!curl) {
        why = tr("die HTTP-Bibliothek lie\xC3\x9F sich nicht einrichten");
        return false;
    }
    Sink sink{&response, maxResponse};
    char error[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = contentType ? c.slist_append(nullptr, ("Content-Type: " + *contentType).c_str()) : nullptr;
    c.easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only plain web addresses; file:, ftp:, ldap: and the like are no service of ours.
    c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (body) {
        c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        c.easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        c.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    c.easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    c.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    c.easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const auto began = std::chrono::steady_clock::now();
    const CURLcode rc = c.easy_perform(curl);
    long status = 0;
    c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (headers) c.slist_free_all(headers);
    c.easy_cleanup(curl);

    if (sink.tooLong) {
        why = Tarvik::fmt(tr("Antwort l\xC3\xA4nger als %zu Bytes"), maxResponse);
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        // The wait as it was, beside the time-out it had.
        why = Tarvik::fmt(tr("keine Antwort nach %.1f s (Zeitlimit %ld s)"),
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), timeoutSeconds);
    } else if (rc != CURLE_OK) {
        // libcurl's own words go to the log; the person reads ours.
        theLog << logError << "HTTP " << url << ": " << (error[0] ? error : c.easy_strerror(rc)) << logEnd;
        why = transferProblem(rc);
    } else if (status != 200) {
        why = Tarvik::fmt(tr("HTTP-Status %ld"), status);
    } else {
        return true;
    }
    response.clear();
    return false;
}

} // namespace

bool httpPost(const HttpPost& request, std::vector<unsigned char>& response, std::string& why) {
    return perform(request.url, &request.contentType, &request.body, request.timeoutSeconds, request.maxResponse,
                   response, why);
}

bool httpGet(const HttpGet& request, std::vector<unsigned char>& response, std::string& why) {
    return perform(request.url, nullptr, nullptr, request.timeoutSeconds, request.maxResponse, response, why);
}

} // namespace Tarvik
