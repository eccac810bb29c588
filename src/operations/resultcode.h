#pragma once

#include <QString>
#include <QVariantMap>

namespace orriscore {

// The code words a page's callback finds under "result": "ok", or why the call gave no data.
// Besides the data, they are the only texts that reach a page. A new code is added here alone:
// the page declarations, the hostile-page survey and the fuzzer take their lists from this one.
enum class ResultCode {
    Ok,
    EmptyKwtId,
    InvalidKwtId,
    InvalidCrypto,
    MissingSignData,
    MissingMethod,
    MissingUri,
    SignFailed,
    GenerateCodeFail,
    // The answer could not be made or handed to the page: too long for the page's engine, or more
    // than the renderer's memory allows.
    ResultTooLarge,
    // Not a code: the number of codes above.
    Count,
};

constexpr int kResultCodeCount = static_cast<int>(ResultCode::Count);

// The code's text as the page reads it ("ok", "EmptyKwtId", ...).
QString resultCodeText(ResultCode code);

// Stores code's text under "result"; true exactly when the code is Ok.
bool writeResultCode(QVariantMap& result, ResultCode code);

// The longest text a result hands a page: the longest string of the page's engine on a 32-bit host
// (V8's String::kMaxLength there; 64-bit hosts take twice as much), so that on V8 a text never
// fails to reach a page. An answer that would be longer is "ResultTooLarge"; so is one that an
// engine whose memory ends first (QuickJS in a 32-bit renderer) cannot make.
constexpr int kMaxPageTextLength = (1 << 28) - 16;

}  // namespace orriscore
