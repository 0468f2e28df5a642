#include "pfD3D8.h"
// Stand-in: the software device comes next.
D3DTestSettings& D3DTest() {
    static D3DTestSettings settings;
    return settings;
}
