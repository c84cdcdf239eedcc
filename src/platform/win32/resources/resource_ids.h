#pragma once
// Ids of the program's resources (mirva.rc), shared with the code that loads
// them. Plain numbers: the resource compiler reads this file too.
#define MIRVA_ICON 1
