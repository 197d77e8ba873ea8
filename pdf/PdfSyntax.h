#pragma once
// A small reader of PDF object syntax: white space and comments, numbers,
// names, literal and hexadecimal strings, arrays, dictionaries and references.
// It only delimits values (every value is a span of the input); nesting is
// limited, and nothing reads outside [begin, end).

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::qseal::syntax {

// Deeper nesting than this is refused as damaged input.
constexpr int kMaxDepth = 64;

enum class Kind { None, Null, Bool, Integer, Real, Name, String, HexString, Array, Dict, Ref, Keyword };

struct Value {
    Kind kind = Kind::None;
    const char* begin = nullptr;  // first byte of the value
    const char* end = nullptr;    // one past its last byte
    int64_t number = 0;           // Integer; the object number of a Ref
    int32_t generation = 0;       // Ref
    std::string text() const { return begin ? std::string(begin, end) : std::string(); }
};

struct Entry {
    Value key;  // a Name
    Value value;
};

// Receives the object number of every reference read.
struct RefSink {
    int64_t highest = -1;
};

bool isWhite(char c);
bool isDelimiter(char c);
// Past white space and comments.
const char* skipWhite(const char* p, const char* end);

// One value starting at p (after white space); p moves past it. False for
// damaged or too deeply nested input.
bool readValue(const char*& p, const char* end, Value& out, RefSink* refs = nullptr);

// The entries at the top level of a dictionary value.
bool entries(const Value& dict, std::vector<Entry>& out);
// The top-level value of key (a name without its "/"), or false.
bool lookup(const Value& dict, const char* key, Value& out);
// The elements of an array value.
bool elements(const Value& array, std::vector<Value>& out);

// A name value compared with a plain name (without "/"), "#xx" escapes decoded.
bool nameIs(const Value& v, const char* name);
// The name without its "/", "#xx" escapes decoded.
std::string nameText(const Value& v);

// "n g obj" at p (after white space): p moves past "obj".
bool readObjectHeader(const char*& p, const char* end, int64_t& number, int64_t& generation);

// After a stream dictionary: p at "stream"; gives the first data byte.
bool streamStart(const char* p, const char* end, const char*& data);

} // namespace Tarvik::qseal::syntax
