/*
 * Present commits the staged writes, counts the call, and counts completed frames for the rate
 * without waiting for any display.
 */
#include "engine/render/JXRendererStaging.h"

bool JXRendererStaging::Present(uint32_t fragmentCount) {
    StagingGet().DirtyCommit();
    ++m_Presents;
    if (fragmentCount != 0) {
        ++m_Frames;
        FrameRateCount();
    }
    return true;
}
