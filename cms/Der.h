#pragma once
// Reading DER: a cursor over a byte span that hands out one whole element at a time.
// Every element must fit its span exactly as its header declares: definite lengths
// only, length octets in their shortest form, low tag numbers only. A failed read
// leaves the cursor where it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik {

using Bytes = std::vector<unsigned char>;

namespace der {
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kContext0 = 0xA0;  // [0] constructed
constexpr uint8_t kContext1 = 0xA1;  // [1] constructed
} // namespace der

struct DerElement;

class DerCursor {
public:
    DerCursor() = default;
    DerCursor(const unsigned char* bytes, size_t size) : at(size ? bytes : nullptr), left(bytes ? size : 0) {}
    explicit DerCursor(const Bytes& bytes) : DerCursor(bytes.data(), bytes.size()) {}
    // The cursor does not own its bytes: a temporary would be gone before the first read.
    explicit DerCursor(Bytes&&) = delete;

    const unsigned char* data() const { return at; }
    size_t size() const { return left; }
    bool empty() const { return left == 0; }
    Bytes bytes() const { return at ? Bytes(at, at + left) : Bytes(); }

    // The tag of the next element without moving; false when nothing (or a high tag number) is ahead.
    bool peekTag(uint8_t& tag) const;
    // The next element, of any tag.
    bool getAnyElement(DerElement& out);
    // The next element if it has this tag: its content octets in content.
    bool getElement(uint8_t tag, DerCursor& content);
    // The same with the header kept: the whole element in element.
    bool getWholeElement(uint8_t tag, DerCursor& element);
    // An element that may be left out: present tells whether it came next.
    bool getOptionalElement(uint8_t tag, DerCursor& content, bool& present);
    // The only element of the span: nothing may follow it.
    bool getOnlyElement(DerElement& out);
    // INTEGER: its two's complement octets as carried (minimal, never empty).
    bool getInteger(Bytes& octets);
    // INTEGER that is not negative and fits.
    bool getInteger(uint64_t& value);
    // OBJECT IDENTIFIER as dotted text.
    bool getOid(std::string& dotted);

private:
    const unsigned char* at = nullptr;
    size_t left = 0;
};

struct DerElement {
    uint8_t tag = 0;
    DerCursor whole;    // header and content
    size_t header = 0;  // tag and length octets
    DerCursor content() const { return DerCursor(whole.data() + header, whole.size() - header); }
};

} // namespace Tarvik
