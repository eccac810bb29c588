#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <QVariant>

#include "include/cef_v8.h"
#include "orriscef/page.h"

namespace orrisfuzz {

// The one page of a fuzzer process, with SYNC and KEYPAIR bound to the syncData entry names.
orriscef::PageContext& page();

// Script that builds the slots from the input and then runs body (which sees v).
std::string pageScript(const uint8_t* data, size_t size, const std::string& body);

// Map entries in a variant, nested ones included.
int countEntries(const QVariant& value);

// Variants equal in kind and value all the way down; NaN equals NaN.
bool sameVariant(const QVariant& a, const QVariant& b);

// For failure reports: where two variants first differ (a path of keys) and the two sides there,
// each as kind(value), maps as their key lists.
std::string firstDifference(const QVariant& a, const QVariant& b);

// Traps (a crash libFuzzer reports with the input) unless ok.
void check(bool ok, const char* what);

}  // namespace orrisfuzz
