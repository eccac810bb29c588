#pragma once

// The masked deployment values; the definition is generated into the build tree at configure time.
namespace orriscore::deployment {

// An enumerator, so that no build stores it as a named object beside the values.
enum : int { kValueLength = 36 };

// In the order of the generated table.
enum class Value { SettingsRegion, SyncRegion, KeyPairRegionName, KeyPairCipherKey, KeyPassphrase };

// Writes the unmasked value's kValueLength bytes to out.
void unmask(Value which, char* out);

}  // namespace orriscore::deployment
