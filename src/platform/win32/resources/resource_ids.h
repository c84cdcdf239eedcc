#pragma once
// Ids of the program's resources (mirva.rc), shared with the code that loads
// them. Plain numbers: the resource compiler reads this file too.
// The icon group under the number Windows gives an application's own icon
// (IDI_APPLICATION), which shells and installers look for first.
#define MIRVA_ICON 32512
