#include "support/Http.h"

#include <curl/curl.h>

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

} // namespace

bool httpPost(const HttpPost& request, std::vector<unsigned char>& response, std::string& why) {
    response.clear();
    static std::once_flag once;
    static CURLcode initialised = CURLE_FAILED_INIT;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (initialised != CURLE_OK) {
        why = "HTTP library could not be initialised";
        return false;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        why = "HTTP library could not be initialised";
        return false;
    }
    Sink sink{&response, request.maxResponse};
    char error[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + request.contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Only plain web addresses; file:, ftp: and the like are no timestamp service.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (sink.tooLong) {
        why = "answer longer than " + std::to_string(request.maxResponse) + " bytes";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        why = "no answer within " + std::to_string(request.timeoutSeconds) + " s";
    } else if (rc != CURLE_OK) {
        why = error[0] ? error : curl_easy_strerror(rc);
    } else if (status != 200) {
        why = "HTTP status " + std::to_string(status);
    } else {
        return true;
    }
    response.clear();
    return false;
}

} // namespace Tarvik
