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
    // Not a code: the number of codes above.
    Count,
};

constexpr int kResultCodeCount = static_cast<int>(ResultCode::Count);

// The code's text as the page reads it ("ok", "EmptyKwtId", ...).
QString resultCodeText(ResultCode code);

// Stores code's text under "result"; true exactly when the code is Ok.
bool writeResultCode(QVariantMap& result, ResultCode code);

}  // namespace orriscore
