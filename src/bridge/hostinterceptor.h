#pragma once

#include <cstddef>
#include <tuple>

#include "include/cef_v8.h"

// The host declares CefV8InterceptorEx in its own build, in the header it names at configure time.
#if !defined(ORRIS_CEF_INTERCEPTOR_HEADER)
#define ORRIS_CEF_INTERCEPTOR_HEADER "include/cef_v8_interceptor_ex.h"
#endif
#include ORRIS_CEF_INTERCEPTOR_HEADER

// The types of the interceptor's parameters, as the host declares them. The account object spells
// only those it reads (the name, the read's result, the key list) and takes every other one from
// here, so a host whose declaration differs only in those builds the library unchanged.
namespace hostinterceptor {

// The parameters after the name of a named operation; an overload that takes an index instead of
// a name does not match.
template <class C, class R, class... P>
std::tuple<P...> afterName(R (C::*)(const CefString&, P...));
// Every parameter of the listing, which takes no name.
template <class C, class R, class... P>
std::tuple<P...> all(R (C::*)(P...));

template <size_t I>
using GetParam = std::tuple_element_t<I, decltype(afterName(&CefV8InterceptorEx::Get))>;
template <size_t I>
using SetParam = std::tuple_element_t<I, decltype(afterName(&CefV8InterceptorEx::Set))>;
template <size_t I>
using EnumerateParam = std::tuple_element_t<I, decltype(all(&CefV8InterceptorEx::Enumerate))>;
template <size_t I>
using QueryParam = std::tuple_element_t<I, decltype(afterName(&CefV8InterceptorEx::Query))>;
template <size_t I>
using DeleteParam = std::tuple_element_t<I, decltype(afterName(&CefV8InterceptorEx::Delete))>;

}  // namespace hostinterceptor
