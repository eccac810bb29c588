#pragma once

#include <QByteArray>

// Looks into every heap block as it is freed, for the residue probe: a secret that a wipe missed is
// seen in its block before the allocator can hand the block out again (a scan after teardown only
// finds it while nothing has reused the block). Blocks freed inside the allocator (realloc moving
// one) are not seen.
namespace orristest {

enum class Watched { KeyPassphrase, KeyPairCipherKey };

// Starts watching for the two values; they are kept only masked, so that the watch adds no copy of
// either to the memory the residue test reads. Call once, before other threads run.
void watchFreedBlocks(const QByteArray& keyPassphrase, const QByteArray& keyPairCipherKey);

// How many freed blocks held the value since the watch began.
int freedBlocksHolding(Watched value);

}  // namespace orristest
