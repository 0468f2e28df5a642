#include "pfDirectMusic.h"

HRESULT CreateDirectMusicLoader(DirectMusicLoader8Ref& loader) {
    loader.reset();
    return E_FAIL;
}
HRESULT CreateDirectMusicPerformance(DirectMusicPerformance8Ref& performance) {
    performance.reset();
    return E_FAIL;
}
