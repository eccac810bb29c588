#include "pagescript.h"

#include <cstdio>

namespace orrisfuzz {
namespace {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_at >= m_size; }
    unsigned next() { return m_at < m_size ? m_data[m_at++] : 0; }
    unsigned next16() { return next() | (next() << 8); }
    unsigned slot() { return next() % kSlots; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Numbers around the borders of the Int32 / Uint32 / Number predicates.
const char* const kNumbers[] = {"0",           "-0",
                                "1",           "-1",
                                "2147483647",  "2147483648",
                                "-2147483648", "-2147483649",
                                "4294967295",  "4294967296",
                                "NaN",         "Infinity",
                                "-Infinity",   "1.5",
                                "2 ** 53",     "-(2 ** 53)",
                                "5e-324",      "1.7976931348623157e308",
                                "0.1 + 0.2",   "2.0",
                                "-1e-7",       "65536 * 65536 - 1"};

const char* const kStrings[] = {"''",
                                "'\\0'",
                                "'a\\0b'",
                                "'\\uD800'",
                                "'x\\uDC00'",
                                "'\\uD83D\\uDE00'",
                                "'\\uDE00\\uD83D'",
                                "'\\u00e9t\\u00e9'",
                                "'\\uFFFF'",
                                "'\\uFEFF'",
                                "'kwtid'",
                                "'ok'",
                                "'\\\\\"'"};

// Property names: plain, index-like, empty, with zero characters, and ones with a meaning.
const char* const kNames[] = {"'a'",
                              "'b'",
                              "'kwtid'",
                              "'0'",
                              "'1'",
                              "'4294967294'",
                              "'4294967295'",
                              "'-0'",
                              "''",
                              "'\\0'",
                              "'a\\0'",
                              "'a\\0b'",
                              "'__proto__'",
                              "'length'",
                              "'toString'",
                              "'\\uD800'",
                              "'challengeValue'",
                              "'kwtId'",
                              "'pub'",
                              "'priv'",
                              "'method'",
                              "'uri'",
                              "'cv'",
                              "'data'",
                              "SYNC",
                              "KEYPAIR",
                              "'constructor'",
                              "'valueOf'"};

const char* const kOddValues[] = {"true",
                                  "false",
                                  "null",
                                  "undefined",
                                  "(function () {})",
                                  "Symbol('s')",
                                  "new Date(0)",
                                  "/re/g",
                                  "123n",
                                  "[, , 1]",
                                  "Object.create(null)",
                                  "new Map([[1, 2]])",
                                  "new Uint8Array(300)",
                                  "new Array(1000)",
                                  "Object.freeze({a: 1})",
                                  "new Error('e')",
                                  "globalThis",
                                  "arguments",
                                  "new ArrayBuffer(8)",
                                  "Promise.resolve(1)"};

template <size_t N>
const char* pick(const char* const (&table)[N], Bytes& b) {
    return table[b.next() % N];
}

std::string slot(unsigned i) { return "v[" + std::to_string(i) + "]"; }

std::string put(const std::string& target, const std::string& key, const std::string& value) {
    return target + "[" + key + "] = " + value;
}

std::string name(Bytes& b) {
    if (b.next() % 4 == 0) {
        return "'p" + std::to_string(b.next()) + "'";
    }
    return pick(kNames, b);
}

// A string of fuzzer-chosen UTF-16 code units. Every crossing drops one leading U+FEFF as a byte
// order mark (the conversion tests hold that rule), so a text that starts with two of them changes
// again on its second crossing by design; such a start is not made, and a finding stays the
// library's.
std::string units(Bytes& b) {
    std::string s = "'";
    const unsigned n = b.next() % 16;
    unsigned previous = 0;
    for (unsigned k = 0; k < n; ++k) {
        unsigned unit = b.next16();
        if (k == 1 && previous == 0xFEFF && unit == 0xFEFF) {
            unit = 0xFEFE;
        }
        previous = unit;
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04X", unit);
        s += esc;
    }
    return s + "'";
}

std::string statement(Bytes& b) {
    const unsigned op = b.next() % 20;
    const std::string i = slot(b.slot());
    const std::string j = slot(b.slot());
    switch (op) {
        case 0:
            return i + " = " + pick(kNumbers, b);
        case 1: {
            const unsigned lo = b.next16();
            const unsigned hi = b.next16();
            return i + " = " + std::to_string(static_cast<int32_t>(lo | (hi << 16)));
        }
        case 2:
            return i + " = " + units(b);
        case 3:
            return i + " = " + pick(kStrings, b);
        case 4:
            return i + " = {}";
        case 5:
            return i + " = []";
        case 6:
            return put(i, name(b), j);
        case 7:
            return "Array.prototype.push.call(" + i + ", " + j + ")";
        case 8:
            return "Object.defineProperty(" + i + ", " + name(b) +
                   ", {get() { throw new Error('g'); }, enumerable: true, configurable: true})";
        case 9:
            // A fresh object on every read, holding the getter's owner: nesting without end.
            return "Object.defineProperty(" + i + ", " + name(b) +
                   ", {get() { return {inner: " + j +
                   ", self: this}; }, enumerable: true, configurable: true})";
        case 10:
            return i + " = new Proxy(Object(" + j + "), {ownKeys() { throw new Error('k'); }})";
        case 11:
            return i + " = new Proxy(Object(" + j + "), {get() { throw new Error('p'); }})";
        case 12:
            return i + " = new Proxy({}, {ownKeys() { return ['a', 'b', 'a']; }, " +
                   "getOwnPropertyDescriptor() { return {value: 1, enumerable: true, configurable: "
                   "true}; }, " +
                   "get(t, k) { return k === 'a' ? " + j + " : undefined; }})";
        case 13:
            return i + " = " + pick(kOddValues, b);
        case 14: {
            // Wide: up to 4,064 properties, on both sides of the conversion's property budget.
            const unsigned n = (b.next() % 128) * 32;
            return "for (let k = 0; k < " + std::to_string(n) + "; ++k) " + i + "['w' + k] = k";
        }
        case 15: {
            // Deep: up to 255 levels around a slot, beyond the conversion's depth bound.
            const unsigned n = b.next();
            return "{ let o = " + j + "; for (let k = 0; k < " + std::to_string(n) +
                   "; ++k) o = {c: o}; " + i + " = o; }";
        }
        case 16:
            return i + "[Symbol('s')] = " + j;
        case 17:
            return i + ".kwtid = 'k' + " + std::to_string(b.next() % 4);
        case 18:
            return i + "[SYNC] = {challengeValue: " + units(b) + ", kwtId: 'k' + " +
                   std::to_string(b.next() % 4) + "}";
        case 19: {
            const std::string to = name(b);
            return put(i, to, j + "[" + name(b) + "]");
        }
    }
    return "";
}

// Turning an array into text (where a number or text is wanted: a length, a typed array's element)
// joins it, and the script can make joins that never end: an array of length 4294967295, or arrays
// that hold one another many times over (V8 and Node alike). While the values are built, every join
// draws on one budget of elements and throws once it is spent, so that a timeout is always the
// library's; the page's own join is back before the library sees the values.
const char kJoinBudgetStart[] =
    "const orrisJoin = Array.prototype.join;\n"
    "let orrisJoinBudget = 1 << 16;\n"
    "Array.prototype.join = function (separator) {\n"
    "    const n = this.length;\n"
    "    if (!(n <= orrisJoinBudget)) throw new RangeError('join budget spent');\n"
    "    orrisJoinBudget -= n + 1;\n"
    "    return orrisJoin.call(this, separator);\n"
    "};\n";
const char kJoinBudgetEnd[] = "Array.prototype.join = orrisJoin;\n";

}  // namespace

std::string valueBuildingScript(const uint8_t* data, size_t size) {
    Bytes b(data, size);
    std::string script = kJoinBudgetStart;
    for (int n = 0; n < 64 && !b.done(); ++n) {
        // A statement that throws (a write to a frozen object, a proxy trap) ends only itself.
        script += "try { " + statement(b) + "; } catch (e) {}\n";
    }
    return script + kJoinBudgetEnd;
}

std::string jsStringLiteral(const std::string& bytes) {
    std::string s = "'";
    for (unsigned char c : bytes) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02X", c);
        s += esc;
    }
    return s + "'";
}

}  // namespace orrisfuzz
