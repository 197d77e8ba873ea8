#include "cms/Der.h"

namespace Tarvik {

bool DerCursor::peekTag(uint8_t& tag) const {
    if (left == 0 || (at[0] & 0x1F) == 0x1F) return false;
    tag = at[0];
    return true;
}

bool DerCursor::getAnyElement(DerElement& out) {
    uint8_t tag = 0;
    if (!peekTag(tag) || left < 2) return false;
    size_t length = at[1], header = 2;
    if (length & 0x80) {
        const size_t n = length & 0x7F;
        // 0x80 is BER's indefinite length; more octets than a size_t holds cannot fit anyway.
        if (n == 0 || n > sizeof(size_t) || left - 2 < n) return false;
        if (at[2] == 0) return false;  // a leading zero octet is not the shortest form
        length = 0;
        for (size_t i = 0; i < n; ++i) length = (length << 8) | at[2 + i];
        if (length < 0x80) return false;  // fits the short form
        header = 2 + n;
    }
    if (length > left - header) return false;
    out.tag = tag;
    out.header = header;
    out.whole = DerCursor(at, header + length);
    at += header + length;
    left -= header + length;
    return true;
}

bool DerCursor::getElement(uint8_t tag, DerCursor& content) {
    DerCursor before = *this;
    DerElement e;
    if (!getAnyElement(e) || e.tag != tag) {
        *this = before;
        return false;
    }
    content = e.content();
    return true;
}

bool DerCursor::getWholeElement(uint8_t tag, DerCursor& element) {
    DerCursor before = *this;
    DerElement e;
    if (!getAnyElement(e) || e.tag != tag) {
        *this = before;
        return false;
    }
    element = e.whole;
    return true;
}

bool DerCursor::getOptionalElement(uint8_t tag, DerCursor& content, bool& present) {
    uint8_t next = 0;
    present = peekTag(next) && next == tag;
    return !present || getElement(tag, content);
}

bool DerCursor::getOnlyElement(DerElement& out) {
    DerCursor rest = *this;
    DerElement e;
    if (!rest.getAnyElement(e) || !rest.empty()) return false;
    out = e;
    *this = rest;
    return true;
}

bool DerCursor::getInteger(Bytes& octets) {
    DerCursor before = *this, c;
    if (!getElement(der::kInteger, c)) return false;
    const unsigned char* v = c.data();
    // Nine leading bits all zero or all one: the value has a shorter encoding.
    const bool shortest =
        !c.empty() && (c.size() == 1 || !((v[0] == 0x00 && !(v[1] & 0x80)) || (v[0] == 0xFF && (v[1] & 0x80))));
    if (!shortest) {
        *this = before;
        return false;
    }
    octets = c.bytes();
    return true;
}

bool DerCursor::getInteger(uint64_t& value) {
    DerCursor before = *this;
    Bytes octets;
    if (!getInteger(octets) || (octets[0] & 0x80) || octets.size() - (octets[0] == 0 ? 1 : 0) > 8) {
        *this = before;
        return false;
    }
    uint64_t v = 0;
    for (unsigned char o : octets) v = (v << 8) | o;
    value = v;
    return true;
}

bool DerCursor::getOid(std::string& dotted) {
    DerCursor before = *this, c;
    auto fail = [&] {
        *this = before;
        return false;
    };
    if (!getElement(der::kOid, c) || c.empty() || (c.data()[c.size() - 1] & 0x80)) return fail();
    std::string text;
    uint64_t arc = 0;
    bool first = true;
    for (size_t i = 0; i < c.size(); ++i) {
        const unsigned char o = c.data()[i];
        if (arc == 0 && o == 0x80) return fail();  // a leading 0x80 pads the arc
        if (arc >> 57) return fail();              // seven more bits would overflow
        arc = (arc << 7) | (o & 0x7F);
        if (o & 0x80) continue;
        if (first) {
            const uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(arc - 40 * top);
            first = false;
        } else {
            text += "." + std::to_string(arc);
        }
        arc = 0;
    }
    dotted = std::move(text);
    return true;
}

} // namespace Tarvik
