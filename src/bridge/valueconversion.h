#pragma once

#include <QVariant>

#include "include/cef_v8.h"

// Conversion between script values and variants. Text crosses as UTF-8 in both directions.
//
// Both conversions are bounded, whatever a page hands in: nesting deeper than kMaxConversionDepth
// levels (which also ends every cycle), a property whose read fails, and everything past
// kMaxConversionProperties visited properties are replaced instead of converted, so one call cannot
// exhaust the stack or keep the renderer busy.

// Objects and maps nested deeper than this become an invalid variant (inbound) or undefined
// (outbound). The outermost value is level 1.
constexpr int kMaxConversionDepth = 64;

// Properties (inbound) or map entries (outbound) that one conversion visits at most. An object's
// names are counted when it is listed, before its values are converted: names that no longer fit
// are left out, and an object or map reached once nothing is left becomes an invalid variant or
// undefined.
// An object with more elements than the names left is not listed at all: one whose "length" is a
// number above them and which has an element 0 (an array, a typed array, a String object) is
// converted as its indices 0 to names-left - 1, each read whether present or not, so its size does
// not cost the renderer. Where the script API gives no way to know the count beforehand, the bound
// applies only once the engine has listed every name, and does not bound the listing: an object
// with many properties of its own (which cost the page as much), a typed array whose "length"
// getter the page replaced, and a Proxy whose ownKeys trap gives many names (the engine checks them
// all first: a million took 116 s).
// A sign-in call passes a handful; the bound keeps a hostile object's conversion short (the
// benchmark's parameter-object rows show what it costs).
constexpr int kMaxConversionProperties = 2048;

// A variant as a script value: text, the 32-bit numbers, bool, double and maps (as plain objects
// with properties created in ascending key order); every other kind becomes undefined. Null when
// the engine could not make one of the values or properties (it ran out of memory): a value with a
// part missing is never handed on.
CefRefPtr<CefV8Value> variantToV8Value(QVariant value);

// A script value as a variant: int, text, double, bool, unsigned and objects (as maps over their
// listed names), asked in that order; every other value becomes an invalid variant. Never fails.
QVariant v8ValueToVariant(const CefRefPtr<CefV8Value>& value);

// variantToV8Value(QVariant(map)) and v8ValueToVariant(value).toMap(), without the variant in
// between: the result map of every call and the parameter object of every call.
CefRefPtr<CefV8Value> variantMapToV8Value(const QVariantMap& map);
QVariantMap v8ValueToVariantMap(const CefRefPtr<CefV8Value>& value);

// Script text as a QString, as the conversions take it: its UTF-8 bytes up to the first zero byte.
QString scriptTextToQString(const CefString& text);
