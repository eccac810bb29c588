#pragma once

#include <functional>
#include <string>

#include "goaltable.h"

namespace orrisbench {

// The key-file reader on the private key PEMs a page can hand over through syncData: a sound key,
// the same key followed or preceded by some 288 KB of "-----BEGIN A-----" lines, and PKCS#8 keys
// that ask for more key-derivation work than the reader allows. Each is one row of its own.
void registerKeyReadBenchmarks();

// The rows, from the medians by benchmark name.
void addKeyReadRows(GoalTable& table, const std::function<double(const char*)>& median);

}  // namespace orrisbench
