// Model start and restart: an empty arena, the root context holding every byte value once, and
// the adaptive probability and escape tables at their start values.
#include <algorithm>

#include "model/context_model.h"

namespace vask {

void ContextModel::resetModel(int order) {
    // The mask is cleared and the stamp set to 1 together, so after a restart no byte value bears
    // the current stamp and none counts as excluded.
    std::memset(symbolMask, 0, sizeof symbolMask);
    maskStamp = 1;
    orderLimit = order;
    orderGap = order;
    memory_.resetArena();
    binaryRunStart = binaryRun = -std::min(order, binaryRunStartMax);

    ArenaRef r = memory_.takeContextUnit();
    ContextNode* root = node(r);
    root->lastIndex = 255;
    currentContext = rootContext = r;
    root->totalFreq = rootTotalFreq;
    // Two entries share a unit, so the 256 entries of lastIndex 255 need 128 units.
    ArenaRef a = memory_.takeUnits(classOfUnits[128]);
    root->entries = a;
    root->flags = 0;
    root->suffix = 0;
    binaryHit = 0;
    SymbolEntry* entries = entry(a);
    // A successor of 0 means that no continuation is known yet; findOrBuildSuccessor tests for it.
    for (int i = 0; i < 256; ++i) entries[i] = SymbolEntry{static_cast<std::uint8_t>(i), 1, 0};

    for (int column = 0; column < binaryColumns; ++column) {
        int v = 0;
        // Bit k of the column picks one seed of pair k: column 5 (binary 000101) sums seeds 1, 2,
        // 5, 6, 8 and 10.
        for (int k = 0; k < 6; ++k) v += binaryProbSeed[2 * k + ((column >> k) & 1)];
        v = std::clamp(v, binarySeedMin, binarySeedMax);
        for (int row = 0; row < binaryRows; ++row)
            binaryProb[row][column] = static_cast<std::uint16_t>(binaryStartHalf - binarySeedScale * v / rowDivisor[row]);
    }
    for (int row = 0; row < estimatorRows; ++row)
        for (EscapeEstimator& est : escapeEstimators[row])
            est = EscapeEstimator{static_cast<std::uint16_t>(estimatorStartStep * row + estimatorStartSum), estimatorStartShift,
                                  estimatorStartCount};
}

}  // namespace vask
