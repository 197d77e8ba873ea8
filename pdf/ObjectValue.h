#pragma once
// One object of a document read and parsed with the syntax reader, for the readers of
// verify that walk a document's objects.

#include "pdf/PdfSyntax.h"
#include "pdf/RawPdf.h"

#include <deque>
#include <memory>
#include <string>

namespace Tarvik::qseal {

// The value points into text, so an ObjectValue is never moved (it lives behind a pointer).
struct ObjectValue {
    int64_t number = -1;
    std::string text;
    syntax::Value v;
};
using ObjectStore = std::deque<std::unique_ptr<ObjectValue>>;

inline std::unique_ptr<ObjectValue> readObjectValue(const rawPdf& raw, int64_t number) {
    if (number <= 0 || number > kMaxObjectNumber) return nullptr;
    auto o = std::make_unique<ObjectValue>();
    o->number = number;
    if (!raw.readObjectValue(static_cast<int32_t>(number), o->text)) return nullptr;
    const char* p = o->text.data();
    if (!syntax::readValue(p, p + o->text.size(), o->v)) return nullptr;
    return o;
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
