#pragma once
// One HTTP request through libcurl: POST for timestamp and OCSP services, GET for CRLs.
// Only http and https, no redirects; proxies come from the usual environment variables
// (http_proxy, https_proxy, no_proxy).

#include <string>
#include <vector>

namespace Tarvik {

struct HttpPost {
    std::string url;
    std::string contentType;         // of the request body
    std::vector<unsigned char> body;
    long timeoutSeconds = 15;        // for the whole exchange, connecting included
    size_t maxResponse = 1 << 20;    // a longer answer is refused
};

struct HttpGet {
    std::string url;
    long timeoutSeconds = 15;
    size_t maxResponse = 10 << 20;   // CRLs of large issuers run to megabytes
};

// True for an answer with status 200; otherwise false and why says what went wrong.
bool httpPost(const HttpPost& request, std::vector<unsigned char>& response, std::string& why);
bool httpGet(const HttpGet& request, std::vector<unsigned char>& response, std::string& why);

} // namespace Tarvik
