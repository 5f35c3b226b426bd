// Resource identifiers shared by the resource script and the code.
#pragma once

// The program's icon group: one 256 x 256 image.
#define MOSSGATE_ICON_ID 101
