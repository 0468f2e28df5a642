// The falling star field.
#pragma once

void UpdateStars();
