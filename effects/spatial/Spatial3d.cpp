#include "effects/spatial/Spatial3d.h"

namespace sonavik {

// Placeholder until the renderer lands: 3D reports itself unavailable.
bool Init3dEngine(int) { return false; }
void Set3dMode(int) {}
void Set3dRearSpeaker(bool) {}
bool Process3dBlock(float*, int, float) { return true; }
std::string Last3dError() { return {}; }

}  // namespace sonavik
