#pragma once

#include <string>
#include <vector>

namespace Tarvik {

// Standard base64, lines of 76 characters separated by CR LF.
std::string base64Encode(const std::vector<unsigned char>& bytes);
// Tolerates white space anywhere; empty on failure.
std::vector<unsigned char> base64Decode(const std::string& text);
// Table decoder: skips CR, LF and '='; any other foreign character gives an empty result.
std::vector<unsigned char> base64DecodeTable(const std::string& text);

} // namespace Tarvik
