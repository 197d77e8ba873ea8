#pragma once
// One object of a document read and parsed with the syntax reader: the one object view of
// the update builders, the long-term update, verify's readers and the certification check.

#include "pdf/PdfSyntax.h"
#include "pdf/RawPdf.h"

#include <deque>
#include <memory>
#include <string>

namespace Tarvik::qseal {

// The value points into text, so an ObjectValue is never moved (it lives behind a pointer
// or where it was declared).
struct ObjectValue {
    int64_t number = -1;
    std::string text;
    syntax::Value v;
    int32_t generation = 0;
    bool stream = false;  // the value is a stream's dictionary
    int64_t at = -1;      // where text stands in the file; -1 inside an object stream
    int64_t object = -1;  // where the object (or its object stream) begins, also when unreadable
    // The file offset of p inside text, else of the object.
    int64_t place(const char* p) const {
        const int64_t i = offsetIn(text.data(), static_cast<int64_t>(text.size()), p);
        return at >= 0 && i >= 0 && at <= INT64_MAX - i ? at + i : object;
    }
    ObjectValue() = default;
    ObjectValue(const ObjectValue&) = delete;
    ObjectValue& operator=(const ObjectValue&) = delete;
};
using ObjectStore = std::deque<std::unique_ptr<ObjectValue>>;

// The one way to read a parsed object: its value whole, where it stands, its generation.
inline bool readObject(const rawPdf& raw, int64_t number, ObjectValue& out) {
    if (number < 0 || number > kMaxObjectNumber) return false;
    out.number = number;
    out.object = raw.objectAt(number);
    if (!raw.readObjectValue(static_cast<int32_t>(number), out.text, &out.generation, &out.stream, &out.at)) return false;
    const char* p = out.text.data();
    return syntax::readValue(p, p + out.text.size(), out.v);
}

inline std::unique_ptr<ObjectValue> readObjectValue(const rawPdf& raw, int64_t number) {
    if (number <= 0) return nullptr;
    auto o = std::make_unique<ObjectValue>();
    return readObject(raw, number, *o) ? std::move(o) : nullptr;
}

// The value itself, or the value its reference names (kept in store).
inline bool resolveValue(const rawPdf& raw, const syntax::Value& v, ObjectStore& store, syntax::Value& out) {
    if (v.kind != syntax::Kind::Ref) {
        out = v;
        return v.kind != syntax::Kind::None;
    }
    std::unique_ptr<ObjectValue> o = readObjectValue(raw, v.number);
    if (!o) return false;
    out = o->v;
    store.push_back(std::move(o));
    return true;
}

// The value of key in a dictionary, references followed once.
inline bool lookupResolved(const rawPdf& raw, const syntax::Value& dict, const char* key, ObjectStore& store,
                           syntax::Value& out) {
    syntax::Value v;
    return dict.kind == syntax::Kind::Dict && syntax::lookup(dict, key, v) && resolveValue(raw, v, store, out);
}

} // namespace Tarvik::qseal
