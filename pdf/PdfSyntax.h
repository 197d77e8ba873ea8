#pragma once
// The one reader of PDF syntax: a cursor-based lexer (white space and comments,
// numbers, names, literal and hexadecimal strings, keywords, brackets) and, on
// top of it, values: arrays, dictionaries and references. Every value is a span
// of the input; nesting is limited, and nothing reads outside [begin, end).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::qseal::syntax {

// Deeper nesting than this is refused as damaged input.
constexpr int kMaxDepth = 64;

// PDF's white space: NUL, HT, LF, FF, CR and SP (not VT).
bool isWhite(char c);
bool isDelimiter(char c);
// Neither white space nor a delimiter: part of a number, name or keyword.
inline bool isRegular(char c) { return !isWhite(c) && !isDelimiter(c); }
// 0..15 for a hexadecimal digit, else -1.
int hexValue(char c);
// Past white space and comments.
const char* skipWhite(const char* p, const char* end);

// First occurrence of the n bytes at what in [from, end), or nullptr.
const char* findBytes(const char* from, const char* end, const char* what, size_t n);
const char* findBytes(const char* from, const char* end, const char* what);

enum class Tok {
    End,        // nothing but white space and comments left
    Error,      // damaged; the lexer stands at `end` of the token
    Integer,    // number holds the value; plain: no sign, fits int64
    Real,
    Name,
    String,
    HexString,
    Keyword,    // true, false, null, R, obj, stream, 0R ...
    ArrayOpen,
    ArrayClose,
    DictOpen,
    DictClose,
    BraceOpen,
    BraceClose,
};

struct Token {
    Tok kind = Tok::End;
    const char* begin = nullptr;
    const char* end = nullptr;
    int64_t number = 0;
    bool plain = false;  // an Integer without sign
    bool is(const char* keyword) const;
};

class Lexer {
public:
    Lexer(const char* p, const char* end) : p_(p), end_(end) {}
    Token next();
    const char* position() const { return p_; }
    const char* end() const { return end_; }
    void seek(const char* p) { p_ = p; }

private:
    const char* p_;
    const char* end_;
};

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

// Receives every reference read.
struct RefSink {
    int64_t highest = -1;
    std::vector<std::pair<int64_t, int32_t>>* all = nullptr;  // (number, generation), when given
};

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

// A dictionary whose keys are unique: readers disagree on which of two equal
// keys counts (names compared after "#xx" decoding), so such a dictionary is refused.
class Dict {
public:
    // False when v is no dictionary, is damaged or names a key twice (see duplicate()).
    bool read(const Value& v);
    bool get(const char* key, Value& out) const;
    bool has(const char* key) const;
    const std::string& duplicate() const { return dup_; }
    // Where the key named the second time begins.
    const char* duplicateAt() const { return dupAt_; }
    const std::vector<Entry>& all() const { return entries_; }

private:
    std::vector<Entry> entries_;
    std::vector<std::string> names_;
    std::string dup_;
    const char* dupAt_ = nullptr;
};

// "n g obj" at p (after white space): p moves past "obj".
bool readObjectHeader(const char*& p, const char* end, int64_t& number, int64_t& generation);

// After a stream dictionary: p at "stream"; gives the first data byte.
bool streamStart(const char* p, const char* end, const char*& data);

} // namespace Tarvik::qseal::syntax
