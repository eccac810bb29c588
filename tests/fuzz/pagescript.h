#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orrisfuzz {

// The fuzzers' tiny interpreter: turns bytes into page script that builds hostile values in the
// slots v[0] .. v[kSlots - 1] (nesting, cycles, throwing getters and proxies, arrays, numbers at
// the predicate borders, strings with zero characters and lone surrogates, wide and deep objects).
// The script expects the globals SYNC and KEYPAIR (the syncData entry names) and an array v.
constexpr int kSlots = 8;

std::string valueBuildingScript(const uint8_t* data, size_t size);

// A JavaScript string literal of one-byte characters (each escaped, so nothing can break out).
std::string jsStringLiteral(const std::string& bytes);

}  // namespace orrisfuzz
