#pragma once

// The format of the host's encrypted shared-memory regions and the settings store entry, shared by
// the library's reader and the host side's writer so both read and write the same bytes. This is
// the one description of the layout; what a host must do around it (the lock, the sizes, when to
// write) is in docs/kit.md, "What the kit writes".
//
// A region, from its start, in the platform's byte order (little-endian):
//   offset 0       4 bytes   L, signed 32-bit: the blob's length; 0 or below means no data
//   offset 4       L bytes   the blob; 4 + L must not exceed the region's mapped size
//   offset 4 + L   rest      not read (the host kit zero-fills it)
// The blob (regioncipher.h encrypts and decrypts it):
//   offset 0       16 bytes  IV, the writer's choice, fresh for every write
//   offset 16      L - 16    AES-256-CBC ciphertext, PKCS#7 padding, of the UTF-8 text of one JSON
//                            object with no framing
// The AES key is the first 32 bytes of the region's cipher key value; the rest is not used.
namespace orrisformat {

constexpr int kLengthFieldSize = 4;
constexpr int kIvLength = 16;
constexpr int kAesKeyLength = 32;
constexpr int kAesBlockSize = 16;

// The size the library gives a region it finds missing and creates empty; a region the host makes
// may be of any size that holds its content. Each region's name, cipher key and size are paired in
// one table of the source tree, src/sharedstate/regiontable.h, read by the library, kit and tools.
constexpr int kSettingsRegionSize = 2048;
constexpr int kSyncRegionSize = 4096;
constexpr int kKeyPairRegionSize = 1024;

// Entries of the regions' JSON objects.
constexpr const char kSecureLoginEntry[] = "SecureLogin";
constexpr const char kChallengeValueEntry[] = "challengeValue";
constexpr const char kKwtIdEntry[] = "kwtId";
constexpr const char kPublicKeyEntry[] = "pub";
constexpr const char kPrivateKeyEntry[] = "priv";

// The host settings store (QSettings, native format, user scope): organisation, application, and
// the value's path below them.
constexpr const char kSettingsOrganization[] = "Veltrano";
constexpr const char kSettingsApplication[] = "Atelier";
constexpr const char kSettingsSwitchPath[] = "6.0/plugins/orrisauth/isSecureLogin_v2_Enable";

}  // namespace orrisformat
