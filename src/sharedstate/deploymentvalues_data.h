#pragma once

// The masked deployment values; the definitions are generated into the build tree at configure time.
namespace orriscore::deployment {

constexpr int kValueLength = 36;

extern const unsigned char kPad[kValueLength];
extern const unsigned char kSettingsRegionValue[kValueLength];
extern const unsigned char kSyncRegionValue[kValueLength];
extern const unsigned char kKeyPairRegionName[kValueLength];
extern const unsigned char kKeyPairCipherKey[kValueLength];
extern const unsigned char kKeyPassphrase[kValueLength];

}  // namespace orriscore::deployment
